#pragma once

// Reading a PKCS#8 private key, plain or protected by a password, in PEM or DER.

#include "platform/crypto/OpenSslPointers.h"

#include <cstdint>
#include <span>
#include <string_view>

namespace korvelin::platform {

class PasswordPrompt;

enum class KeyFileStatus { read, notAPrivateKey, noPassword, wrongPassword };

struct PrivateKeyRead {
    KeyFileStatus status = KeyFileStatus::notAPrivateKey;
    EvpPkeyPtr key;
};

// A protected key asks `prompt` for its password, naming the key by `keyDescription`; without a
// prompt, or when the user declines, the result is noPassword.
PrivateKeyRead readPrivateKey(std::span<const std::uint8_t> content, PasswordPrompt* prompt,
                              std::string_view keyDescription);

}  // namespace korvelin::platform
