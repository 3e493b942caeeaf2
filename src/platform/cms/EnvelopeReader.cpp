// SPDX-License-Identifier: GPL-3.0-or-later
// The engine interface is deprecated in OpenSSL 3 but is the only way the GOST engine offers its ciphers.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "platform/cms/EnvelopeReader.h"

#include "platform/cms/BerReader.h"
#include "platform/cms/ContentEncryptor.h"
#include "platform/cms/ContentKeyUnwrap.h"
#include "platform/cms/DerWriter.h"
#include "platform/cms/FramedSignedData.h"
#include "platform/cms/ObjectIdentifiers.h"
#include "platform/cms/PartReader.h"
#include "platform/system/ScratchBuffer.h"
#include "platform/cms/SignerIdentifier.h"
#include "platform/cms/SyntheticMessage.h"
#include "platform/gost/CtrAcpkm.h"
#include "platform/gost/Gost28147.h"
#include "platform/gost/Omac.h"
#include "platform/system/IgnoredLeaks.h"
#include "platform/system/SystemError.h"

#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <algorithm>

namespace korvelin::platform::cms {

namespace {

using Bytes = std::vector<std::uint8_t>;

// Decrypts the content in pieces; the output of a piece may lag behind its input by less than
// a block.
class ContentDecryptor {
public:
    static constexpr std::size_t slack = 64;  // room beyond a piece's size that a call may fill

    virtual ~ContentDecryptor() = default;
    virtual std::optional<std::size_t> update(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) = 0;
    // After the last piece: `unprotectedAttributes` is the message's [1] element, empty when it has
    // none (a cipher with a MAC over the content finds the MAC there).
    virtual std::optional<std::size_t> final(std::span<std::uint8_t> out, std::span<const std::uint8_t> unprotectedAttributes)
        = 0;
};

// GOST 28147-89 by our own implementation: CFB keeps the length.
class GostDecryptor final : public ContentDecryptor {
public:
    GostDecryptor(const gost::CipherParameters& parameters, const gost::Key& key, const gost::Iv& iv)
        : cipher_(parameters, key, iv)
    {
    }
    std::optional<std::size_t> update(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) override
    {
        cipher_.decrypt(in, out.first(in.size()));
        return in.size();
    }
    std::optional<std::size_t> final(std::span<std::uint8_t>, std::span<const std::uint8_t>) override { return 0; }

private:
    gost::CfbDecryptor cipher_;
};

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* context) const noexcept { EVP_CIPHER_CTX_free(context); }
};

struct AttributesFree {
    void operator()(STACK_OF(X509_ATTRIBUTE) * attributes) const noexcept
    {
        sk_X509_ATTRIBUTE_pop_free(attributes, X509_ATTRIBUTE_free);
    }
};
using AttributesPtr = std::unique_ptr<STACK_OF(X509_ATTRIBUTE), AttributesFree>;

struct CertificatesFree {
    void operator()(STACK_OF(X509) * certificates) const noexcept { sk_X509_pop_free(certificates, X509_free); }
};

// The attributes of an [1] IMPLICIT SET OF Attribute element; nothing when there is none or it is
// malformed.
AttributesPtr parseAttributes(std::span<const std::uint8_t> element)
{
    MemorySource source(element);
    BerReader reader(source, 4096);
    if (element.empty() || !reader.enter(0xA1))
        return nullptr;
    AttributesPtr attributes(sk_X509_ATTRIBUTE_new_null());
    while (attributes && !reader.atEnd()) {
        Bytes encoded;
        if (!reader.readElement(encoded, 65536))
            return nullptr;
        const unsigned char* cursor = encoded.data();
        X509_ATTRIBUTE* attribute = d2i_X509_ATTRIBUTE(nullptr, &cursor, static_cast<long>(encoded.size()));
        if (attribute == nullptr || sk_X509_ATTRIBUTE_push(attributes.get(), attribute) <= 0) {
            X509_ATTRIBUTE_free(attribute);
            return nullptr;
        }
    }
    return attributes;
}

bool resetsSectionSize(int nid)
{
    return nid == NID_magma_ctr_acpkm || nid == NID_magma_ctr_acpkm_omac || nid == NID_kuznyechik_ctr_acpkm
        || nid == NID_kuznyechik_ctr_acpkm_omac;
}

// Any other content cipher OpenSSL knows, set up from the algorithm's parameters as CMS does.
class OpenSslDecryptor final : public ContentDecryptor {
public:
    static std::unique_ptr<ContentDecryptor> open(std::span<const std::uint8_t> algorithm, std::span<const std::uint8_t> key)
    {
        const unsigned char* cursor = algorithm.data();
        std::unique_ptr<X509_ALGOR, OpenSslFree<X509_ALGOR_free>> identifier(
            d2i_X509_ALGOR(nullptr, &cursor, static_cast<long>(algorithm.size())));
        const EVP_CIPHER* cipher = identifier ? EVP_get_cipherbyobj(identifier->algorithm) : nullptr;
        auto decryptor = std::make_unique<OpenSslDecryptor>();
        EVP_CIPHER_CTX* context = decryptor->context_.get();
        if (cipher == nullptr || context == nullptr || EVP_DecryptInit_ex(context, cipher, nullptr, nullptr, nullptr) != 1
            || EVP_CIPHER_asn1_to_param(context, identifier->parameter) <= 0)
            return nullptr;
        if (static_cast<std::size_t>(EVP_CIPHER_CTX_get_key_length(context)) != key.size()
            && EVP_CIPHER_CTX_set_key_length(context, static_cast<int>(key.size())) != 1)
            return nullptr;
        if (EVP_DecryptInit_ex(context, nullptr, nullptr, key.data(), nullptr) != 1)
            return nullptr;
        // Setting the key puts the Magma and Kuznyechik CTR-ACPKM ciphers back to their default
        // section size, while their encryption for CMS re-keys every 256 KiB as the parameters
        // imply: the parameters are applied once more, after the key, as the encrypting side does.
        if (resetsSectionSize(EVP_CIPHER_get_nid(cipher)) && EVP_CIPHER_asn1_to_param(context, identifier->parameter) <= 0)
            return nullptr;
        return decryptor;
    }

    std::optional<std::size_t> update(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) override
    {
        int length = 0;
        if (EVP_DecryptUpdate(context_.get(), out.data(), &length, in.data(), static_cast<int>(in.size())) != 1)
            return std::nullopt;
        return static_cast<std::size_t>(length);
    }
    std::optional<std::size_t> final(std::span<std::uint8_t> out, std::span<const std::uint8_t> unprotectedAttributes) override
    {
        if ((EVP_CIPHER_get_flags(EVP_CIPHER_CTX_get0_cipher(context_.get())) & EVP_CIPH_FLAG_CIPHER_WITH_MAC) != 0) {
            // The cipher finds the content's MAC among the attributes and checks it when it ends.
            // The engine keeps an object identifier it makes for that on every call.
            AttributesPtr attributes = parseAttributes(unprotectedAttributes);
            const IgnoredLeaks engineKeepsAnObject;
            if (EVP_CIPHER_CTX_ctrl(context_.get(), EVP_CTRL_PROCESS_UNPROTECTED, 0, attributes.get()) <= 0)
                return std::nullopt;
        }
        int length = 0;
        if (EVP_DecryptFinal_ex(context_.get(), out.data(), &length) != 1)
            return std::nullopt;
        return static_cast<std::size_t>(length);
    }

private:
    std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> context_{EVP_CIPHER_CTX_new()};
};

// What the message's content-encryption algorithm says, checked before any key is unwrapped.
// GOST 28147-89 parameters must be exactly what the algorithm defines:
// SEQUENCE { OID, SEQUENCE { OCTET STRING (8 bytes), OBJECT IDENTIFIER } }.
struct ContentCipher {
    const gost::CipherParameters* parameters = nullptr;  // nothing: another cipher, left to OpenSSL
    gost::Iv iv{};
};

std::optional<ContentCipher> contentCipher(std::span<const std::uint8_t> algorithm, ErrorCode& code)
{
    MemorySource source(algorithm);
    BerReader reader(source, 256);
    Bytes identifier;
    code = error::asn1BadTag;
    if (!reader.enter(0x30) || !reader.readElement(identifier, 64) || identifier[0] != 0x06)
        return std::nullopt;
    if (dottedOid(identifier) != gost28147Oid)
        return ContentCipher{};
    Bytes iv;
    Bytes set;
    if (!reader.enter(0x30) || reader.peekTag() != 0x04 || !reader.beginString(0x04))
        return std::nullopt;
    for (;;) {
        const auto piece = reader.stringPiece(64);
        if (!piece || iv.size() + piece->size() > 8)
            return std::nullopt;
        if (piece->empty())
            break;
        iv.insert(iv.end(), piece->begin(), piece->end());
    }
    if (iv.size() != 8 || !reader.readElement(set, 64) || !reader.leave() || !reader.leave() || set[0] != 0x06)
        return std::nullopt;
    ContentCipher cipher;
    std::copy(iv.begin(), iv.end(), cipher.iv.begin());
    const std::string setOid = dottedOid(set);
    if (setOid.empty())
        return std::nullopt;
    cipher.parameters = gost::cipherParametersByOid(setOid);
    if (cipher.parameters == nullptr) {
        code = error::noDecryptCertificate;
        return std::nullopt;
    }
    return cipher;
}

// Kuznyechik or Magma CTR-ACPKM, with or without OMAC, by our own implementation, with the sections
// the engine's CMS encrypts with. The MAC is the value of the contentMacAttributeOid unprotected
// attribute: the content's OMAC, encrypted by the keystream that follows the content.
template <typename Cipher> class CtrAcpkmDecryptor final : public ContentDecryptor {
public:
    static constexpr std::size_t ivSize = gost::CtrAcpkm<Cipher>::ivSize;

    // The UKM is the IV and the KDF seed; nothing when it is not, or the key is not one.
    static std::unique_ptr<ContentDecryptor> open(std::span<const std::uint8_t> ukm, bool withMac,
                                                  std::span<const std::uint8_t> key)
    {
        if (ukm.size() != ivSize + gost::kdfSeedSize || key.size() != gost::Key().size())
            return nullptr;
        // Without a MAC the content key is the encryption key.
        gost::CtrAcpkmOmacKeys keys;
        std::copy(key.begin(), key.end(), keys.encryption.begin());
        if (withMac)
            gost::deriveCtrAcpkmOmacKeys(keys.encryption, ukm.subspan<ivSize, gost::kdfSeedSize>(), keys);
        return std::make_unique<CtrAcpkmDecryptor>(keys, ukm.first<ivSize>(), withMac);
    }

    CtrAcpkmDecryptor(const gost::CtrAcpkmOmacKeys& keys, std::span<const std::uint8_t, ivSize> iv, bool withMac)
        : ctr_(keys.encryption, iv, gost::contentSectionSize<Cipher>), omac_(keys.mac), withMac_(withMac)
    {
    }

    std::optional<std::size_t> update(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) override
    {
        const auto plain = out.first(in.size());
        ctr_.apply(in, plain);
        if (withMac_)
            omac_.update(plain);
        return in.size();
    }

    std::optional<std::size_t> final(std::span<std::uint8_t>, std::span<const std::uint8_t> unprotectedAttributes) override
    {
        if (!withMac_)
            return 0;
        // Exactly one such attribute, with one OCTET STRING of a block.
        const AttributesPtr attributes = parseAttributes(unprotectedAttributes);
        const std::unique_ptr<ASN1_OBJECT, OpenSslFree<ASN1_OBJECT_free>> macType(OBJ_txt2obj(contentMacAttributeOid, 1));
        const int index = attributes && macType ? X509at_get_attr_by_OBJ(attributes.get(), macType.get(), -1) : -1;
        if (index < 0 || X509at_get_attr_by_OBJ(attributes.get(), macType.get(), index) >= 0)
            return std::nullopt;
        X509_ATTRIBUTE* attribute = X509at_get_attr(attributes.get(), index);
        const ASN1_TYPE* value = X509_ATTRIBUTE_count(attribute) == 1 ? X509_ATTRIBUTE_get0_type(attribute, 0) : nullptr;
        if (value == nullptr || value->type != V_ASN1_OCTET_STRING
            || static_cast<std::size_t>(ASN1_STRING_length(value->value.octet_string)) != Cipher::blockSize)
            return std::nullopt;
        typename Cipher::Block carried;
        ctr_.apply(std::span<const std::uint8_t>(ASN1_STRING_get0_data(value->value.octet_string), Cipher::blockSize),
                   carried);
        typename Cipher::Block expected = omac_.final();
        const bool matches = CRYPTO_memcmp(expected.data(), carried.data(), Cipher::blockSize) == 0;
        OPENSSL_cleanse(expected.data(), expected.size());
        OPENSSL_cleanse(carried.data(), carried.size());
        if (!matches)
            return std::nullopt;
        return 0;
    }

private:
    gost::CtrAcpkm<Cipher> ctr_;
    gost::Omac<Cipher> omac_;
    bool withMac_;
};

// Our own decryptor for Kuznyechik or Magma CTR-ACPKM(-OMAC) content whose parameters are
// SEQUENCE { ukm OCTET STRING }; nothing for another cipher or other parameters.
std::unique_ptr<ContentDecryptor> ownCtrAcpkmDecryptor(std::span<const std::uint8_t> algorithm,
                                                       std::span<const std::uint8_t> key)
{
    MemorySource source(algorithm);
    BerReader reader(source, 256);
    Bytes identifier;
    if (!reader.enter(0x30) || !reader.readElement(identifier, 64) || identifier[0] != 0x06 || !reader.enter(0x30)
        || reader.peekTag() != 0x04 || !reader.beginString(0x04))
        return nullptr;
    Bytes ukm;
    for (;;) {
        const auto piece = reader.stringPiece(64);
        if (!piece || ukm.size() + piece->size() > 64)
            return nullptr;
        if (piece->empty())
            break;
        ukm.insert(ukm.end(), piece->begin(), piece->end());
    }
    if (!reader.leave() || !reader.leave())
        return nullptr;
    const std::string oid = dottedOid(identifier);
    if (oid == kuznyechikCtrAcpkmOid || oid == kuznyechikCtrAcpkmOmacOid)
        return CtrAcpkmDecryptor<gost::Kuznyechik>::open(ukm, oid == kuznyechikCtrAcpkmOmacOid, key);
    if (oid == magmaCtrAcpkmOid || oid == magmaCtrAcpkmOmacOid)
        return CtrAcpkmDecryptor<gost::Magma>::open(ukm, oid == magmaCtrAcpkmOmacOid, key);
    return nullptr;
}

std::unique_ptr<ContentDecryptor> openDecryptor(const ContentCipher& cipher, std::span<const std::uint8_t> algorithm,
                                                std::span<const std::uint8_t> key)
{
    if (cipher.parameters == nullptr) {
        if (auto own = ownCtrAcpkmDecryptor(algorithm, key))
            return own;
        return OpenSslDecryptor::open(algorithm, key);
    }
    if (key.size() != gost::Key().size())
        return nullptr;
    gost::Key gostKey;
    std::copy(key.begin(), key.end(), gostKey.begin());
    auto decryptor = std::make_unique<GostDecryptor>(*cipher.parameters, gostKey, cipher.iv);
    OPENSSL_cleanse(gostKey.data(), gostKey.size());
    return decryptor;
}

// Places `reader`, at the start of the raw RecipientInfos, before the recipient info at `index`.
bool enterRecipientInfos(BerReader& reader, int index)
{
    if (!reader.enter(0x31))
        return false;
    for (int i = 0; i < index; ++i) {
        if (!reader.skipElement())
            return false;
    }
    return true;
}

// The encryptedKey of the recipient info at `index` of the raw RecipientInfos.
std::optional<Bytes> encryptedKeyAt(std::span<const std::uint8_t> recipientInfos, int index)
{
    MemorySource source(recipientInfos);
    BerReader reader(source, 4096);
    if (!enterRecipientInfos(reader, index))
        return std::nullopt;
    // KeyTransRecipientInfo { version, rid, keyEncryptionAlgorithm, encryptedKey }
    if (!reader.enter(0x30) || !reader.skipElement() || !reader.skipElement() || !reader.skipElement()
        || !reader.beginString(0x04))
        return std::nullopt;
    Bytes key;
    for (;;) {
        const auto piece = reader.stringPiece(4096);
        if (!piece || key.size() + piece->size() > 65536)
            return std::nullopt;
        if (piece->empty())
            return key;
        key.insert(key.end(), piece->begin(), piece->end());
    }
}

// The content of the next element, an OCTET STRING of at most `limit` bytes.
std::optional<Bytes> octetsOf(BerReader& reader, std::size_t limit)
{
    if (!reader.beginString(0x04))
        return std::nullopt;
    Bytes octets;
    for (;;) {
        const auto piece = reader.stringPiece(4096);
        if (!piece || octets.size() + piece->size() > limit)
            return std::nullopt;
        if (piece->empty())
            return octets;
        octets.insert(octets.end(), piece->begin(), piece->end());
    }
}

// What the key agreement entry at `index` of the raw RecipientInfos holds for its recipient at
// `keyIndex`: KeyAgreeRecipientInfo { version, [0] originator, [1] ukm OPTIONAL,
// keyEncryptionAlgorithm, recipientEncryptedKeys SEQUENCE OF { rid, encryptedKey } }. The
// originator is kept as its encoding, [0] { issuerAndSerialNumber | [0] subjectKeyIdentifier |
// [1] originatorKey }.
struct RawAgreement {
    Bytes originator;
    AgreedKey agreed;
};

std::optional<RawAgreement> agreementAt(std::span<const std::uint8_t> recipientInfos, int index, int keyIndex)
{
    MemorySource source(recipientInfos);
    BerReader reader(source, 4096);
    if (!enterRecipientInfos(reader, index))
        return std::nullopt;
    RawAgreement raw;
    if (!reader.enter(0xA1) || !reader.skipElement() || !reader.enter(0xA0)
        || !reader.readElement(raw.originator, 65536) || !reader.leave())
        return std::nullopt;
    if (reader.peekTag() == 0xA1) {
        auto ukm = reader.enter(0xA1) ? octetsOf(reader, 4096) : std::nullopt;
        if (!ukm || !reader.leave())
            return std::nullopt;
        raw.agreed.ukm = std::move(*ukm);
    }
    if (!reader.readElement(raw.agreed.keyEncryptionAlgorithm, 4096) || !reader.enter(0x30))
        return std::nullopt;
    for (int i = 0; i < keyIndex; ++i) {
        if (!reader.skipElement())
            return std::nullopt;
    }
    auto encryptedKey = reader.enter(0x30) && reader.skipElement() ? octetsOf(reader, 65536) : std::nullopt;
    if (!encryptedKey)
        return std::nullopt;
    raw.agreed.encryptedKey = std::move(*encryptedKey);
    return raw;
}

// The originator's public key as a SubjectPublicKeyInfo: the one the entry carries, or that of
// the certificate it names among those the message carries. Empty when neither is there.
Bytes originatorKeyOf(const RawAgreement& raw, CMS_ContentInfo* envelope, CMS_RecipientInfo* info)
{
    if (raw.originator.size() > 1 && raw.originator[0] == 0xA1) {
        // OriginatorPublicKey has the fields of a SubjectPublicKeyInfo under an implicit tag.
        Bytes key = raw.originator;
        key[0] = 0x30;
        return key;
    }
    std::unique_ptr<STACK_OF(X509), CertificatesFree> certificates(CMS_get1_certs(envelope));
    for (int i = 0; certificates && i < sk_X509_num(certificates.get()); ++i) {
        X509* certificate = sk_X509_value(certificates.get(), i);
        if (CMS_RecipientInfo_kari_orig_id_cmp(info, certificate) == 0)
            return derOf(X509_get_X509_PUBKEY(certificate), i2d_X509_PUBKEY);
    }
    return {};
}

class EnvelopeContent final : public DecryptStream {
public:
    EnvelopeContent(std::unique_ptr<BerReader> reader, std::unique_ptr<ContentDecryptor> decryptor,
                    EnvelopeOutline* outline)
        : reader_(std::move(reader)), decryptor_(std::move(decryptor)), outline_(outline)
    {
    }

    std::optional<std::size_t> read(std::span<std::uint8_t> buffer) override
    {
        if (failed_) {
            setLastError(failureCode_);
            return std::nullopt;
        }
        if (ended_)
            return 0;
        if (buffer.size() <= 2 * ContentDecryptor::slack)
            return failure(error::insufficientBuffer);
        for (;;) {
            const auto piece = reader_->stringPiece(buffer.size() - ContentDecryptor::slack);
            if (!piece)
                return failure();
            if (piece->empty()) {
                ended_ = true;
                if (outline_ != nullptr)
                    outline_->contentRead = true;
                Bytes unprotectedAttributes;
                PartReader parts(*reader_);
                if (!readTrailer(parts, unprotectedAttributes))
                    return failure(parts.exceeded() ? error::badData : error::asn1BadTag);
                // A content MAC that does not match: the content or the key is not what was sent.
                const auto last = decryptor_->final(buffer, unprotectedAttributes);
                if (!last)
                    return failure(error::badData);
                return *last;
            }
            if (outline_ != nullptr)
                outline_->encryptedSize += piece->size();
            const auto count = decryptor_->update(*piece, buffer);
            if (!count)
                return failure(error::noDecryptCertificate);
            if (*count > 0)
                return *count;
        }
    }

    bool readFailed() const override { return reader_->failure() == BerReader::Failure::source; }

    bool drain() override
    {
        platform::ScratchBuffer buffer(std::size_t{1} << 20);
        for (;;) {
            const auto count = read(buffer.span());
            if (!count)
                return false;
            if (*count == 0)
                return true;
        }
    }

private:
    // What follows the encrypted content: the end of EncryptedContentInfo, the unprotected
    // attributes if any, and the ends of EnvelopedData and ContentInfo.
    bool readTrailer(PartReader& parts, Bytes& unprotectedAttributes)
    {
        if (!reader_->leave())
            return false;
        if (reader_->peekTag() == 0xA1 && !parts.read(PartReader::Part::unprotectedAttributes, unprotectedAttributes))
            return false;
        return reader_->leave() && reader_->leave() && reader_->leave();
    }

    std::nullopt_t failure(ErrorCode code = error::asn1BadTag)
    {
        failed_ = true;
        failureCode_ = readFailed() ? error::readFault : code;
        setLastError(failureCode_);
        return std::nullopt;
    }

    std::unique_ptr<BerReader> reader_;
    std::unique_ptr<ContentDecryptor> decryptor_;
    EnvelopeOutline* outline_;
    bool ended_ = false;
    bool failed_ = false;
    ErrorCode failureCode_ = error::success;
};

OpenedEnvelope failed(const BerReader& reader, ErrorCode code)
{
    OpenedEnvelope result;
    result.readFailed = reader.failure() == BerReader::Failure::source;
    ERR_clear_error();
    setLastError(result.readFailed ? error::readFault : code);
    return result;
}

// Reads the rest of a message that will not be decrypted, so that a damaged one is reported as
// such rather than as one for somebody else.
bool restIsWellFormed(BerReader& reader, EnvelopeOutline* outline)
{
    if (reader.peekTag() == 0x80 || reader.peekTag() == 0xA0) {
        if (!reader.beginString(0x80))
            return false;
        for (;;) {
            const auto piece = reader.stringPiece(std::size_t{1} << 20);
            if (!piece)
                return false;
            if (piece->empty())
                break;
            if (outline != nullptr)
                outline->encryptedSize += piece->size();
        }
        if (outline != nullptr)
            outline->contentRead = true;
    }
    if (!reader.leave())
        return false;
    if (reader.peekTag() == 0xA1 && !reader.skipElement())
        return false;
    return reader.leave() && reader.leave() && reader.leave();
}

// Each recipient each entry names: one for key transport, any number for key agreement, none for
// an entry of another kind.
std::vector<std::vector<RecipientIdentifier>> recipientsNamed(STACK_OF(CMS_RecipientInfo) * infos)
{
    std::vector<std::vector<RecipientIdentifier>> named(static_cast<std::size_t>(sk_CMS_RecipientInfo_num(infos)));
    for (int i = 0; i < sk_CMS_RecipientInfo_num(infos); ++i) {
        CMS_RecipientInfo* info = sk_CMS_RecipientInfo_value(infos, i);
        std::vector<RecipientIdentifier>& entry = named[static_cast<std::size_t>(i)];
        if (CMS_RecipientInfo_type(info) == CMS_RECIPINFO_TRANS) {
            ASN1_OCTET_STRING* keyId = nullptr;
            X509_NAME* issuer = nullptr;
            ASN1_INTEGER* serial = nullptr;
            if (CMS_RecipientInfo_ktri_get0_signer_id(info, &keyId, &issuer, &serial) == 1
                && (issuer != nullptr || keyId != nullptr))
                entry.push_back({issuer, serial, keyId});
        } else if (CMS_RecipientInfo_type(info) == CMS_RECIPINFO_AGREE) {
            STACK_OF(CMS_RecipientEncryptedKey)* keys = CMS_RecipientInfo_kari_get0_reks(info);
            for (int k = 0; k < sk_CMS_RecipientEncryptedKey_num(keys); ++k) {
                ASN1_OCTET_STRING* keyId = nullptr;
                X509_NAME* issuer = nullptr;
                ASN1_INTEGER* serial = nullptr;
                if (CMS_RecipientEncryptedKey_get0_id(sk_CMS_RecipientEncryptedKey_value(keys, k), &keyId, nullptr,
                                                      nullptr, &issuer, &serial)
                    == 1)
                    entry.push_back({issuer, serial, keyId});
                else
                    entry.push_back({});
            }
        }
    }
    return named;
}

// The recipients and the content cipher, as the outline tells them.
void outlineRecipients(STACK_OF(CMS_RecipientInfo) * infos, const std::vector<std::vector<RecipientIdentifier>>& named,
                       std::span<const std::uint8_t> algorithm, EnvelopeOutline& outline)
{
    for (int i = 0; i < sk_CMS_RecipientInfo_num(infos); ++i) {
        const int type = CMS_RecipientInfo_type(sk_CMS_RecipientInfo_value(infos, i));
        const RecipientKind kind = type == CMS_RECIPINFO_TRANS ? RecipientKind::keyTransport
                                   : type == CMS_RECIPINFO_AGREE ? RecipientKind::keyAgreement
                                                                 : RecipientKind::other;
        const std::vector<RecipientIdentifier>& entry = named[static_cast<std::size_t>(i)];
        if (entry.empty())
            outline.recipients.push_back({kind, {}});
        for (const RecipientIdentifier& recipient : entry)
            outline.recipients.push_back({kind, identifierOf(recipient.issuer, recipient.serial, recipient.keyId)});
    }
    MemorySource source(algorithm);
    BerReader reader(source, 256);
    Bytes identifier;
    if (reader.enter(0x30) && reader.readElement(identifier, 64))
        outline.contentCipher = dottedOid(identifier);
}

ErrorCode unwrapTransported(std::span<const std::uint8_t> recipients, int index, CMS_RecipientInfo* info,
                            EVP_PKEY* privateKey, SecretBytes& key)
{
    const auto encryptedKey = encryptedKeyAt(recipients, index);
    if (!encryptedKey)
        return error::asn1BadTag;
    X509_ALGOR* keyEncryption = nullptr;
    CMS_RecipientInfo_ktri_get0_algs(info, nullptr, nullptr, &keyEncryption);
    return unwrapTransportedKey(privateKey, keyEncryption, *encryptedKey, key);
}

// A key agreement entry needs the originator's public key: one it names by its certificate that
// the message does not carry leaves nothing to agree with.
ErrorCode unwrapAgreed(std::span<const std::uint8_t> recipients, int index, int keyIndex, CMS_ContentInfo* envelope,
                       CMS_RecipientInfo* info, EVP_PKEY* privateKey, SecretBytes& key)
{
    auto raw = agreementAt(recipients, index, keyIndex);
    if (!raw)
        return error::asn1BadTag;
    raw->agreed.originatorKey = originatorKeyOf(*raw, envelope, info);
    if (raw->agreed.originatorKey.empty())
        return error::noDecryptCertificate;
    return unwrapAgreedKey(privateKey, raw->agreed, key);
}

}  // namespace

OpenedEnvelope openEnvelope(ByteSource& message, const RecipientLookup& lookup, EnvelopeOutline* outline)
{
    auto reader = std::make_unique<BerReader>(message);
    if (reader->atEnd())
        return failed(*reader, reader->failure() == BerReader::Failure::none ? error::asn1EndOfData : error::asn1BadTag);

    Bytes type;
    if (!reader->enter(0x30) || reader->peekTag() != 0x06 || !reader->readElement(type, 256))
        return failed(*reader, error::asn1BadTag);
    if (dottedOid(type) != envelopedDataOid)
        return failed(*reader, error::invalidMessageType);

    // EnvelopedData { version, [0] originatorInfo OPTIONAL, recipientInfos, encryptedContentInfo
    // { contentType, contentEncryptionAlgorithm, [0] encryptedContent OPTIONAL }, [1] unprotectedAttrs OPTIONAL }
    Bytes version;
    Bytes originator;
    Bytes recipients;
    Bytes contentType;
    Bytes algorithm;
    // The parts before the content are held whole; one beyond its bound ends the reading as bad data.
    PartReader parts(*reader);
    const auto partFailure = [&] { return failed(*reader, parts.exceeded() ? error::badData : error::asn1BadTag); };
    if (!reader->enter(0xA0) || !reader->enter(0x30) || !reader->readElement(version, 256))
        return failed(*reader, error::asn1BadTag);
    if (reader->peekTag() == 0xA0 && !parts.read(PartReader::Part::originatorInfo, originator))
        return partFailure();
    if (!parts.read(PartReader::Part::recipients, recipients))
        return partFailure();
    if (!reader->enter(0x30) || !reader->readElement(contentType, 4096) || !reader->readElement(algorithm, 65536))
        return failed(*reader, error::asn1BadTag);

    CmsContentInfoPtr envelope = parseSynthetic(envelopedDataOid, {version, originator, recipients}, {contentType, algorithm}, {});
    if (!envelope)
        return failed(*reader, lastError());

    STACK_OF(CMS_RecipientInfo)* infos = CMS_get0_RecipientInfos(envelope.get());
    const std::vector<std::vector<RecipientIdentifier>> namedByEntry = recipientsNamed(infos);
    if (outline != nullptr)
        outlineRecipients(infos, namedByEntry, algorithm, *outline);

    // The content cipher's parameters are checked before any key is reached for and its password asked.
    ErrorCode cipherError = error::success;
    const auto cipher = contentCipher(algorithm, cipherError);
    if (!cipher)
        return failed(*reader, cipherError);
    if (outline != nullptr && cipher->parameters != nullptr)
        outline->parameterSet = cipher->parameters->oid;

    for (int i = 0; i < sk_CMS_RecipientInfo_num(infos); ++i) {
        CMS_RecipientInfo* info = sk_CMS_RecipientInfo_value(infos, i);
        const std::vector<RecipientIdentifier>& named = namedByEntry[static_cast<std::size_t>(i)];
        for (std::size_t k = 0; k < named.size(); ++k) {
            if (named[k].issuer == nullptr && named[k].keyId == nullptr)
                continue;
            const RecipientMatch match = lookup(named[k]);
            if (match.stop)
                return failed(*reader, lastError());
            const std::optional<RecipientKey>& recipientKey = match.key;
            if (!recipientKey)
                continue;

            SecretBytes key;
            const auto unwrapWith = [&](EVP_PKEY* privateKey) {
                return CMS_RecipientInfo_type(info) == CMS_RECIPINFO_TRANS
                    ? unwrapTransported(recipients, i, info, privateKey, key)
                    : unwrapAgreed(recipients, i, static_cast<int>(k), envelope.get(), info, privateKey, key);
            };
            const ErrorCode unwrapError = unwrapWith(recipientKey->key.get());
            // Several certificates of the stores may carry the name the entry gives: the key's MAC
            // tells which one it was made for, so each of their keys is tried before giving up,
            // until the lookup has no other key to give.
            bool unwrapped = unwrapError == error::success;
            std::vector<RecipientMatch> tried;
            for (RecipientMatch other; !unwrapped; tried.push_back(std::move(other))) {
                other = lookup(named[k]);
                if (other.stop)
                    return failed(*reader, lastError());
                const auto triedBefore = [&](const RecipientMatch& earlier) {
                    return EVP_PKEY_eq(earlier.key->key.get(), other.key->key.get()) == 1;
                };
                if (!other.key || EVP_PKEY_eq(recipientKey->key.get(), other.key->key.get()) == 1
                    || std::any_of(tried.begin(), tried.end(), triedBefore))
                    return failed(*reader, unwrapError);
                unwrapped = unwrapWith(other.key->key.get()) == error::success;
            }
            std::unique_ptr<ContentDecryptor> decryptor = openDecryptor(*cipher, algorithm, key.bytes());
            if (!decryptor)
                return failed(*reader, error::noDecryptCertificate);
            const std::uint8_t next = reader->peekTag().value_or(0);
            if (next != 0x80 && next != 0xA0) {
                // No encrypted content: nothing to decrypt in a well-formed message; a cut one is damaged.
                return failed(*reader, restIsWellFormed(*reader, outline) ? error::noDecryptCertificate : error::asn1BadTag);
            }
            if (!reader->beginString(0x80))
                return failed(*reader, error::asn1BadTag);
            OpenedEnvelope opened;
            opened.content = std::make_unique<EnvelopeContent>(std::move(reader), std::move(decryptor), outline);
            // RFC 5652's nested form: the type says the content is a SignedData, without a ContentInfo
            // around it. Any other type is taken to hold a ContentInfo, as ours does (type data).
            if (dottedOid(contentType) == signedDataOid)
                opened.content = std::make_unique<FramedSignedData>(std::move(opened.content));
            return opened;
        }
    }
    if (!restIsWellFormed(*reader, outline))
        return failed(*reader, error::asn1BadTag);
    return failed(*reader, error::noDecryptCertificate);
}

}  // namespace korvelin::platform::cms
