// SPDX-License-Identifier: GPL-3.0-or-later
#include "oracle/CmsMessages.h"

#include "platform/cms/BerReader.h"
#include "platform/cms/EngineKeyTransport.h"
#include "platform/cms/ObjectIdentifiers.h"
#include "platform/cms/DerSplice.h"
#include "platform/cms/DerWriter.h"
#include "platform/cms/OpenSslErrors.h"
#include "platform/cms/SignedDataTemplate.h"
#include "platform/cms/SignerIdentifier.h"
#include "platform/openssl/OpenSslPointers.h"
#include "platform/gost/Gost28147.h"
#include "platform/system/SystemError.h"

#include <openssl/asn1.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/objects.h>

#include <algorithm>
#include <climits>
#include <iterator>
#include <memory>
#include <new>
#include <optional>

namespace korvelin::oracle {

using namespace platform;
using namespace platform::cms;
namespace der = platform::der;

namespace {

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

// The tags on the way to the content of a signed message: ContentInfo, its [0], SignedData,
// encapContentInfo, its [0], the OCTET STRING.
constexpr std::uint8_t signedContentPath[] = {0x30, 0xA0, 0x30, 0x30, 0xA0, 0x04};
// ... and to the encrypted content of an enveloped message: ContentInfo, its [0], EnvelopedData,
// encryptedContentInfo, encryptedContent ([0] IMPLICIT OCTET STRING).
constexpr std::uint8_t envelopedContentPath[] = {0x30, 0xA0, 0x30, 0x30, 0x80};

// A BIO that appends what is written to it to a byte vector. The vector is reserved beforehand, so
// that a large content is not copied again each time the vector grows.
BIO_METHOD* byteSinkMethod()
{
    static BIO_METHOD* const method = [] {
        BIO_METHOD* created = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "byte vector sink");
        if (created == nullptr)
            return created;
        BIO_meth_set_write_ex(created, [](BIO* bio, const char* data, std::size_t length, std::size_t* written) {
            auto* target = static_cast<Bytes*>(BIO_get_data(bio));
            try {
                target->insert(target->end(), data, data + length);
            } catch (const std::bad_alloc&) {
                return 0;
            }
            *written = length;
            return 1;
        });
        BIO_meth_set_ctrl(created,
                          [](BIO*, int command, long, void*) -> long { return command == BIO_CTRL_FLUSH ? 1 : 0; });
        BIO_meth_set_create(created, [](BIO* bio) {
            BIO_set_init(bio, 1);
            return 1;
        });
        return created;
    }();
    return method;
}

BioPtr byteSink(Bytes& target)
{
    BioPtr bio(byteSinkMethod() ? BIO_new(byteSinkMethod()) : nullptr);
    if (bio)
        BIO_set_data(bio.get(), &target);
    return bio;
}

// The filter BIOs that CMS_dataInit put in front of a content BIO of ours; freed up to that one.
class FilterChain {
public:
    FilterChain(BIO* chain, BIO* ours) : chain_(chain), ours_(ours) {}
    ~FilterChain()
    {
        while (chain_ != nullptr && chain_ != ours_) {
            BIO* next = BIO_pop(chain_);
            BIO_free(chain_);
            chain_ = next;
        }
    }
    FilterChain(const FilterChain&) = delete;
    FilterChain& operator=(const FilterChain&) = delete;

    BIO* get() const { return chain_; }

private:
    BIO* chain_;
    BIO* ours_;
};

bool writeAll(BIO* to, std::span<const std::uint8_t> data)
{
    constexpr std::size_t chunk = 1 << 20;
    for (std::size_t done = 0; done < data.size();) {
        const std::size_t count = std::min(chunk, data.size() - done);
        if (BIO_write(to, data.data() + done, static_cast<int>(count)) != static_cast<int>(count))
            return false;
        done += count;
    }
    return true;
}

// Parses `der` with the primitive content at `path` of a message of type `type` left outside; the
// whole of it when that is not possible.
ParsedMessage parseLeaving(std::span<const std::uint8_t> der, std::span<const std::uint8_t> path, int type)
{
    if (const auto cut = der::splice(der, path, 0)) {
        Bytes rest = cut->before;
        rest.insert(rest.end(), cut->after.begin(), cut->after.end());
        const unsigned char* cursor = rest.data();
        CmsContentInfoPtr message(d2i_CMS_ContentInfo(nullptr, &cursor, static_cast<long>(rest.size())));
        if (message && OBJ_obj2nid(CMS_get0_type(message.get())) == type)
            return {std::move(message), cut->content};
        ERR_clear_error();
    }
    return {parse(der), std::nullopt};
}

// The enveloped message's encoding around its encrypted content of `length` bytes.
std::optional<der::Splice> envelopeAround(CMS_ContentInfo* message, std::size_t length)
{
    ASN1_OCTET_STRING** slot = CMS_get0_content(message);
    if (slot == nullptr || (*slot == nullptr && (*slot = ASN1_OCTET_STRING_new()) == nullptr))
        return std::nullopt;
    const auto withEmptyContent = encode(message);
    ASN1_OCTET_STRING_free(*slot);
    *slot = nullptr;
    if (!withEmptyContent)
        return std::nullopt;
    return der::splice(*withEmptyContent, envelopedContentPath, length);
}

// The enveloped message for the recipients whose content is `signedData.before`, the content and
// `signedData.after`. The encrypted content is written straight into the returned encoding, after
// room for the part before it; nothing else of its size is held.
std::optional<Bytes> envelopSignedData(const der::Splice& signedData, const SignAndEncryptInput& input)
{
    CmsContentInfoPtr message(CMS_encrypt(nullptr, nullptr, input.cipher, CMS_BINARY | CMS_PARTIAL | CMS_DETACHED));
    if (!message) {
        failWith(error::unknownAlgorithm);
        return std::nullopt;
    }
    for (X509* certificate : input.recipients) {
        // The key transport is told the content cipher, as the GOST key transport needs it.
        CMS_RecipientInfo* recipient
            = CMS_add1_recipient_cert(message.get(), certificate, CMS_BINARY | CMS_KEY_PARAM);
        const int cipherSet = recipient == nullptr
            ? 0
            : EVP_PKEY_CTX_ctrl(CMS_RecipientInfo_get0_pkey_ctx(recipient), -1, -1, EVP_PKEY_CTRL_CIPHER,
                                EVP_CIPHER_get_nid(input.cipher), nullptr);
        if (cipherSet <= 0 && cipherSet != -2) {
            failWith(error::unknownAlgorithm);
            return std::nullopt;
        }
    }

    const std::size_t plainLength = signedData.before.size() + input.content.size() + signedData.after.size();
    Bytes encoding;
    BioPtr sink = byteSink(encoding);
    if (!sink) {
        failWith(error::notEnoughMemory);
        return std::nullopt;
    }
    // The recipients' keys are transported and the cipher set up here: the encoding around the
    // encrypted content is known from now on.
    FilterChain chain(CMS_dataInit(message.get(), sink.get()), sink.get());
    const auto expected = chain.get() ? envelopeAround(message.get(), plainLength) : std::nullopt;
    if (!expected) {
        failWith(error::unknownAlgorithm);
        return std::nullopt;
    }
    try {
        encoding.reserve(expected->before.size() + plainLength + EVP_MAX_BLOCK_LENGTH + expected->after.size());
    } catch (const std::bad_alloc&) {
        setLastError(error::notEnoughMemory);
        return std::nullopt;
    }
    encoding.assign(expected->before.begin(), expected->before.end());
    if (!writeAll(chain.get(), signedData.before) || !writeAll(chain.get(), input.content)
        || !writeAll(chain.get(), signedData.after) || BIO_flush(chain.get()) != 1
        || CMS_dataFinal(message.get(), chain.get()) != 1) {
        failWith(error::unknownAlgorithm);
        return std::nullopt;
    }

    const std::size_t encryptedLength = encoding.size() - expected->before.size();
    const auto actual = envelopeAround(message.get(), encryptedLength);
    if (!actual) {
        failWith(error::badEncode);
        return std::nullopt;
    }
    if (actual->before.size() == expected->before.size()) {
        std::copy(actual->before.begin(), actual->before.end(), encoding.begin());
    } else {
        // A cipher that pads changed the length enough to change the header.
        Bytes encrypted(encoding.begin() + static_cast<std::ptrdiff_t>(expected->before.size()), encoding.end());
        encoding = actual->before;
        encoding.insert(encoding.end(), encrypted.begin(), encrypted.end());
    }
    encoding.insert(encoding.end(), actual->after.begin(), actual->after.end());
    return encoding;
}

// One DER element inside a bounded buffer.
struct DerElement {
    int tag = 0;
    int tagClass = 0;
    bool constructed = false;
    const unsigned char* content = nullptr;
    long length = 0;
};

// Reads the element at `cursor` and moves past it; nothing when it is malformed or of indefinite length.
std::optional<DerElement> nextElement(const unsigned char*& cursor, const unsigned char* end)
{
    if (cursor >= end)
        return std::nullopt;
    DerElement element;
    const unsigned char* content = cursor;
    const int flags = ASN1_get_object(&content, &element.length, &element.tag, &element.tagClass, end - cursor);
    if ((flags & 0x80) != 0 || flags == 0x21 || element.length > end - content)
        return std::nullopt;
    element.constructed = (flags & V_ASN1_CONSTRUCTED) != 0;
    element.content = content;
    cursor = content + element.length;
    return element;
}

bool isUniversal(const std::optional<DerElement>& element, int tag)
{
    return element && element->tagClass == V_ASN1_UNIVERSAL && element->tag == tag;
}

// The GOST engine takes the sizes in a transported key on trust (a UKM, a wrapped key or a MAC of
// another size aborts the process), so the key transport of the recipient info at `index` of
// `message` is checked as the streaming reader checks it before it is handed to the decryption.
bool transportedKeySound(std::span<const std::uint8_t> message, int index, CMS_RecipientInfo* recipient, EVP_PKEY* key)
{
    if (!isGostKey(key))
        return true;
    MemorySource source(message);
    BerReader reader(source, 4096);
    // ContentInfo { contentType, [0] EnvelopedData { version, [0] originatorInfo OPTIONAL, recipientInfos,
    // ... } }, KeyTransRecipientInfo { version, rid, keyEncryptionAlgorithm, encryptedKey }
    if (!reader.enter(0x30) || !reader.skipElement() || !reader.enter(0xA0) || !reader.enter(0x30)
        || !reader.skipElement() || (reader.peekTag() == 0xA0 && !reader.skipElement()) || !reader.enter(0x31))
        return false;
    for (int i = 0; i < index; ++i) {
        if (!reader.skipElement())
            return false;
    }
    if (!reader.enter(0x30) || !reader.skipElement() || !reader.skipElement() || !reader.skipElement()
        || !reader.beginString(0x04))
        return false;
    Bytes transport;
    for (;;) {
        const auto piece = reader.stringPiece(4096);
        if (!piece || transport.size() + piece->size() > 65536)
            return false;
        if (piece->empty())
            break;
        transport.insert(transport.end(), piece->begin(), piece->end());
    }
    X509_ALGOR* keyEncryption = nullptr;
    CMS_RecipientInfo_ktri_get0_algs(recipient, nullptr, nullptr, &keyEncryption);
    const std::string algorithm = keyEncryption != nullptr ? dottedOid(keyEncryption->algorithm) : std::string();
    if (algorithm == magmaKexp15Oid)
        return checkedPsKeyTransport(transport, NID_magma_ctr, key).has_value();
    if (algorithm == kuznyechikKexp15Oid)
        return checkedPsKeyTransport(transport, NID_kuznyechik_ctr, key).has_value();
    return checkedGostKeyTransport(transport, key).has_value();
}

// The GOST engine decodes the parameters of a GOST 28147-89 content cipher without checking the
// result and reads through a null pointer when they are damaged. So before a message is handed to
// the decryption, the parameters of that cipher must be exactly what the algorithm defines: a
// SEQUENCE of the 8-byte IV (OCTET STRING) and the parameter set (OBJECT IDENTIFIER). Other
// ciphers are left to OpenSSL. The message is read in its DER re-encoding.
bool contentCipherParametersSound(CMS_ContentInfo* envelope)
{
    static const unsigned char gost28147Oid[] = {0x2A, 0x85, 0x03, 0x02, 0x02, 0x15};
    unsigned char* encoded = nullptr;
    const int encodedLength = i2d_CMS_ContentInfo(envelope, &encoded);
    if (encodedLength <= 0)
        return false;
    const auto release = [](unsigned char* bytes) { OPENSSL_free(bytes); };
    const std::unique_ptr<unsigned char, decltype(release)> owner(encoded, release);
    const unsigned char* cursor = encoded;
    const unsigned char* end = encoded + encodedLength;

    // ContentInfo { contentType, [0] EnvelopedData { version, [0] originatorInfo OPTIONAL,
    // recipientInfos, EncryptedContentInfo { contentType, contentEncryptionAlgorithm, ... } } }
    auto contentInfo = nextElement(cursor, end);
    if (!isUniversal(contentInfo, V_ASN1_SEQUENCE))
        return false;
    cursor = contentInfo->content;
    end = cursor + contentInfo->length;
    if (!isUniversal(nextElement(cursor, end), V_ASN1_OBJECT))
        return false;
    auto explicitContent = nextElement(cursor, end);
    if (!explicitContent || explicitContent->tagClass != V_ASN1_CONTEXT_SPECIFIC || explicitContent->tag != 0)
        return false;
    cursor = explicitContent->content;
    end = cursor + explicitContent->length;
    auto enveloped = nextElement(cursor, end);
    if (!isUniversal(enveloped, V_ASN1_SEQUENCE))
        return false;
    cursor = enveloped->content;
    end = cursor + enveloped->length;
    if (!isUniversal(nextElement(cursor, end), V_ASN1_INTEGER))
        return false;
    auto recipients = nextElement(cursor, end);
    if (recipients && recipients->tagClass == V_ASN1_CONTEXT_SPECIFIC && recipients->tag == 0)
        recipients = nextElement(cursor, end);
    if (!isUniversal(recipients, V_ASN1_SET))
        return false;
    auto encryptedContentInfo = nextElement(cursor, end);
    if (!isUniversal(encryptedContentInfo, V_ASN1_SEQUENCE))
        return false;
    cursor = encryptedContentInfo->content;
    end = cursor + encryptedContentInfo->length;
    if (!isUniversal(nextElement(cursor, end), V_ASN1_OBJECT))
        return false;
    auto algorithm = nextElement(cursor, end);
    if (!isUniversal(algorithm, V_ASN1_SEQUENCE))
        return false;
    cursor = algorithm->content;
    end = cursor + algorithm->length;
    auto identifier = nextElement(cursor, end);
    if (!isUniversal(identifier, V_ASN1_OBJECT))
        return false;
    if (!std::equal(identifier->content, identifier->content + identifier->length, std::begin(gost28147Oid),
                    std::end(gost28147Oid)))
        return true;

    auto parameters = nextElement(cursor, end);
    if (!isUniversal(parameters, V_ASN1_SEQUENCE) || cursor != end)
        return false;
    cursor = parameters->content;
    end = cursor + parameters->length;
    const auto iv = nextElement(cursor, end);
    const auto parameterSet = nextElement(cursor, end);
    if (!isUniversal(iv, V_ASN1_OCTET_STRING) || iv->length != 8 || !isUniversal(parameterSet, V_ASN1_OBJECT)
        || parameterSet->length <= 0 || cursor != end)
        return false;
    // The engine also reads through a null pointer when the parameter set is not one it knows.
    if (parameterSet->length >= 0x80)
        return false;
    std::vector<unsigned char> setElement{static_cast<unsigned char>(V_ASN1_OBJECT),
                                          static_cast<unsigned char>(parameterSet->length)};
    setElement.insert(setElement.end(), parameterSet->content, parameterSet->content + parameterSet->length);
    const unsigned char* setCursor = setElement.data();
    std::unique_ptr<ASN1_OBJECT, OpenSslFree<ASN1_OBJECT_free>> set(
        d2i_ASN1_OBJECT(nullptr, &setCursor, static_cast<long>(setElement.size())));
    char dotted[128];
    const int dottedLength = set ? OBJ_obj2txt(dotted, sizeof dotted, set.get(), 1) : 0;
    return dottedLength > 0 && static_cast<std::size_t>(dottedLength) < sizeof dotted
        && gost::cipherParametersByOid(dotted) != nullptr;
}

}  // namespace

std::optional<Bytes> signAndEncrypt(const SignAndEncryptInput& input)
{
    if (input.content.size() > static_cast<std::size_t>(INT_MAX)) {
        setLastError(error::fileTooLarge);
        return std::nullopt;
    }
    ERR_clear_error();
    // The signature is made over the content as it lies.
    const auto signedData = signedDataTemplate(input.signerCertificate, input.signerKey, input.digest,
                                               input.messageCertificates, input.content.size(), input.content);
    if (!signedData)
        return std::nullopt;
    return envelopSignedData(*signedData, input);
}

std::optional<Bytes> envelop(std::span<const std::uint8_t> content, std::span<X509* const> recipients,
                             const EVP_CIPHER* cipher, InnerForm form)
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
    if (form == InnerForm::bareSignedData && CMS_set1_eContentType(message.get(), OBJ_nid2obj(NID_pkcs7_signed)) != 1) {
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

ParsedMessage parseLeavingSignedContent(std::span<const std::uint8_t> der)
{
    return parseLeaving(der, signedContentPath, NID_pkcs7_signed);
}

namespace {

// The content of an enveloped message as decrypt() gives it, and in `type` (when given) what the
// message says it is.
std::optional<Bytes> decryptWithType(std::span<const std::uint8_t> message, const RecipientLookup& lookup, int* type)
{
    // The encrypted content is decrypted where it lies in `message`.
    ParsedMessage parsed = parseLeaving(message, envelopedContentPath, NID_pkcs7_enveloped);
    CmsContentInfoPtr& envelope = parsed.message;
    if (envelope && OBJ_obj2nid(CMS_get0_type(envelope.get())) != NID_pkcs7_enveloped) {
        setLastError(error::invalidMessageType);
        return std::nullopt;
    }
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
        if (CMS_RecipientInfo_ktri_get0_signer_id(recipient, &keyId, &issuer, &serial) != 1
            || (issuer == nullptr && keyId == nullptr))
            continue;
        RecipientMatch match = lookup({issuer, serial, keyId});
        if (match.stop) {
            const ErrorCode code = lastError();
            ERR_clear_error();
            setLastError(code);
            return std::nullopt;
        }
        const std::optional<RecipientKey>& key = match.key;
        if (!key)
            continue;
        if (!contentCipherParametersSound(envelope.get())) {
            ERR_clear_error();
            setLastError(error::asn1BadTag);
            return std::nullopt;
        }
        if (!transportedKeySound(message, i, recipient, key->key.get())) {
            ERR_clear_error();
            setLastError(error::badData);
            return std::nullopt;
        }
        ASN1_OCTET_STRING** inside = CMS_get0_content(envelope.get());
        const std::size_t encryptedLength = parsed.outsideContent ? parsed.outsideContent->size()
            : (inside != nullptr && *inside != nullptr) ? static_cast<std::size_t>(ASN1_STRING_length(*inside))
                                                        : 0;
        Bytes content;
        BioPtr outside = parsed.outsideContent ? memoryBio(*parsed.outsideContent) : BioPtr();
        BioPtr sink = byteSink(content);
        try {
            content.reserve(encryptedLength);
        } catch (const std::bad_alloc&) {
            setLastError(error::notEnoughMemory);
            return std::nullopt;
        }
        if (!sink || (parsed.outsideContent && !outside)
            || CMS_decrypt(envelope.get(), key->key.get(), key->certificate.get(), outside.get(), sink.get(),
                           CMS_BINARY)
                != 1) {
            failWith(error::noDecryptCertificate);
            return std::nullopt;
        }
        if (type != nullptr)
            *type = OBJ_obj2nid(CMS_get0_eContentType(envelope.get()));
        return content;
    }
    ERR_clear_error();
    setLastError(error::noDecryptCertificate);
    return std::nullopt;
}

}  // namespace

std::optional<Bytes> decrypt(std::span<const std::uint8_t> message, const RecipientLookup& lookup)
{
    return decryptWithType(message, lookup, nullptr);
}

std::optional<Bytes> decryptToContentInfo(std::span<const std::uint8_t> message, const RecipientLookup& lookup)
{
    int type = NID_undef;
    auto content = decryptWithType(message, lookup, &type);
    if (!content || type != NID_pkcs7_signed)
        return content;
    const Bytes typeElement = der::element(0x06, der::objectIdentifier(signedDataOid));
    return der::element(0x30, der::join({typeElement, der::element(0xA0, *content)}));
}

std::optional<Bytes> bareSignedData(std::span<const std::uint8_t> contentInfo)
{
    MemorySource source(contentInfo);
    BerReader reader(source);
    Bytes signedData;
    if (!reader.enter(0x30) || !reader.skipElement() || !reader.enter(0xA0)
        || !reader.readElement(signedData, contentInfo.size()))
        return std::nullopt;
    return signedData;
}

std::optional<Bytes> verifySigner(const ParsedMessage& signedMessage, std::uint32_t index, X509* signerCertificate)
{
    CMS_ContentInfo* message = signedMessage.message.get();
    CMS_SignerInfo* signer = signerInfoAt(message, index);
    if (signer == nullptr)
        return std::nullopt;
    CMS_SignerInfo_set1_signer_cert(signer, signerCertificate);

    BioPtr outside = signedMessage.outsideContent ? memoryBio(*signedMessage.outsideContent) : BioPtr();
    if (signedMessage.outsideContent && !outside) {
        failWith(error::notEnoughMemory);
        return std::nullopt;
    }
    // With our own content BIO the chain is freed up to it; otherwise whole.
    BIO* started = CMS_dataInit(message, outside.get());
    FilterChain chain(started, outside ? outside.get() : nullptr);
    if (started == nullptr) {
        failWith(error::invalidMessageType);
        return std::nullopt;
    }
    ASN1_OCTET_STRING** inside = CMS_get0_content(message);
    Bytes signedContent;
    try {
        signedContent.reserve(signedMessage.outsideContent ? signedMessage.outsideContent->size()
                              : (inside != nullptr && *inside != nullptr)
                              ? static_cast<std::size_t>(ASN1_STRING_length(*inside))
                              : 0);
    } catch (const std::bad_alloc&) {
        setLastError(error::notEnoughMemory);
        return std::nullopt;
    }
    std::uint8_t chunk[1 << 16];
    for (int count; (count = BIO_read(started, chunk, sizeof chunk)) > 0;)
        signedContent.insert(signedContent.end(), chunk, chunk + count);
    if (CMS_signed_get_attr_count(signer) >= 0 && CMS_SignerInfo_verify(signer) != 1) {
        failWith(error::badSignature);
        return std::nullopt;
    }
    if (CMS_SignerInfo_verify_content(signer, started) != 1) {
        failWith(error::badSignature);
        return std::nullopt;
    }
    return signedContent;
}

}  // namespace korvelin::oracle
