// SPDX-License-Identifier: GPL-3.0-or-later
// The engine's keys are legacy EC keys; their point is checked with the EC_KEY functions.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "platform/cms/EngineKeyTransport.h"

#include "platform/cms/BerReader.h"
#include "platform/cms/DerWriter.h"
#include "platform/cms/ObjectIdentifiers.h"
#include "platform/gost/Gost28147.h"

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <algorithm>
#include <string>

namespace korvelin::platform::cms {

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t gostWrappedKeySize = 32;
constexpr std::size_t gostKeyMacSize = 4;
constexpr std::size_t exportedKeySize = 32;
constexpr std::size_t largestPublicKeyInfo = 1024;

// The content of the next element, an OCTET STRING of exactly `size` bytes.
std::optional<Bytes> octetsOfSize(BerReader& reader, std::size_t size)
{
    if (reader.peekTag() != 0x04 && reader.peekTag() != 0x24)
        return std::nullopt;
    if (!reader.beginString(0x04))
        return std::nullopt;
    Bytes octets;
    for (;;) {
        const auto piece = reader.stringPiece(size + 1);
        if (!piece || octets.size() + piece->size() > size)
            return std::nullopt;
        if (piece->empty())
            break;
        octets.insert(octets.end(), piece->begin(), piece->end());
    }
    if (octets.size() != size)
        return std::nullopt;
    return octets;
}

// The size of a public key's coordinates together: 64 bytes for 256-bit keys, 128 for 512-bit ones.
std::size_t pointSizeOf(const EVP_PKEY* key)
{
    return EVP_PKEY_get_base_id(key) == NID_id_GostR3410_2012_512 ? 128 : 64;
}

// The encoding of a checked public key under `tag` (0x30 for the SubjectPublicKeyInfo itself, 0xA0
// for an [0] IMPLICIT one); nothing when it is not the recipient's kind.
std::optional<Bytes> encodedPeerKey(BerReader& reader, std::uint8_t tag, EVP_PKEY* recipientKey)
{
    Bytes received;
    if (reader.peekTag() != tag || !reader.readElement(received, largestPublicKeyInfo))
        return std::nullopt;
    received[0] = 0x30;
    const EvpPkeyPtr key = peerKeyFor(received, recipientKey);
    if (!key)
        return std::nullopt;
    unsigned char* encoded = nullptr;
    const int length = i2d_PUBKEY(key.get(), &encoded);
    if (length <= 0)
        return std::nullopt;
    Bytes result(encoded, encoded + length);
    OPENSSL_free(encoded);
    result[0] = tag;
    return result;
}

Bytes octetString(std::span<const std::uint8_t> content)
{
    return der::element(0x04, content);
}

}  // namespace

bool isGostKey(const EVP_PKEY* key)
{
    switch (EVP_PKEY_get_base_id(key)) {
    case NID_id_GostR3410_2001:
    case NID_id_GostR3410_2001DH:
    case NID_id_GostR3410_2012_256:
    case NID_id_GostR3410_2012_512: return true;
    default: return false;
    }
}

EvpPkeyPtr peerKeyFor(std::span<const std::uint8_t> publicKeyInfo, EVP_PKEY* ownKey)
{
    const unsigned char* cursor = publicKeyInfo.data();
    std::unique_ptr<X509_PUBKEY, OpenSslFree<X509_PUBKEY_free>> parsed(
        d2i_X509_PUBKEY(nullptr, &cursor, static_cast<long>(publicKeyInfo.size())));
    if (!parsed || cursor != publicKeyInfo.data() + publicKeyInfo.size() || !isGostKey(ownKey))
        return nullptr;
    // The BIT STRING holds an OCTET STRING of both coordinates: 04 40 <64 bytes> or 04 81 80 <128 bytes>.
    const unsigned char* point = nullptr;
    int pointLength = 0;
    if (X509_PUBKEY_get0_param(nullptr, &point, &pointLength, nullptr, parsed.get()) != 1)
        return nullptr;
    const std::size_t size = pointSizeOf(ownKey);
    const Bytes expectedHeader = der::header(0x04, size);
    if (static_cast<std::size_t>(pointLength) != expectedHeader.size() + size
        || !std::equal(expectedHeader.begin(), expectedHeader.end(), point))
        return nullptr;
    EvpPkeyPtr key(X509_PUBKEY_get(parsed.get()));
    if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_get_base_id(ownKey)
        || EVP_PKEY_parameters_eq(key.get(), ownKey) != 1)
        return nullptr;
    // On the curve, not the point at infinity, and in the group of the curve's order.
    const auto* ecKey = static_cast<const EC_KEY*>(EVP_PKEY_get0(key.get()));
    if (ecKey == nullptr || EC_KEY_check_key(ecKey) != 1)
        return nullptr;
    return key;
}

std::optional<Bytes> checkedGostKeyTransport(std::span<const std::uint8_t> transport, EVP_PKEY* recipientKey)
{
    MemorySource source(transport);
    BerReader reader(source, 4096);
    if (!reader.enter(0x30) || !reader.enter(0x30))
        return std::nullopt;
    const auto encryptedKey = octetsOfSize(reader, gostWrappedKeySize);
    const auto mac = octetsOfSize(reader, gostKeyMacSize);
    if (!encryptedKey || !mac || !reader.leave() || !reader.enter(0xA0))
        return std::nullopt;
    Bytes parameterSet;
    if (reader.peekTag() != 0x06 || !reader.readElement(parameterSet, 64)
        || gost::cipherParametersByOid(dottedOid(parameterSet)) == nullptr)
        return std::nullopt;
    const auto ephemeralKey = encodedPeerKey(reader, 0xA0, recipientKey);
    if (!ephemeralKey)
        return std::nullopt;
    const auto ukm = octetsOfSize(reader, gost28147UkmSize);
    if (!ukm || !reader.leave() || !reader.leave() || !reader.atEnd())
        return std::nullopt;
    return der::element(
        0x30, der::join({der::element(0x30, der::join({octetString(*encryptedKey), octetString(*mac)})),
                         der::element(0xA0, der::join({parameterSet, *ephemeralKey, octetString(*ukm)}))}));
}

std::optional<Bytes> checkedPsKeyTransport(std::span<const std::uint8_t> transport, int exportCipher,
                                           EVP_PKEY* recipientKey)
{
    const std::size_t macSize = exportCipher == NID_magma_ctr ? 8 : exportCipher == NID_kuznyechik_ctr ? 16 : 0;
    const int keyType = EVP_PKEY_get_base_id(recipientKey);
    if (macSize == 0 || (keyType != NID_id_GostR3410_2012_256 && keyType != NID_id_GostR3410_2012_512))
        return std::nullopt;
    MemorySource source(transport);
    BerReader reader(source, 4096);
    if (!reader.enter(0x30))
        return std::nullopt;
    const auto exported = octetsOfSize(reader, exportedKeySize + macSize);
    if (!exported)
        return std::nullopt;
    const auto ephemeralKey = encodedPeerKey(reader, 0x30, recipientKey);
    if (!ephemeralKey)
        return std::nullopt;
    const auto ukm = octetsOfSize(reader, kexp15UkmSize);
    if (!ukm || !reader.leave() || !reader.atEnd())
        return std::nullopt;
    return der::element(0x30, der::join({octetString(*exported), *ephemeralKey, octetString(*ukm)}));
}

}  // namespace korvelin::platform::cms
