// SPDX-License-Identifier: GPL-3.0-or-later
// The engine interface is deprecated in OpenSSL 3 but is the only way the GOST engine offers its ciphers.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "FuzzEngine.h"

#include "platform/openssl/GostEngine.h"

#include <openssl/engine.h>

#include <cstdio>
#include <cstdlib>

namespace korvelin::fuzz {

ENGINE* gostEngine()
{
    static ENGINE* const engine = [] {
        ENGINE* const activated = platform::GostEngine::activate();
        if (activated == nullptr) {
            std::fprintf(stderr, "the GOST engine is not installed\n");
            std::abort();
        }
        return activated;
    }();
    return engine;
}

const EVP_CIPHER* gostEngineCipher(int nid)
{
    return ENGINE_get_cipher(gostEngine(), nid);
}

}  // namespace korvelin::fuzz
