// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A private key as RFC 5958 writes it (OneAsymmetricKey), read into the PKCS#8 form that OpenSSL
// and the GOST engine take: version 1 with its public key, as the GOST key containers of RFC 9548
// hold it, becomes version 0 without it.

#include "platform/openssl/OpenSslPointers.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace korvelin::platform {

struct OneAsymmetricKey {
    Pkcs8InfoPtr info;
    // The public key the structure states (the bytes of its BIT STRING after the count of unused
    // bits); empty when it states none.
    std::vector<std::uint8_t> publicKey;
};

// Nothing when `der` is not one whole OneAsymmetricKey of version 0 or 1.
std::optional<OneAsymmetricKey> readOneAsymmetricKey(std::span<const std::uint8_t> der);

}  // namespace korvelin::platform
