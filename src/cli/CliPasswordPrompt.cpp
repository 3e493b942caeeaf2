// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/CliPasswordPrompt.h"

#include "cli/StatusTranslation.h"
#include "cli/TerminalText.h"
#include "cli/Translation.h"
#include "core/status/PasswordStatusText.h"

#include "platform/fs/SmallFile.h"

#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string>

namespace korvelin::cli {

namespace {

// Standard input up to its first line end, or to its end; nothing beyond 1 MiB or when it fails.
std::optional<std::vector<std::uint8_t>> readFirstLineOfInput(std::string& problem)
{
    std::vector<std::uint8_t> bytes(platform::smallFileLimit);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t count = ::read(STDIN_FILENO, bytes.data() + done, bytes.size() - done);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            problem = std::strerror(errno);
            OPENSSL_cleanse(bytes.data(), done);
            return std::nullopt;
        }
        if (count == 0)
            break;
        const auto begin = bytes.begin() + static_cast<std::ptrdiff_t>(done);
        done += static_cast<std::size_t>(count);
        const auto end = bytes.begin() + static_cast<std::ptrdiff_t>(done);
        if (std::find(begin, end, std::uint8_t{'\n'}) != end)
            break;
    }
    if (done == bytes.size()) {
        problem = tr("its first line is longer than 1 MiB");
        OPENSSL_cleanse(bytes.data(), done);
        return std::nullopt;
    }
    bytes.resize(done);
    return bytes;
}

}  // namespace

std::optional<platform::SecretText> CliPasswordPrompt::readPasswordFile(const std::filesystem::path& file,
                                                                        std::string& problem)
{
    platform::SmallFile content;
    if (file == "-") {
        auto bytes = readFirstLineOfInput(problem);
        if (!bytes)
            return std::nullopt;
        content.bytes = std::move(*bytes);
    } else {
        content = platform::readSmallFile(file);
        if (content.status != platform::SmallFileStatus::read) {
            problem = translatedFileProblem(platform::smallFileProblem(content));
            return std::nullopt;
        }
    }
    const std::string_view text(reinterpret_cast<const char*>(content.bytes.data()), content.bytes.size());
    std::size_t length = text.find('\n');
    if (length == std::string_view::npos)
        length = text.size();
    if (length > 0 && text[length - 1] == '\r')
        --length;
    platform::SecretText password(text.substr(0, length));
    OPENSSL_cleanse(content.bytes.data(), content.bytes.size());
    return password;
}

std::optional<platform::SecretText> CliPasswordPrompt::askPassword(const platform::KeyOwner& owner, int attempt)
{
    if (fromFile_)
        return platform::SecretText(std::string_view(fromFile_->data(), fromFile_->size()));
    std::string ownerKey = owner.container.empty() ? "certificate\n" + owner.subject + "\n" : "container\n" + owner.container;
    for (const std::uint8_t byte : owner.serial)
        ownerKey += static_cast<char>(byte);
    const auto remembered = given_.find(ownerKey);
    if (remembered != given_.end()) {
        // A later attempt follows a wrong password: the one remembered is not given again.
        if (attempt == 1)
            return platform::SecretText(std::string_view(remembered->second.data(), remembered->second.size()));
        given_.erase(remembered);
    }
    if (isatty(STDIN_FILENO) == 0) {
        noPasswordGiven_ = true;
        return std::nullopt;
    }
    if (beforeAsking_)
        beforeAsking_();
    std::array<char, 1024> buffer{};
    const std::string prompt
        = (attempt > 1 ? translatedStatus(core::wrongPasswordText) + "\n" : std::string())
          + (owner.container.empty() ? fill(tr("Password for the private key of %1: "), {terminalText(owner.subject)})
                                     : fill(tr("Password of the key container %1: "), {terminalText(owner.container)}));
    std::optional<platform::SecretText> password;
    if (EVP_read_pw_string(buffer.data(), static_cast<int>(buffer.size()), prompt.c_str(), 0) == 0) {
        password.emplace(std::string_view(buffer.data()));
        given_.insert_or_assign(std::move(ownerKey), platform::SecretText(std::string_view(buffer.data())));
    }
    OPENSSL_cleanse(buffer.data(), buffer.size());
    return password;
}

std::string noPasswordText()
{
    return tr("no password was given (--password-file FILE, or run on a terminal)");
}

std::optional<CliPasswordPrompt> passwordPrompt(const std::optional<std::string>& passwordFile, std::string& problem)
{
    if (!passwordFile)
        return CliPasswordPrompt();
    std::string why;
    auto password = CliPasswordPrompt::readPasswordFile(*passwordFile, why);
    if (!password) {
        problem = *passwordFile == "-" ? fill(tr("cannot read the password from standard input: %1"), {why})
                                       : fill(tr("cannot read the password file \"%1\": %2"), {*passwordFile, why});
        return std::nullopt;
    }
    return CliPasswordPrompt(std::move(*password));
}

}  // namespace korvelin::cli
