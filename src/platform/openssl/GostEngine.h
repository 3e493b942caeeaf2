// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Makes the GOST engine the process's implementation of the GOST key types, digests and ciphers.

#include <openssl/types.h>

namespace korvelin::platform {

class GostEngine {
public:
    // Initialises and registers the installed GOST engine on the first call; later calls return
    // the same engine. Null when no GOST engine is installed or it cannot be initialised.
    // The system's OpenSSL configuration is neither read nor changed.
    static ENGINE* activate();

    static constexpr const char* engineId = "gost";
};

}  // namespace korvelin::platform
