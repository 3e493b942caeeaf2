// SPDX-License-Identifier: GPL-3.0-or-later
// The engine interface is deprecated in OpenSSL 3 but is the only way the GOST engine offers its digests.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "gost/StreebogEngineReference.h"

#include "platform/openssl/GostEngine.h"

#include <openssl/engine.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/obj_mac.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>

namespace korvelin::test {

namespace {

// Lets unique_ptr free the context also when require throws halfway through a digest.
struct DigestContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// Throws, so a helper that returns a value can stop at the first failed step and the caller never
// gets a partial result.
void require(bool condition, const char* what)
{
    if (!condition)
        throw std::runtime_error(std::string("GOST engine: ") + what);
}

const EVP_MD* engineDigest(std::size_t digestSize)
{
    ENGINE* engine = platform::GostEngine::activate();
    require(engine != nullptr, "not installed");
    // The size is in bytes. It is checked before the choice below, which would take anything other
    // than 32 for the 512-bit digest.
    require(digestSize == 32 || digestSize == 64, "no such digest size");
    const EVP_MD* md
        = ENGINE_get_digest(engine, digestSize == 32 ? NID_id_GostR3411_2012_256 : NID_id_GostR3411_2012_512);
    require(md != nullptr, "no GOST R 34.11-2012");
    return md;
}

} // namespace

// Hashes data in updates whose sizes go round the list in pieces, so that buffering across calls
// can be compared. Ten bytes with pieces {3, 0} go in as 3, 1, 3, 1 and 2. No pieces means one
// update with everything, and empty data means none at all, which gives the digest of the empty
// message.
std::vector<std::uint8_t> engineStreebog(
    std::size_t digestSize, std::span<const std::uint8_t> data, std::span<const std::size_t> pieces)
{
    const EVP_MD* md = engineDigest(digestSize);
    const std::unique_ptr<EVP_MD_CTX, DigestContextFree> context(EVP_MD_CTX_new());
    require(context && EVP_DigestInit_ex(context.get(), md, nullptr) == 1, "digest init");
    std::size_t offset = 0;
    for (std::size_t i = 0; offset < data.size(); ++i) {
        // A piece of 0 counts as 1; otherwise a list of zeros would never advance the offset and
        // the loop would not end.
        const std::size_t wanted = pieces.empty() ? data.size() : std::max<std::size_t>(1, pieces[i % pieces.size()]);
        const std::size_t size = std::min(wanted, data.size() - offset);
        require(EVP_DigestUpdate(context.get(), data.data() + offset, size) == 1, "digest update");
        offset += size;
    }
    // Sized for the largest digest OpenSSL supports, then cut to the length it reports.
    std::vector<std::uint8_t> digest(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    require(EVP_DigestFinal_ex(context.get(), digest.data(), &length) == 1, "digest final");
    digest.resize(length);
    return digest;
}

std::vector<std::uint8_t> engineStreebogHmac(
    std::size_t digestSize, std::span<const std::uint8_t> key, std::span<const std::uint8_t> data)
{
    std::vector<std::uint8_t> mac(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    // HMAC returns null on failure, and its key length is an int, so the key must fit one.
    require(HMAC(engineDigest(digestSize), key.data(), static_cast<int>(key.size()), data.data(), data.size(),
                mac.data(), &length)
            != nullptr,
        "HMAC");
    mac.resize(length);
    return mac;
}

std::vector<std::uint8_t> engineStreebogPbkdf2(std::size_t digestSize, std::span<const std::uint8_t> password,
    std::span<const std::uint8_t> salt, int iterations, std::size_t length)
{
    // PBKDF2 fills exactly the length asked for, so unlike the digests above this needs no cut
    // afterwards.
    std::vector<std::uint8_t> derived(length);
    require(PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(password.data()), static_cast<int>(password.size()),
                salt.data(), static_cast<int>(salt.size()), iterations, engineDigest(digestSize),
                static_cast<int>(length), derived.data())
            == 1,
        "PBKDF2");
    return derived;
}

} // namespace korvelin::test
