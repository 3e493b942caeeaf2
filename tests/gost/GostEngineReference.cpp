// SPDX-License-Identifier: GPL-3.0-or-later
// The engine interface is deprecated in OpenSSL 3 but is the only way the GOST engine offers its ciphers.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "gost/GostEngineReference.h"

#include "platform/openssl/GostEngine.h"

#include <openssl/asn1.h>
#include <openssl/engine.h>
#include <openssl/evp.h>
#include <openssl/objects.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>

namespace korvelin::test {

namespace {

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
struct DigestContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct AsnTypeFree {
    void operator()(ASN1_TYPE* type) const { ASN1_TYPE_free(type); }
};
struct AsnObjectFree {
    void operator()(ASN1_OBJECT* object) const { ASN1_OBJECT_free(object); }
};


void require(bool condition, const char* what)
{
    if (!condition)
        throw std::runtime_error(std::string("GOST engine: ") + what);
}

// Calls `feed(offset, size)` over `total` bytes cut as `pieces` repeats (whole when empty).
template <typename Feed> void inPieces(std::size_t total, std::span<const std::size_t> pieces, Feed feed)
{
    std::size_t offset = 0;
    for (std::size_t i = 0; offset < total; ++i) {
        const std::size_t wanted = pieces.empty() ? total : std::max<std::size_t>(1, pieces[i % pieces.size()]);
        const std::size_t size = std::min(wanted, total - offset);
        feed(offset, size);
        offset += size;
    }
}

// Gost28147-89-Parameters ::= SEQUENCE { iv OCTET STRING (SIZE (8)), encryptionParamSet OBJECT IDENTIFIER }
std::unique_ptr<ASN1_TYPE, AsnTypeFree> cipherParameters(std::string_view dottedOid, std::span<const std::uint8_t> iv)
{
    const std::unique_ptr<ASN1_OBJECT, AsnObjectFree> oid(OBJ_txt2obj(std::string(dottedOid).c_str(), 1));
    require(oid != nullptr, "bad parameter set identifier");
    const int oidLength = i2d_ASN1_OBJECT(oid.get(), nullptr);
    require(oidLength > 0 && oidLength < 100, "bad parameter set identifier");
    std::vector<unsigned char> der { 0x30, static_cast<unsigned char>(2 + iv.size() + oidLength), 0x04,
        static_cast<unsigned char>(iv.size()) };
    der.insert(der.end(), iv.begin(), iv.end());
    const std::size_t oidAt = der.size();
    der.resize(oidAt + oidLength);
    unsigned char* cursor = der.data() + oidAt;
    i2d_ASN1_OBJECT(oid.get(), &cursor);

    std::unique_ptr<ASN1_TYPE, AsnTypeFree> type(ASN1_TYPE_new());
    ASN1_STRING* sequence = ASN1_STRING_type_new(V_ASN1_SEQUENCE);
    require(
        type && sequence && ASN1_STRING_set(sequence, der.data(), static_cast<int>(der.size())) == 1, "out of memory");
    ASN1_TYPE_set(type.get(), V_ASN1_SEQUENCE, sequence);
    return type;
}

} // namespace

bool gostEngineAvailable()
{
    return platform::GostEngine::activate() != nullptr;
}

std::vector<std::uint8_t> engineCfb(std::string_view dottedOid, std::span<const std::uint8_t> key,
    std::span<const std::uint8_t> iv, std::span<const std::uint8_t> data, bool encrypt, std::optional<bool> keyMeshing,
    std::span<const std::size_t> pieces)
{
    ENGINE* engine = platform::GostEngine::activate();
    require(engine != nullptr, "not installed");
    const EVP_CIPHER* cipher = ENGINE_get_cipher(engine, OBJ_txt2nid("1.2.643.2.2.21"));
    require(cipher != nullptr, "no GOST 28147-89");
    require(key.size() == 32 && iv.size() == 8, "bad key or IV size");

    const std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> context(EVP_CIPHER_CTX_new());
    const int direction = encrypt ? 1 : 0;
    require(
        context && EVP_CipherInit_ex(context.get(), cipher, nullptr, nullptr, nullptr, direction) == 1, "cipher init");
    const auto parameters = cipherParameters(dottedOid, iv);
    require(EVP_CIPHER_asn1_to_param(context.get(), parameters.get()) > 0, "parameter set not accepted");
    if (keyMeshing) {
        require(EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_KEY_MESH, *keyMeshing ? 1 : 0, nullptr) > 0,
            "key meshing control");
    }
    require(EVP_CipherInit_ex(context.get(), nullptr, nullptr, key.data(), iv.data(), direction) == 1, "key init");

    std::vector<std::uint8_t> out(data.size());
    inPieces(data.size(), pieces, [&](std::size_t offset, std::size_t size) {
        int written = 0;
        require(
            EVP_CipherUpdate(context.get(), out.data() + offset, &written, data.data() + offset, static_cast<int>(size))
                    == 1
                && static_cast<std::size_t>(written) == size,
            "cipher update");
    });
    int last = 0;
    unsigned char tail[16];
    require(EVP_CipherFinal_ex(context.get(), tail, &last) == 1 && last == 0, "cipher final");
    return out;
}

std::vector<std::uint8_t> engineHash(std::span<const std::uint8_t> data, std::span<const std::size_t> pieces)
{
    require(platform::GostEngine::activate() != nullptr, "not installed");
    const EVP_MD* md = EVP_get_digestbynid(OBJ_txt2nid("1.2.643.2.2.9"));
    require(md != nullptr, "no GOST R 34.11-94");
    const std::unique_ptr<EVP_MD_CTX, DigestContextFree> context(EVP_MD_CTX_new());
    require(context && EVP_DigestInit_ex(context.get(), md, nullptr) == 1, "digest init");
    inPieces(data.size(), pieces, [&](std::size_t offset, std::size_t size) {
        require(EVP_DigestUpdate(context.get(), data.data() + offset, size) == 1, "digest update");
    });
    std::vector<std::uint8_t> digest(EVP_MAX_MD_SIZE);
    unsigned int size = 0;
    require(EVP_DigestFinal_ex(context.get(), digest.data(), &size) == 1, "digest final");
    digest.resize(size);
    return digest;
}

std::vector<std::uint8_t> engineCipher(std::string_view name, std::span<const std::uint8_t> key,
    std::span<const std::uint8_t> iv, std::span<const std::uint8_t> data, bool encrypt,
    std::optional<std::size_t> sectionSize, std::span<const std::size_t> pieces)
{
    require(platform::GostEngine::activate() != nullptr, "not installed");
    const EVP_CIPHER* cipher = EVP_get_cipherbyname(std::string(name).c_str());
    require(cipher != nullptr, "no such cipher");
    const std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> context(EVP_CIPHER_CTX_new());
    const int direction = encrypt ? 1 : 0;
    require(
        context && EVP_CipherInit_ex(context.get(), cipher, nullptr, nullptr, nullptr, direction) == 1, "cipher init");
    require(EVP_CipherInit_ex(context.get(), nullptr, nullptr, key.data(), iv.empty() ? nullptr : iv.data(), direction)
            == 1,
        "key init");
    // Only after the key: set before, the engine makes other sections.
    if (sectionSize) {
        require(EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_KEY_MESH, static_cast<int>(*sectionSize), nullptr) > 0,
            "section size control");
    }
    EVP_CIPHER_CTX_set_padding(context.get(), 0);

    std::vector<std::uint8_t> out(data.size() + 32);
    std::size_t produced = 0;
    inPieces(data.size(), pieces, [&](std::size_t offset, std::size_t size) {
        int written = 0;
        require(EVP_CipherUpdate(context.get(), out.data() + produced, &written, data.data() + offset,
                    static_cast<int>(size))
                == 1,
            "cipher update");
        produced += static_cast<std::size_t>(written);
    });
    int last = 0;
    require(EVP_CipherFinal_ex(context.get(), out.data() + produced, &last) == 1, "cipher final");
    out.resize(produced + static_cast<std::size_t>(last));
    require(out.size() == data.size(), "output size");
    return out;
}

std::vector<std::uint8_t> engineMagmaEcb(
    std::span<const std::uint8_t> key, std::span<const std::uint8_t> data, bool encrypt)
{
    const std::uint8_t zeroIv[8] {};
    std::vector<std::uint8_t> out;
    for (std::size_t offset = 0; offset + 8 <= data.size(); offset += 8) {
        const auto block = engineCipher("magma-cbc", key, zeroIv, data.subspan(offset, 8), encrypt);
        out.insert(out.end(), block.begin(), block.end());
    }
    return out;
}

std::vector<std::uint8_t> engineOmac(std::string_view name, std::span<const std::uint8_t> key,
    std::span<const std::uint8_t> data, std::span<const std::size_t> pieces)
{
    require(platform::GostEngine::activate() != nullptr, "not installed");
    const EVP_MD* md = EVP_get_digestbyname(std::string(name).c_str());
    require(md != nullptr, "no such MAC");
    const std::unique_ptr<EVP_MD_CTX, DigestContextFree> context(EVP_MD_CTX_new());
    require(context && EVP_DigestInit_ex(context.get(), md, nullptr) == 1, "MAC init");
    // The engine's EVP_MD_CTRL_SET_KEY, which no OpenSSL header names.
    constexpr int setKey = EVP_MD_CTRL_ALG_CTRL + 4;
    require(EVP_MD_CTX_ctrl(context.get(), setKey, static_cast<int>(key.size()),
                const_cast<std::uint8_t*>(key.data()))
            > 0,
        "MAC key");
    inPieces(data.size(), pieces, [&](std::size_t offset, std::size_t size) {
        require(EVP_DigestUpdate(context.get(), data.data() + offset, size) == 1, "MAC update");
    });
    std::vector<std::uint8_t> mac(EVP_MAX_MD_SIZE);
    unsigned int size = 0;
    require(EVP_DigestFinal_ex(context.get(), mac.data(), &size) == 1, "MAC final");
    mac.resize(size);
    return mac;
}

} // namespace korvelin::test
