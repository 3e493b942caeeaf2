#pragma once

// Asks for the password of a protected private key in a modal dialog over the main window.

#include "platform/crypto/PasswordPrompt.h"

#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace korvelin::ui {

class PasswordDialog final : public platform::PasswordPrompt {
public:
    // Stands in for the dialog: gets the key's description, returns the password or nothing.
    using Hook = std::function<std::optional<QString>(const QString& keyDescription)>;

    explicit PasswordDialog(QWidget* parent) : parent_(parent) {}

    std::optional<platform::SecretText> askPassword(std::string_view keyDescription) override;

    // Replaces the dialog for every instance (tests answer it this way); an empty hook restores it.
    static void setHook(Hook hook);

private:
    QWidget* parent_;
};

}  // namespace korvelin::ui
