// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the program runs on, for `--version --verbose`: OpenSSL, the GOST engine it loads, and the
// kernels of the program's own GOST code that this CPU runs.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace korvelin::platform {

struct EngineFacts {
    std::string id;
    std::string name;  // as the engine names itself
    std::filesystem::path file;
    bool initialised = false;  // whether it set up and took over the GOST algorithms
};

struct RuntimeFacts {
    std::string openssl;  // "OpenSSL 3.0.15 3 Sep 2024"
    std::optional<EngineFacts> gostEngine;  // nothing when no GOST engine is installed
    // The kernel of each primitive of the program's own GOST code: which one of those this CPU runs
    // the process uses, and whether the environment named it rather than it being measured fastest.
    struct GostKernel {
        std::string primitive;  // "GOST R 34.11-94"
        std::string kernel;     // "portable", "avx512-vbmi", ...
        bool forced = false;
    };
    std::vector<GostKernel> gostKernels;
};

RuntimeFacts runtimeFacts();

}  // namespace korvelin::platform
