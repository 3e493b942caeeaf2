#pragma once

// Asks the user for the password of a protected private key.

#include "platform/crypto/SecretText.h"

#include <optional>
#include <string_view>

namespace korvelin::platform {

class PasswordPrompt {
public:
    virtual ~PasswordPrompt() = default;

    // `keyDescription` tells the user which key is meant. Nothing when the user declines.
    virtual std::optional<SecretText> askPassword(std::string_view keyDescription) = 0;
};

}  // namespace korvelin::platform
