// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Passwords of protected keys for the command line: from the --password-file given, else asked
// on the terminal when standard input is one (again after a wrong one), else none. A password the
// terminal gave is given again for the same key, once per run, until it proves wrong.

#include "platform/crypto/StoreApi.h"
#include "platform/keys/PasswordPrompt.h"

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace korvelin::cli {

class CliPasswordPrompt final : public platform::PasswordPrompt {
public:
    CliPasswordPrompt() = default;
    explicit CliPasswordPrompt(platform::SecretText fromFile) : fromFile_(std::move(fromFile)) {}

    // The first line of `file`, without its line end; nothing, and `problem` set, when it is no
    // regular file of at most 1 MiB or cannot be read. "-" is standard input, read to its first
    // line end (at most 1 MiB).
    static std::optional<platform::SecretText> readPasswordFile(const std::filesystem::path& file,
                                                                std::string& problem);

    std::optional<platform::SecretText> askPassword(const platform::KeyOwner& owner, int attempt) override;
    int attempts() const override { return fromFile_ ? 1 : platform::personPasswordAttempts; }

    // Called before the terminal is asked, to take a progress line away.
    void setBeforeAsking(std::function<void()> beforeAsking) { beforeAsking_ = std::move(beforeAsking); }

    // Whether a password was wanted and none could be had: no password file, and no terminal to
    // ask (what the job then calls cancelled).
    bool noPasswordGiven() const { return noPasswordGiven_; }

private:
    std::optional<platform::SecretText> fromFile_;
    bool noPasswordGiven_ = false;
    std::function<void()> beforeAsking_;
    // The last password asked for each key, by the key's owner.
    std::map<std::string, platform::SecretText, std::less<>> given_;
};

// What a failure says of a protected key whose password was neither in a file nor asked.
std::string noPasswordText();

// The prompt of a command: from the password file the option names, else the terminal's. Nothing,
// with `problem` set, when the file cannot be read.
std::optional<CliPasswordPrompt> passwordPrompt(const std::optional<std::string>& passwordFile, std::string& problem);

// Installs a prompt into the store service for the lifetime of this object.
class InstalledPasswordPrompt {
public:
    InstalledPasswordPrompt(platform::StoreApi& stores, platform::PasswordPrompt& prompt) : stores_(stores)
    {
        stores_.setPasswordPrompt(&prompt);
    }
    ~InstalledPasswordPrompt() { stores_.setPasswordPrompt(nullptr); }
    InstalledPasswordPrompt(const InstalledPasswordPrompt&) = delete;
    InstalledPasswordPrompt& operator=(const InstalledPasswordPrompt&) = delete;

private:
    platform::StoreApi& stores_;
};

}  // namespace korvelin::cli
