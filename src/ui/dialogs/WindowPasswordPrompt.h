// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Asks for the password of a protected private key in the password dialog over the main window,
// on the window's thread whichever thread asks; a mistyped password is asked for again.

#include "platform/keys/PasswordPrompt.h"

class QWidget;

namespace korvelin::ui {

class WindowPasswordPrompt final : public platform::PasswordPrompt {
public:
    explicit WindowPasswordPrompt(QWidget* window) : window_(window) {}

    std::optional<platform::SecretText> askPassword(const platform::KeyOwner& owner, int attempt) override;
    int attempts() const override { return platform::personPasswordAttempts; }

private:
    QWidget* window_;
};

}  // namespace korvelin::ui
