// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the program runs on, for `--version --verbose`: OpenSSL, the GOST engine it loads, and the
// kernels of the program's own GOST code that this CPU runs.

#include <filesystem>
#include <optional>
#include <string>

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
    // The kernels of GOST 28147-89 and of GOST R 34.11-94's compression: "portable" or "avx512-vbmi".
    std::string gostKernels;
};

RuntimeFacts runtimeFacts();

}  // namespace korvelin::platform
