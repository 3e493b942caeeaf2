// The engine interface is deprecated in OpenSSL 3 but is the only way the GOST engine offers its ciphers.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "platform/cms/EnvelopeReader.h"

#include "platform/cms/BerReader.h"
#include "platform/cms/DerWriter.h"
#include "platform/cms/SyntheticMessage.h"
#include "platform/gost/Gost28147.h"
#include "platform/system/SystemError.h"

#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/objects.h>

#include <algorithm>

namespace korvelin::platform::cms {

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr char envelopedDataOid[] = "1.2.840.113549.1.7.3";
constexpr char gost28147Oid[] = "1.2.643.2.2.21";
constexpr std::size_t largestHeaderElement = std::size_t{64} << 20;

std::string dottedOid(std::span<const std::uint8_t> element)
{
    const unsigned char* cursor = element.data();
    std::unique_ptr<ASN1_OBJECT, OpenSslFree<ASN1_OBJECT_free>> object(
        d2i_ASN1_OBJECT(nullptr, &cursor, static_cast<long>(element.size())));
    char text[128];
    const int length = object ? OBJ_obj2txt(text, sizeof text, object.get(), 1) : 0;
    ERR_clear_error();
    return length > 0 && static_cast<std::size_t>(length) < sizeof text ? std::string(text) : std::string();
}

// The content encryption the message names: GOST 28147-89 with an 8-byte IV and a parameter set.
struct ContentCipher {
    const gost::CipherParameters* parameters = nullptr;
    gost::Iv iv{};
};

// The algorithm identifier's parameters must be exactly what the algorithm defines:
// SEQUENCE { OID, SEQUENCE { OCTET STRING (8 bytes), OBJECT IDENTIFIER } }.
std::optional<ContentCipher> contentCipher(std::span<const std::uint8_t> algorithm, ErrorCode& code)
{
    MemorySource source(algorithm);
    BerReader reader(source, 256);
    Bytes identifier;
    code = error::asn1BadTag;
    if (!reader.enter(0x30) || !reader.readElement(identifier, 64) || identifier[0] != 0x06)
        return std::nullopt;
    if (dottedOid(identifier) != gost28147Oid) {
        code = error::unknownAlgorithm;
        return std::nullopt;
    }
    Bytes iv;
    Bytes set;
    if (!reader.enter(0x30) || !reader.readElement(iv, 64) || !reader.readElement(set, 64) || !reader.leave()
        || !reader.leave() || iv.size() != 10 || iv[0] != 0x04 || iv[1] != 8 || set[0] != 0x06)
        return std::nullopt;
    ContentCipher cipher;
    std::copy(iv.begin() + 2, iv.end(), cipher.iv.begin());
    cipher.parameters = gost::cipherParametersByOid(dottedOid(set));
    if (cipher.parameters == nullptr) {
        code = error::noDecryptCertificate;
        return std::nullopt;
    }
    return cipher;
}

// The encryptedKey of the recipient info at `index` of the raw RecipientInfos.
std::optional<Bytes> encryptedKeyAt(std::span<const std::uint8_t> recipientInfos, int index)
{
    MemorySource source(recipientInfos);
    BerReader reader(source, 4096);
    if (!reader.enter(0x31))
        return std::nullopt;
    for (int i = 0; i < index; ++i) {
        if (!reader.skipElement())
            return std::nullopt;
    }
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

// The content-encryption key, unwrapped by the engine with the recipient's private key.
std::optional<gost::Key> unwrapKey(EVP_PKEY* privateKey, std::span<const std::uint8_t> encryptedKey)
{
    EvpPkeyCtxPtr context(EVP_PKEY_CTX_new(privateKey, nullptr));
    std::size_t length = 0;
    if (!context || EVP_PKEY_decrypt_init(context.get()) <= 0
        || EVP_PKEY_decrypt(context.get(), nullptr, &length, encryptedKey.data(), encryptedKey.size()) <= 0)
        return std::nullopt;
    Bytes unwrapped(std::max<std::size_t>(length, 32));
    if (EVP_PKEY_decrypt(context.get(), unwrapped.data(), &length, encryptedKey.data(), encryptedKey.size()) <= 0
        || length != 32) {
        OPENSSL_cleanse(unwrapped.data(), unwrapped.size());
        return std::nullopt;
    }
    gost::Key key;
    std::copy_n(unwrapped.begin(), key.size(), key.begin());
    OPENSSL_cleanse(unwrapped.data(), unwrapped.size());
    return key;
}

class EnvelopeContent final : public DecryptStream {
public:
    EnvelopeContent(std::unique_ptr<BerReader> reader, const ContentCipher& cipher, const gost::Key& key)
        : reader_(std::move(reader)), cipher_(*cipher.parameters, key, cipher.iv)
    {
    }

    std::optional<std::size_t> read(std::span<std::uint8_t> buffer) override
    {
        if (failed_) {
            setLastError(failureCode_);
            return std::nullopt;
        }
        if (ended_ || buffer.empty())
            return 0;
        const auto piece = reader_->stringPiece(buffer.size());
        if (!piece)
            return failure();
        if (piece->empty()) {
            ended_ = true;
            if (!readTrailer())
                return failure();
            return 0;
        }
        cipher_.decrypt(*piece, buffer.first(piece->size()));
        return piece->size();
    }

    bool readFailed() const override { return reader_->failure() == BerReader::Failure::source; }

    bool drain() override
    {
        std::vector<std::uint8_t> buffer(std::size_t{1} << 20);
        for (;;) {
            const auto count = read(buffer);
            if (!count)
                return false;
            if (*count == 0)
                return true;
        }
    }

private:
    // What follows the encrypted content: the end of EncryptedContentInfo, the unprotected
    // attributes if any, and the ends of EnvelopedData and ContentInfo.
    bool readTrailer()
    {
        if (!reader_->leave())
            return false;
        if (reader_->peekTag() == 0xA1 && !reader_->skipElement())
            return false;
        return reader_->leave() && reader_->leave() && reader_->leave();
    }

    std::nullopt_t failure()
    {
        failed_ = true;
        failureCode_ = readFailed() ? error::readFault : error::asn1BadTag;
        setLastError(failureCode_);
        return std::nullopt;
    }

    std::unique_ptr<BerReader> reader_;
    gost::CfbDecryptor cipher_;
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
bool restIsWellFormed(BerReader& reader)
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
        }
    }
    if (!reader.leave())
        return false;
    if (reader.peekTag() == 0xA1 && !reader.skipElement())
        return false;
    return reader.leave() && reader.leave() && reader.leave();
}

}  // namespace

OpenedEnvelope openEnvelope(ByteSource& message, const RecipientLookup& lookup)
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
    if (!reader->enter(0xA0) || !reader->enter(0x30) || !reader->readElement(version, 256))
        return failed(*reader, error::asn1BadTag);
    if (reader->peekTag() == 0xA0 && !reader->readElement(originator, largestHeaderElement))
        return failed(*reader, error::asn1BadTag);
    if (!reader->readElement(recipients, largestHeaderElement) || !reader->enter(0x30)
        || !reader->readElement(contentType, 4096) || !reader->readElement(algorithm, 65536))
        return failed(*reader, error::asn1BadTag);

    CmsContentInfoPtr envelope = parseSynthetic(envelopedDataOid, {version, originator, recipients}, {contentType, algorithm}, {});
    if (!envelope)
        return failed(*reader, lastError());

    STACK_OF(CMS_RecipientInfo)* infos = CMS_get0_RecipientInfos(envelope.get());
    for (int i = 0; i < sk_CMS_RecipientInfo_num(infos); ++i) {
        CMS_RecipientInfo* info = sk_CMS_RecipientInfo_value(infos, i);
        if (CMS_RecipientInfo_type(info) != CMS_RECIPINFO_TRANS)
            continue;
        ASN1_OCTET_STRING* keyId = nullptr;
        X509_NAME* issuer = nullptr;
        ASN1_INTEGER* serial = nullptr;
        if (CMS_RecipientInfo_ktri_get0_signer_id(info, &keyId, &issuer, &serial) != 1 || issuer == nullptr)
            continue;
        const auto recipientKey = lookup(issuer, serial);
        if (!recipientKey)
            continue;

        ErrorCode cipherError = error::success;
        const auto cipher = contentCipher(algorithm, cipherError);
        if (!cipher)
            return failed(*reader, cipherError);
        const auto encryptedKey = encryptedKeyAt(recipients, i);
        auto key = encryptedKey ? unwrapKey(recipientKey->key.get(), *encryptedKey) : std::nullopt;
        if (!key)
            return failed(*reader, error::noDecryptCertificate);
        const std::uint8_t next = reader->peekTag().value_or(0);
        if ((next != 0x80 && next != 0xA0) || !reader->beginString(0x80)) {
            OPENSSL_cleanse(key->data(), key->size());
            return failed(*reader, reader->failure() == BerReader::Failure::none ? error::noDecryptCertificate
                                                                                  : error::asn1BadTag);
        }
        OpenedEnvelope opened;
        opened.content = std::make_unique<EnvelopeContent>(std::move(reader), *cipher, *key);
        OPENSSL_cleanse(key->data(), key->size());
        return opened;
    }
    if (!restIsWellFormed(*reader))
        return failed(*reader, error::asn1BadTag);
    return failed(*reader, error::noDecryptCertificate);
}

}  // namespace korvelin::platform::cms
