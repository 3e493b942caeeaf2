// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Asks the user for the password of a protected private key.

#include "platform/certificates/IntegerBlob.h"
#include "platform/secrets/SecretText.h"

#include <optional>
#include <string>

namespace korvelin::platform {

// The certificate whose key is meant, as the user knows it.
struct KeyOwner {
    std::string subject;    // the subject name in X.500 form
    IntegerBlob serial;     // the serial number
    std::string container;  // a key container's file, when its certificates are not known before it opens
};

// How many passwords a person may give for one key: a mistyped one is asked for again.
inline constexpr int personPasswordAttempts = 3;

class PasswordPrompt {
public:
    virtual ~PasswordPrompt() = default;

    // `attempt` counts from 1; a later attempt follows a wrong password for the same key. Nothing
    // when the user declines.
    virtual std::optional<SecretText> askPassword(const KeyOwner& owner, int attempt) = 0;

    // How many passwords the prompt can give for one key before a wrong one ends the reading.
    virtual int attempts() const { return 1; }
};

}  // namespace korvelin::platform
