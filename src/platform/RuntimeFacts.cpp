// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/RuntimeFacts.h"

#include "platform/gost/BlockKernels.h"
#include "platform/openssl/EngineRegistry.h"
#include "platform/openssl/GostEngine.h"

#include <openssl/crypto.h>

namespace korvelin::platform {

RuntimeFacts runtimeFacts()
{
    RuntimeFacts facts;
    facts.openssl = OpenSSL_version(OPENSSL_VERSION);
    for (const InstalledEngine& installed : EngineRegistry::system().engines()) {
        if (installed.id != GostEngine::engineId)
            continue;
        facts.gostEngine = EngineFacts{installed.id, installed.name, installed.file, GostEngine::activate() != nullptr};
        break;
    }
    facts.gostKernels = std::string(gost::activeKernels().name);
    return facts;
}

}  // namespace korvelin::platform
