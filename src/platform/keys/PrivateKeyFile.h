// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Reading a PKCS#8 private key, plain or protected by a password, in PEM or DER.

#include "platform/openssl/OpenSslPointers.h"
#include "platform/keys/PasswordWork.h"

#include <cstdint>
#include <span>

namespace korvelin::platform {

class PasswordPrompt;
struct KeyOwner;

// tooMuchWork: the key's protection asks for more work than the budget allows (PasswordWork.h).
enum class KeyFileStatus { read, notAPrivateKey, noPassword, wrongPassword, tooMuchWork };

struct PrivateKeyRead {
    KeyFileStatus status = KeyFileStatus::notAPrivateKey;
    EvpPkeyPtr key;
    PasswordWork work = 0;  // what one password try of a protected key costs
};

// A protected key asks `prompt` for its password, naming the certificate of `owner`, and asks again
// after a wrong one as often as the prompt allows; without a prompt, or when the user declines, the
// result is noPassword, and wrongPassword once the last password allowed was wrong. A key whose
// protection asks for more work than `budget` is refused before any password is asked.
PrivateKeyRead readPrivateKey(std::span<const std::uint8_t> content, PasswordPrompt* prompt, const KeyOwner& owner,
                              PasswordWork budget = passwordWorkBudget);

}  // namespace korvelin::platform
