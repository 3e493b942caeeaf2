#include "cli/CliPasswordPrompt.h"

#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <fstream>
#include <iterator>
#include <string>

namespace korvelin::cli {

std::optional<platform::SecretText> CliPasswordPrompt::readPasswordFile(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        OPENSSL_cleanse(content.data(), content.size());
        return std::nullopt;
    }
    std::size_t length = content.find('\n');
    if (length == std::string::npos)
        length = content.size();
    if (length > 0 && content[length - 1] == '\r')
        --length;
    platform::SecretText password(std::string_view(content.data(), length));
    OPENSSL_cleanse(content.data(), content.size());
    return password;
}

std::optional<platform::SecretText> CliPasswordPrompt::askPassword(std::string_view keyDescription)
{
    if (fromFile_)
        return platform::SecretText(std::string_view(fromFile_->data(), fromFile_->size()));
    if (isatty(STDIN_FILENO) == 0)
        return std::nullopt;
    std::array<char, 1024> buffer{};
    const std::string prompt = "Password for the private key of " + std::string(keyDescription) + ": ";
    std::optional<platform::SecretText> password;
    if (EVP_read_pw_string(buffer.data(), static_cast<int>(buffer.size()), prompt.c_str(), 0) == 0)
        password.emplace(std::string_view(buffer.data()));
    OPENSSL_cleanse(buffer.data(), buffer.size());
    return password;
}

}  // namespace korvelin::cli
