// SPDX-License-Identifier: GPL-3.0-or-later
// The engine interface is deprecated in OpenSSL 3 but is the only way the GOST engine offers its keys.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "platform/openssl/EngineRegistry.h"

#include <openssl/crypto.h>
#include <openssl/engine.h>
#include <openssl/obj_mac.h>

#include <algorithm>
#include <cstdlib>
#include <span>
#include <string_view>

namespace korvelin::platform {

// Loads the OpenSSL engine modules found in one directory and records what they offer in the terms
// of the crypto service. The constructor does the work: it takes the sorted module files, loads
// them through OpenSSL's dynamic engine, matches the algorithms they list against fixed tables and
// derives a provider type from the matches. A module that does not load is left out. The registry
// keeps a structural reference to the engines it holds, which ENGINE_free gives back; system()
// shares one registry built on first use.
void EngineRelease::operator()(ENGINE* engine) const noexcept
{
    ENGINE_free(engine);
}

namespace {

struct NidMapping {
    int nid;
    AlgorithmId id;
    std::string_view name;
};

// The order of entries here and in the tables below is the order in which algorithms appear in an
// engine's records.
constexpr NidMapping keyAlgorithms[] = {
    {NID_id_GostR3410_2001, alg::gostR3410_2001, "GOST R 34.10-2001"},
    {NID_id_GostR3410_2001DH, alg::gost2001KeyExchange, "GOST R 34.10-2001 DH"},
    {NID_id_GostR3410_2012_256, alg::gostR3410_2012_256, "GOST R 34.10-2012 256"},
    {NID_id_GostR3410_2012_512, alg::gostR3410_2012_512, "GOST R 34.10-2012 512"},
};

// Magma and Kuznyechik are recognised by their CTR mode alone; an engine that lists only other
// modes of them gets no record for them.
constexpr NidMapping cipherAlgorithms[] = {
    {NID_id_Gost28147_89, alg::gost28147, "GOST 28147-89"},
    {NID_magma_ctr, alg::magma, "Magma"},
    {NID_kuznyechik_ctr, alg::kuznyechik, "Kuznyechik"},
};

constexpr NidMapping digestAlgorithms[] = {
    {NID_id_GostR3411_94, alg::gostR3411_94, "GOST R 34.11-94"},
    {NID_id_Gost28147_89_MAC, alg::gost28147Mac, "GOST 28147-89 MAC"},
    {NID_id_GostR3411_2012_256, alg::gostR3411_2012_256, "GOST R 34.11-2012 256"},
    {NID_id_GostR3411_2012_512, alg::gostR3411_2012_512, "GOST R 34.11-2012 512"},
};

// Called with a null output and nid 0, an engine's callback hands out its list of nids and returns
// their count. The list stays the engine's own, so the span must not outlive it. An engine without
// such a callback gives an empty span.
template <typename ListFunction>
std::span<const int> listedNidsOf(ENGINE* engine, ListFunction list)
{
    const int* nids = nullptr;
    if (list == nullptr)
        return {};
    const int count = list(engine, nullptr, &nids, 0);
    return count > 0 ? std::span<const int>(nids, static_cast<std::size_t>(count)) : std::span<const int>{};
}

// Walking the table instead of the engine's list drops nids without a mapping and keeps repeated
// ones from giving two records. An engine listing Kuznyechik CTR before Magma CTR still yields
// Magma first.
void appendMapped(std::vector<AlgorithmRecord>& records, std::span<const int> nids, std::span<const NidMapping> table)
{
    for (const NidMapping& mapping : table) {
        if (std::find(nids.begin(), nids.end(), mapping.nid) != nids.end())
            records.push_back({mapping.id, std::string(mapping.name)});
    }
}

std::vector<AlgorithmRecord> algorithmsOf(ENGINE* engine)
{
    std::vector<AlgorithmRecord> records;
    appendMapped(records, listedNidsOf(engine, ENGINE_get_pkey_meths(engine)), keyAlgorithms);
    appendMapped(records, listedNidsOf(engine, ENGINE_get_ciphers(engine)), cipherAlgorithms);
    appendMapped(records, listedNidsOf(engine, ENGINE_get_digests(engine)), digestAlgorithms);
    return records;
}

bool offers(const std::vector<AlgorithmRecord>& records, AlgorithmId id)
{
    return std::any_of(records.begin(), records.end(), [id](const AlgorithmRecord& r) { return r.id == id; });
}

// The 2001 algorithm is tested first, so an engine with both 2001 and 2012 keys counts as gost2001
// (75). Ciphers and digests have no say: an engine offering only those is generalPurpose.
ProviderType typeFor(const std::vector<AlgorithmRecord>& records)
{
    if (offers(records, alg::gostR3410_2001))
        return providerType::gost2001;
    if (offers(records, alg::gostR3410_2012_256))
        return providerType::gost2012;
    return providerType::generalPurpose;
}

EnginePtr loadEngineModule(const std::filesystem::path& file)
{
    EnginePtr engine(ENGINE_by_id("dynamic"));
    if (!engine)
        return {};
    const std::string path = file.string();
    // SO_PATH must be set before LOAD, which binds the module at that path into this same ENGINE
    // object. If either fails, the returned empty pointer leaves `engine` to release the
    // reference.
    if (ENGINE_ctrl_cmd_string(engine.get(), "SO_PATH", path.c_str(), 0) != 1
        || ENGINE_ctrl_cmd_string(engine.get(), "LOAD", nullptr, 0) != 1)
        return {};
    return engine;
}

std::vector<std::filesystem::path> engineModules(const std::filesystem::path& directory)
{
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    // With `ec`, a directory that is missing or cannot be opened gives no files instead of an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator(directory, ec)) {
        // Only the last extension counts, so a name like x.so.3 is passed over.
        if (entry.path().extension() == ".so")
            files.push_back(entry.path());
    }
    // Directory iteration has no defined order; sorting by file name makes the order of engines
    // repeatable.
    std::sort(files.begin(), files.end(),
              [](const auto& a, const auto& b) { return a.filename().native() < b.filename().native(); });
    return files;
}

}  // namespace

EngineRegistry::EngineRegistry(const std::filesystem::path& directory)
{
    for (const auto& file : engineModules(directory)) {
        EnginePtr engine = loadEngineModule(file);
        if (!engine)
            continue;
        InstalledEngine installed;
        installed.file = file;
        installed.id = ENGINE_get_id(engine.get());
        installed.name = ENGINE_get_name(engine.get());
        installed.algorithms = algorithmsOf(engine.get());
        installed.type = typeFor(installed.algorithms);
        // Moved last, because the calls above still read through `engine`, which is empty
        // afterwards.
        installed.engine = std::move(engine);
        engines_.push_back(std::move(installed));
    }
}

std::filesystem::path EngineRegistry::systemEngineDirectory()
{
    // An empty variable counts as unset.
    if (const char* overridden = std::getenv("OPENSSL_ENGINES"); overridden != nullptr && *overridden != '\0')
        return overridden;
    // OpenSSL answers in the form: ENGINESDIR: "/usr/lib/x86_64-linux-gnu/engines-3"
    std::string_view answer = OpenSSL_version(OPENSSL_ENGINES_DIR);
    const auto open = answer.find('"');
    const auto close = answer.rfind('"');
    // Without quotes `open` is npos; with a single one both searches find the same position.
    // Either way there is no path to take.
    if (open == std::string_view::npos || close <= open)
        return {};
    // For ENGINESDIR: "/a" the quotes stand at 12 and 15, so two characters from 13 on are taken:
    // /a.
    return std::filesystem::path(answer.substr(open + 1, close - open - 1));
}

EngineRegistry& EngineRegistry::system()
{
    // Built once, on the first call, so a later change of OPENSSL_ENGINES or of the directory has
    // no effect in this process.
    static EngineRegistry registry(systemEngineDirectory());
    return registry;
}

}  // namespace korvelin::platform
