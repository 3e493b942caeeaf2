#include "platform/crypto/CmsMessages.h"

#include "platform/crypto/OpenSslPointers.h"
#include "platform/system/SystemError.h"

#include <openssl/asn1.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/objects.h>

#include <climits>

namespace korvelin::platform::cms {

namespace {

// Sets the last error from what OpenSSL reported, or `fallback` when the reason is not one we name.
void failWith(ErrorCode fallback)
{
    ErrorCode code = fallback;
    const unsigned long reported = ERR_peek_last_error();
    const int library = ERR_GET_LIB(reported);
    const int reason = ERR_GET_REASON(reported);
    if (library == ERR_LIB_ASN1)
        code = (reason == ASN1_R_TOO_LONG || reason == ASN1_R_HEADER_TOO_LONG) ? error::asn1EndOfData
                                                                               : error::asn1BadTag;
    else if (library == ERR_LIB_CMS && reason == CMS_R_NO_MATCHING_RECIPIENT)
        code = error::noDecryptCertificate;
    ERR_clear_error();
    setLastError(code);
}

std::optional<Bytes> encode(CMS_ContentInfo* message)
{
    const int length = i2d_CMS_ContentInfo(message, nullptr);
    if (length <= 0) {
        failWith(error::badEncode);
        return std::nullopt;
    }
    Bytes der(static_cast<std::size_t>(length));
    unsigned char* cursor = der.data();
    i2d_CMS_ContentInfo(message, &cursor);
    return der;
}

BioPtr memoryBio(std::span<const std::uint8_t> data)
{
    // An empty content still needs a buffer address: OpenSSL refuses a null one.
    static const std::uint8_t nothing = 0;
    const void* start = data.empty() ? &nothing : data.data();
    return BioPtr(BIO_new_mem_buf(start, static_cast<int>(data.size())));
}

Bytes drain(BIO* source)
{
    Bytes content;
    std::uint8_t chunk[1 << 16];
    for (;;) {
        const int count = BIO_read(source, chunk, sizeof chunk);
        if (count <= 0)
            break;
        content.insert(content.end(), chunk, chunk + count);
    }
    return content;
}

Bytes bytesOfMemoryBio(BIO* bio)
{
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    return Bytes(reinterpret_cast<std::uint8_t*>(data), reinterpret_cast<std::uint8_t*>(data) + length);
}

// Parses a DER message of the given content type.
CmsContentInfoPtr parseAs(std::span<const std::uint8_t> der, int expectedType)
{
    CmsContentInfoPtr message = parse(der);
    if (message && OBJ_obj2nid(CMS_get0_type(message.get())) != expectedType) {
        setLastError(error::invalidMessageType);
        return {};
    }
    return message;
}

CMS_SignerInfo* signerInfoAt(CMS_ContentInfo* message, std::uint32_t index)
{
    if (OBJ_obj2nid(CMS_get0_type(message)) != NID_pkcs7_signed) {
        setLastError(error::invalidMessageType);
        return nullptr;
    }
    STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(message);
    if (signers == nullptr || index >= static_cast<std::uint32_t>(sk_CMS_SignerInfo_num(signers))) {
        setLastError(error::invalidIndex);
        return nullptr;
    }
    return sk_CMS_SignerInfo_value(signers, static_cast<int>(index));
}

std::optional<Bytes> makeSignedData(const SignAndEncryptInput& input)
{
    BioPtr content = memoryBio(input.content);
    CmsContentInfoPtr message(CMS_sign(nullptr, nullptr, nullptr, nullptr, CMS_BINARY | CMS_PARTIAL));
    if (!content || !message
        || CMS_add1_signer(message.get(), input.signerCertificate, input.signerKey, input.digest,
                           CMS_NOATTR | CMS_NOCERTS | CMS_BINARY)
            == nullptr) {
        failWith(error::noKeyProperty);
        return std::nullopt;
    }
    for (X509* certificate : input.messageCertificates) {
        if (CMS_add1_cert(message.get(), certificate) != 1) {
            failWith(error::badEncode);
            return std::nullopt;
        }
    }
    if (CMS_final(message.get(), content.get(), nullptr, CMS_BINARY) != 1) {
        failWith(error::noKeyProperty);
        return std::nullopt;
    }
    return encode(message.get());
}

Bytes integerContent(const ASN1_INTEGER* value)
{
    unsigned char* der = nullptr;
    const int length = i2d_ASN1_INTEGER(value, &der);
    Bytes content;
    if (length > 2) {
        // Tag, then a short or long form length, then the two's complement octets.
        std::size_t offset = 2;
        if ((der[1] & 0x80U) != 0)
            offset += der[1] & 0x7FU;
        content.assign(der + offset, der + length);
    }
    OPENSSL_free(der);
    return content;
}

Bytes nameDer(const X509_NAME* name)
{
    unsigned char* der = nullptr;
    const int length = i2d_X509_NAME(name, &der);
    Bytes result;
    if (length > 0)
        result.assign(der, der + length);
    OPENSSL_free(der);
    return result;
}

}  // namespace

std::optional<Bytes> signAndEncrypt(const SignAndEncryptInput& input)
{
    if (input.content.size() > static_cast<std::size_t>(INT_MAX)) {
        setLastError(error::fileTooLarge);
        return std::nullopt;
    }
    ERR_clear_error();
    const auto signedData = makeSignedData(input);
    if (!signedData)
        return std::nullopt;
    return envelop(*signedData, input.recipients, input.cipher);
}

std::optional<Bytes> envelop(std::span<const std::uint8_t> content, std::span<X509* const> recipients,
                             const EVP_CIPHER* cipher)
{
    if (content.size() > static_cast<std::size_t>(INT_MAX)) {
        setLastError(error::fileTooLarge);
        return std::nullopt;
    }
    BioPtr contentBio = memoryBio(content);
    CmsContentInfoPtr message(CMS_encrypt(nullptr, contentBio.get(), cipher, CMS_BINARY | CMS_PARTIAL));
    if (!contentBio || !message) {
        failWith(error::unknownAlgorithm);
        return std::nullopt;
    }
    for (X509* certificate : recipients) {
        // The key transport is told the content cipher, as the GOST key transport needs it.
        CMS_RecipientInfo* recipient
            = CMS_add1_recipient_cert(message.get(), certificate, CMS_BINARY | CMS_KEY_PARAM);
        const int cipherSet = recipient == nullptr
            ? 0
            : EVP_PKEY_CTX_ctrl(CMS_RecipientInfo_get0_pkey_ctx(recipient), -1, -1, EVP_PKEY_CTRL_CIPHER,
                                EVP_CIPHER_get_nid(cipher), nullptr);
        if (cipherSet <= 0 && cipherSet != -2) {
            failWith(error::unknownAlgorithm);
            return std::nullopt;
        }
    }
    if (CMS_final(message.get(), contentBio.get(), nullptr, CMS_BINARY) != 1) {
        failWith(error::unknownAlgorithm);
        return std::nullopt;
    }
    return encode(message.get());
}

CmsContentInfoPtr parse(std::span<const std::uint8_t> der)
{
    ERR_clear_error();
    if (der.empty()) {
        setLastError(error::asn1EndOfData);
        return {};
    }
    if (der.size() > static_cast<std::size_t>(LONG_MAX)) {
        setLastError(error::fileTooLarge);
        return {};
    }
    const unsigned char* cursor = der.data();
    CmsContentInfoPtr message(d2i_CMS_ContentInfo(nullptr, &cursor, static_cast<long>(der.size())));
    if (!message)
        failWith(error::asn1BadTag);
    return message;
}

std::optional<Bytes> decrypt(std::span<const std::uint8_t> message, const RecipientLookup& lookup)
{
    CmsContentInfoPtr envelope = parseAs(message, NID_pkcs7_enveloped);
    if (!envelope)
        return std::nullopt;

    STACK_OF(CMS_RecipientInfo)* recipients = CMS_get0_RecipientInfos(envelope.get());
    for (int i = 0; i < sk_CMS_RecipientInfo_num(recipients); ++i) {
        CMS_RecipientInfo* recipient = sk_CMS_RecipientInfo_value(recipients, i);
        if (CMS_RecipientInfo_type(recipient) != CMS_RECIPINFO_TRANS)
            continue;
        ASN1_OCTET_STRING* keyId = nullptr;
        X509_NAME* issuer = nullptr;
        ASN1_INTEGER* serial = nullptr;
        if (CMS_RecipientInfo_ktri_get0_signer_id(recipient, &keyId, &issuer, &serial) != 1 || issuer == nullptr)
            continue;
        const auto key = lookup(issuer, serial);
        if (!key)
            continue;
        BioPtr content(BIO_new(BIO_s_mem()));
        if (!content
            || CMS_decrypt(envelope.get(), key->key.get(), key->certificate.get(), nullptr, content.get(), CMS_BINARY)
                != 1) {
            failWith(error::noDecryptCertificate);
            return std::nullopt;
        }
        return bytesOfMemoryBio(content.get());
    }
    ERR_clear_error();
    setLastError(error::noDecryptCertificate);
    return std::nullopt;
}

std::optional<SignerIdentifier> signerIdentifier(CMS_ContentInfo* message, std::uint32_t index)
{
    CMS_SignerInfo* signer = signerInfoAt(message, index);
    if (signer == nullptr)
        return std::nullopt;
    ASN1_OCTET_STRING* keyId = nullptr;
    X509_NAME* issuer = nullptr;
    ASN1_INTEGER* serial = nullptr;
    if (CMS_SignerInfo_get0_signer_id(signer, &keyId, &issuer, &serial) != 1) {
        failWith(error::signerNotFound);
        return std::nullopt;
    }
    SignerIdentifier identifier;
    if (issuer != nullptr && serial != nullptr) {
        identifier.issuer = nameDer(issuer);
        identifier.serial = integerContent(serial);
    }
    return identifier;
}

std::optional<Bytes> verifySigner(CMS_ContentInfo* message, std::uint32_t index, X509* signerCertificate)
{
    CMS_SignerInfo* signer = signerInfoAt(message, index);
    if (signer == nullptr)
        return std::nullopt;
    CMS_SignerInfo_set1_signer_cert(signer, signerCertificate);

    BioPtr content(CMS_dataInit(message, nullptr));
    if (!content) {
        failWith(error::invalidMessageType);
        return std::nullopt;
    }
    Bytes signedContent = drain(content.get());
    if (CMS_signed_get_attr_count(signer) >= 0 && CMS_SignerInfo_verify(signer) != 1) {
        failWith(error::badSignature);
        return std::nullopt;
    }
    if (CMS_SignerInfo_verify_content(signer, content.get()) != 1) {
        failWith(error::badSignature);
        return std::nullopt;
    }
    return signedContent;
}

}  // namespace korvelin::platform::cms
