// SPDX-License-Identifier: GPL-3.0-or-later
// The engine interface is deprecated in OpenSSL 3 but is the only way the GOST engine offers its keys.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "platform/cms/ContentKeyUnwrap.h"

#include "platform/cms/BerReader.h"
#include "platform/cms/DerWriter.h"
#include "platform/cms/EngineKeyTransport.h"
#include "platform/cms/ObjectIdentifiers.h"
#include "platform/gost/Gost28147KeyWrap.h"
#include "platform/openssl/OpenSslPointers.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>

#include <algorithm>
#include <optional>
#include <string>

namespace korvelin::platform::cms {

namespace {

using Bytes = std::vector<std::uint8_t>;

// The content of the next element, an OCTET STRING of at most `limit` bytes.
std::optional<Bytes> readOctets(BerReader& reader, std::size_t limit)
{
    if (reader.peekTag() != 0x04 || !reader.beginString(0x04))
        return std::nullopt;
    Bytes octets;
    for (;;) {
        const auto piece = reader.stringPiece(limit);
        if (!piece || octets.size() + piece->size() > limit)
            return std::nullopt;
        if (piece->empty())
            return octets;
        octets.insert(octets.end(), piece->begin(), piece->end());
    }
}

std::optional<std::string> readOid(BerReader& reader)
{
    Bytes element;
    if (reader.peekTag() != 0x06 || !reader.readElement(element, 64))
        return std::nullopt;
    std::string dotted = dottedOid(element);
    if (dotted.empty())
        return std::nullopt;
    return dotted;
}

// The cipher whose key export a GOST key transport algorithm names, as the engine wants to be told
// it before it unwraps: Magma or Kuznyechik for KExp15, GOST 28147-89 for the others.
int keyExportCipher(const std::string& algorithm)
{
    if (algorithm == magmaKexp15Oid)
        return NID_magma_ctr;
    if (algorithm == kuznyechikKexp15Oid)
        return NID_kuznyechik_ctr;
    return NID_id_Gost28147_89;
}

// The engine's key transport: it finds the sender's public key, the UKM and the wrapped key in
// `received` and checks the wrap's MAC. For a GOST key it gets them only once each has been
// checked, and as we encode them.
ErrorCode engineUnwrap(EVP_PKEY* privateKey, int exportCipher, std::span<const std::uint8_t> received, SecretBytes& key)
{
    std::optional<Bytes> checked;
    if (isGostKey(privateKey)) {
        checked = exportCipher == NID_id_Gost28147_89 ? checkedGostKeyTransport(received, privateKey)
                                                      : checkedPsKeyTransport(received, exportCipher, privateKey);
        if (!checked)
            return error::badData;
    }
    const std::span<const std::uint8_t> transport = checked ? std::span<const std::uint8_t>(*checked) : received;
    EvpPkeyCtxPtr context(EVP_PKEY_CTX_new(privateKey, nullptr));
    std::size_t length = 0;
    if (!context || EVP_PKEY_decrypt_init(context.get()) <= 0)
        return error::badData;
    const int told = EVP_PKEY_CTX_ctrl(context.get(), -1, -1, EVP_PKEY_CTRL_CIPHER, exportCipher, nullptr);
    if ((told <= 0 && told != -2)
        || EVP_PKEY_decrypt(context.get(), nullptr, &length, transport.data(), transport.size()) <= 0)
        return error::badData;
    key.clear();
    key.resize(length);
    if (EVP_PKEY_decrypt(context.get(), key.writable().data(), &length, transport.data(), transport.size()) <= 0
        || length == 0) {
        key.clear();
        return error::badData;
    }
    key.resize(length);
    return error::success;
}

// VKO: the 32-byte key the recipient's private key agrees with the originator's public key for
// an 8-byte UKM, computed by the engine once that key is known to be a point of the recipient's curve.
std::optional<gost::Key> agreedKeyEncryptionKey(EVP_PKEY* privateKey, std::span<const std::uint8_t> originatorKey,
                                                std::span<const std::uint8_t> ukm)
{
    EvpPkeyPtr originator = peerKeyFor(originatorKey, privateKey);
    EvpPkeyCtxPtr context(EVP_PKEY_CTX_new(privateKey, nullptr));
    std::size_t length = 0;
    if (!originator || !context || EVP_PKEY_derive_init(context.get()) <= 0
        || EVP_PKEY_CTX_ctrl(context.get(), -1, -1, EVP_PKEY_CTRL_SET_IV, static_cast<int>(ukm.size()),
                             const_cast<std::uint8_t*>(ukm.data()))
               <= 0
        || EVP_PKEY_derive_set_peer(context.get(), originator.get()) <= 0
        || EVP_PKEY_derive(context.get(), nullptr, &length) <= 0 || length != gost::Key().size())
        return std::nullopt;
    gost::Key key;
    if (EVP_PKEY_derive(context.get(), key.data(), &length) <= 0 || length != key.size()) {
        OPENSSL_cleanse(key.data(), key.size());
        return std::nullopt;
    }
    return key;
}

// Gost28147-89-EncryptedKey ::= SEQUENCE { encryptedKey OCTET STRING (32), maskKey [0] OPTIONAL,
// macKey OCTET STRING (4) }, without a mask.
struct Gost28147EncryptedKey {
    gost::WrappedKey encrypted;
    gost::KeyMac mac;
};

std::optional<Gost28147EncryptedKey> gost28147EncryptedKey(std::span<const std::uint8_t> der)
{
    MemorySource source(der);
    BerReader reader(source, 256);
    if (!reader.enter(0x30))
        return std::nullopt;
    const auto encrypted = readOctets(reader, 64);
    const auto mac = readOctets(reader, 64);
    if (!encrypted || !mac || encrypted->size() != 32 || mac->size() != 4 || !reader.leave() || !reader.atEnd())
        return std::nullopt;
    Gost28147EncryptedKey key;
    std::copy(encrypted->begin(), encrypted->end(), key.encrypted.begin());
    std::copy(mac->begin(), mac->end(), key.mac.begin());
    return key;
}

ErrorCode unwrapWithoutDiversification(EVP_PKEY* privateKey, const AgreedKey& agreed, const std::string& parameterSet,
                                       std::span<const std::uint8_t> ukm, SecretBytes& key)
{
    const gost::CipherParameters* parameters = gost::cipherParametersByOid(parameterSet);
    const auto wrapped = gost28147EncryptedKey(agreed.encryptedKey);
    if (parameters == nullptr || !wrapped)
        return error::badData;
    auto keyEncryptionKey = agreedKeyEncryptionKey(privateKey, agreed.originatorKey, ukm);
    if (!keyEncryptionKey)
        return error::badData;
    gost::Iv iv;
    std::copy(ukm.begin(), ukm.end(), iv.begin());
    auto unwrapped = gost::unwrapKey(*parameters, *keyEncryptionKey, iv, wrapped->encrypted, wrapped->mac);
    OPENSSL_cleanse(keyEncryptionKey->data(), keyEncryptionKey->size());
    if (!unwrapped)
        return error::badData;
    key.assign(*unwrapped);
    OPENSSL_cleanse(unwrapped->data(), unwrapped->size());
    return error::success;
}

// The GOST 28147-89 key wraps: keyEncryptionAlgorithm { agreement, KeyWrapAlgorithm { wrap,
// Gost28147-89-KeyWrapParameters { encryptionParamSet, ukm OPTIONAL } } }.
ErrorCode unwrap28147(EVP_PKEY* privateKey, const AgreedKey& agreed, BerReader& parameters, SecretBytes& key)
{
    if (!parameters.enter(0x30))
        return error::badData;
    const auto wrap = readOid(parameters);
    if (!wrap)
        return error::badData;
    if (*wrap != gost28147NoneKeyWrapOid && *wrap != gost28147CryptoProKeyWrapOid)
        return error::unknownAlgorithm;
    if (!parameters.enter(0x30))
        return error::badData;
    const auto parameterSet = readOid(parameters);
    std::optional<Bytes> parametersUkm;
    if (parameters.peekTag() == 0x04)
        parametersUkm = readOctets(parameters, 64);
    if (!parameterSet || !parameters.leave() || !parameters.leave())
        return error::badData;
    const Bytes ukm = !agreed.ukm.empty() ? agreed.ukm : parametersUkm.value_or(Bytes());
    if (ukm.size() != gost28147UkmSize)
        return error::badData;

    if (*wrap == gost28147NoneKeyWrapOid)
        return unwrapWithoutDiversification(privateKey, agreed, *parameterSet, ukm, key);
    // The CryptoPro wrap is the engine's key transport with the originator's key in the place of
    // the ephemeral one: GostR3410-KeyTransport { encryptedKey, [0] { encryptionParamSet,
    // [0] ephemeralPublicKey, ukm } }.
    if (agreed.originatorKey.empty() || agreed.originatorKey[0] != 0x30)
        return error::badData;
    const Bytes originator = der::join({Bytes{0xA0}, std::span(agreed.originatorKey).subspan(1)});
    const Bytes transport = der::element(
        0x30, der::join({agreed.encryptedKey,
                         der::element(0xA0, der::join({der::element(0x06, der::objectIdentifier(*parameterSet)),
                                                       originator, der::element(0x04, ukm)}))}));
    return engineUnwrap(privateKey, NID_id_Gost28147_89, transport, key);
}

// KExp15 (R 1323565.1.025): keyEncryptionAlgorithm { wrap, { agreement } } with a 32-byte UKM;
// the engine's key transport of the same export: PSKeyTransport { psexp, ephemeralPublicKey, ukm }.
ErrorCode unwrapKexp15(EVP_PKEY* privateKey, const AgreedKey& agreed, const std::string& wrap, SecretBytes& key)
{
    if (agreed.ukm.size() != kexp15UkmSize)
        return error::badData;
    const Bytes transport = der::element(
        0x30, der::join({der::element(0x04, agreed.encryptedKey), agreed.originatorKey, der::element(0x04, agreed.ukm)}));
    return engineUnwrap(privateKey, keyExportCipher(wrap), transport, key);
}

}  // namespace

ErrorCode unwrapTransportedKey(EVP_PKEY* privateKey, const X509_ALGOR* keyEncryption,
                               std::span<const std::uint8_t> encryptedKey, SecretBytes& key)
{
    const std::string algorithm = keyEncryption != nullptr ? dottedOid(keyEncryption->algorithm) : std::string();
    const ErrorCode code = engineUnwrap(privateKey, keyExportCipher(algorithm), encryptedKey, key);
    ERR_clear_error();
    return code;
}

ErrorCode unwrapAgreedKey(EVP_PKEY* privateKey, const AgreedKey& agreed, SecretBytes& key)
{
    MemorySource source(agreed.keyEncryptionAlgorithm);
    BerReader reader(source, 4096);
    std::optional<std::string> algorithm;
    if (!reader.enter(0x30) || !(algorithm = readOid(reader)))
        return error::badData;
    ErrorCode code = error::unknownAlgorithm;
    if (*algorithm == magmaKexp15Oid || *algorithm == kuznyechikKexp15Oid)
        code = unwrapKexp15(privateKey, agreed, *algorithm, key);
    else if (reader.peekTag() == 0x30)
        code = unwrap28147(privateKey, agreed, reader, key);
    ERR_clear_error();
    return code;
}

}  // namespace korvelin::platform::cms
