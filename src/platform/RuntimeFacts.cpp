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
    for (const gost::KernelInUse& inUse : gost::kernelsInUse())
        facts.gostKernels.push_back({std::string(inUse.primitive), std::string(inUse.kernel), inUse.forced});
    return facts;
}

}  // namespace korvelin::platform
