// SPDX-License-Identifier: GPL-3.0-or-later
// The engine interface is deprecated in OpenSSL 3 but is the only way the GOST engine offers its keys.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "platform/openssl/GostEngine.h"

#include "platform/openssl/EngineRegistry.h"

#include <openssl/engine.h>

#include <string_view>

namespace korvelin::platform {

namespace {

ENGINE* initialiseGostEngine()
{
    for (const InstalledEngine& installed : EngineRegistry::system().engines()) {
        if (installed.id != GostEngine::engineId)
            continue;
        ENGINE* engine = installed.engine.get();
        // The functional reference taken here is kept for the life of the process.
        if (ENGINE_init(engine) != 1)
            return nullptr;
        const unsigned int methods = ENGINE_METHOD_CIPHERS | ENGINE_METHOD_DIGESTS | ENGINE_METHOD_PKEY_METHS
                                     | ENGINE_METHOD_PKEY_ASN1_METHS;
        if (ENGINE_set_default(engine, methods) != 1) {
            ENGINE_finish(engine);
            return nullptr;
        }
        return engine;
    }
    return nullptr;
}

}  // namespace

ENGINE* GostEngine::activate()
{
    static ENGINE* const engine = initialiseGostEngine();
    return engine;
}

}  // namespace korvelin::platform
