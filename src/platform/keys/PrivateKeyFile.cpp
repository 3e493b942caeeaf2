// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/keys/PrivateKeyFile.h"

#include "platform/keys/PasswordPrompt.h"
#include "platform/secrets/SecretBytes.h"

#include <openssl/pem.h>
#include <openssl/pkcs12.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace korvelin::platform {

namespace {

// Turns the bytes of a key file into an OpenSSL key, asking for a password where the key is
// encrypted. PEM content is searched for its first PKCS#8 block, whose label decides between the
// plain and the protected path; DER has no label, so it is tried as plain first and as protected
// after that. Both paths demand that the structure fill the whole input, and a default result,
// notAPrivateKey, stands for content that does not decode.
struct Pkcs8Der {
    bool encrypted = false;
    SecretBytes der;
};

bool isPem(std::span<const std::uint8_t> content)
{
    const std::string_view text(reinterpret_cast<const char*>(content.data()), content.size());
    return text.find("-----BEGIN ") != std::string_view::npos;
}

// Blocks with other labels, such as certificates ahead of the key, are passed over. The loop ends
// with nothing once PEM_read_bio finds no further block.
std::optional<Pkcs8Der> pemBlock(std::span<const std::uint8_t> content)
{
    BioPtr bio(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
    if (!bio)
        return std::nullopt;
    for (;;) {
        char* name = nullptr;
        char* header = nullptr;
        unsigned char* data = nullptr;
        long length = 0;
        if (PEM_read_bio(bio.get(), &name, &header, &data, &length) != 1)
            return std::nullopt;
        const std::string blockName = name;
        std::optional<Pkcs8Der> block;
        if (blockName == PEM_STRING_PKCS8INF || blockName == PEM_STRING_PKCS8)
            block.emplace(Pkcs8Der{blockName == PEM_STRING_PKCS8,
                                   SecretBytes(std::span<const std::uint8_t>(data, static_cast<std::size_t>(length)))});
        OPENSSL_free(name);
        OPENSSL_free(header);
        // The buffer may hold an unencrypted key, so it is wiped as it is freed, for skipped
        // blocks too.
        OPENSSL_clear_free(data, static_cast<std::size_t>(length));
        if (block)
            return block;
    }
}

EvpPkeyPtr keyOf(const PKCS8_PRIV_KEY_INFO* info)
{
    return info != nullptr ? EvpPkeyPtr(EVP_PKCS82PKEY(info)) : EvpPkeyPtr();
}

PrivateKeyRead plainKey(const SecretBytes& der)
{
    const unsigned char* cursor = der.data();
    Pkcs8InfoPtr info(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &cursor, static_cast<long>(der.size())));
    if (!info || cursor != der.data() + der.size())
        return {};
    EvpPkeyPtr key = keyOf(info.get());
    if (!key)
        return {};
    return {KeyFileStatus::read, std::move(key)};
}

PrivateKeyRead protectedKey(const SecretBytes& der, PasswordPrompt* prompt, const KeyOwner& owner,
                            PasswordWork budget)
{
    const unsigned char* cursor = der.data();
    X509SigPtr sealed(d2i_X509_SIG(nullptr, &cursor, static_cast<long>(der.size())));
    if (!sealed || cursor != der.data() + der.size())
        return {};
    const X509_ALGOR* algorithm = nullptr;
    X509_SIG_get0(sealed.get(), &algorithm, nullptr);
    const PasswordWork work = schemeWork(algorithm);
    // The cost is known from the algorithm parameters alone, so this comes before the prompt; the
    // result carries `work` for the caller to see how much was asked.
    if (work > budget)
        return {KeyFileStatus::tooMuchWork, nullptr, work};
    if (prompt == nullptr)
        return {KeyFileStatus::noPassword, nullptr};
    // At least one password is asked for, even if the prompt reports 0 attempts.
    const int attempts = std::max(1, prompt->attempts());
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        std::optional<SecretText> password = prompt->askPassword(owner, attempt);
        if (!password)
            return {KeyFileStatus::noPassword, nullptr};
        Pkcs8InfoPtr info(PKCS8_decrypt(sealed.get(), password->data(), static_cast<int>(password->size())));
        if (!info)
            continue;
        // The password was right if a key structure came out, so one that OpenSSL cannot turn into
        // a key ends the reading instead of asking again.
        EvpPkeyPtr key = keyOf(info.get());
        if (!key)
            return {};
        return {KeyFileStatus::read, std::move(key)};
    }
    return {KeyFileStatus::wrongPassword, nullptr};
}

}  // namespace

PrivateKeyRead readPrivateKey(std::span<const std::uint8_t> content, PasswordPrompt* prompt, const KeyOwner& owner,
                              PasswordWork budget)
{
    if (isPem(content)) {
        std::optional<Pkcs8Der> block = pemBlock(content);
        if (!block)
            return {};
        return block->encrypted ? protectedKey(block->der, prompt, owner, budget) : plainKey(block->der);
    }
    const SecretBytes der(content);
    // An encrypted key cannot pass as a plain one: its structure opens with a SEQUENCE where a
    // plain key has its INTEGER version.
    PrivateKeyRead plain = plainKey(der);
    if (plain.status == KeyFileStatus::read)
        return plain;
    return protectedKey(der, prompt, owner, budget);
}

}  // namespace korvelin::platform
