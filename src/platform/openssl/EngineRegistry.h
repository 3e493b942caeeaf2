// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The OpenSSL engines installed on this machine, each loaded once for the life of the process.

#include "platform/openssl/EngineAlgorithms.h"

#include <openssl/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace korvelin::platform {

struct EngineRelease {
    void operator()(ENGINE* engine) const noexcept;
};
using EnginePtr = std::unique_ptr<ENGINE, EngineRelease>;

struct InstalledEngine {
    std::filesystem::path file;
    std::string id;
    std::string name;
    ProviderType type = providerType::generalPurpose;
    std::vector<AlgorithmRecord> algorithms;
    EnginePtr engine;  // structural reference
};

class EngineRegistry {
public:
    // Loads every engine module of `directory`, in the byte order of the file names; modules
    // that do not load as engines are not installed engines and are left out.
    explicit EngineRegistry(const std::filesystem::path& directory);

    // The registry of OpenSSL's engine directory (OPENSSL_ENGINES overrides it, as in OpenSSL).
    static EngineRegistry& system();
    static std::filesystem::path systemEngineDirectory();

    const std::vector<InstalledEngine>& engines() const { return engines_; }

private:
    std::vector<InstalledEngine> engines_;
};

}  // namespace korvelin::platform
