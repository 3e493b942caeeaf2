// SPDX-License-Identifier: GPL-3.0-or-later
// The engine interface is deprecated in OpenSSL 3 but is the only way the GOST engine offers its ciphers.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "platform/cms/SignAndEncryptWriter.h"

#include "platform/cms/BerReader.h"
#include "platform/cms/ContentDigest.h"
#include "platform/cms/ContentEncryptor.h"
#include "platform/cms/DerWriter.h"
#include "platform/cms/ObjectIdentifiers.h"
#include "platform/cms/ParallelDigest.h"
#include "platform/cms/SignedDataTemplate.h"
#include "platform/gost/Gost28147.h"
#include "platform/openssl/OpenSslPointers.h"
#include "platform/system/SystemError.h"

#include <openssl/cms.h>
#include <openssl/engine.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>

namespace korvelin::platform::cms {

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes oidElement(std::string_view dotted)
{
    return der::element(0x06, der::objectIdentifier(dotted));
}

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* context) const noexcept { EVP_CIPHER_CTX_free(context); }
};

// The content encryption's algorithm identifier as CMS writes it for the engine's cipher with this
// parameter set (the engine's default when none is named), key and IV, and the parameter set it names.
struct ContentAlgorithm {
    Bytes identifier;
    const gost::CipherParameters* parameters = nullptr;
};

// The GOST 28147-89 parameter set the content is encrypted with: CryptoPro A when any recipient
// has a GOST R 34.10-2001 key, as the key wrap for such a key uses and as peers of that generation
// expect; the engine's own choice (TC26 Z) when every recipient's key is GOST R 34.10-2012. The
// algorithm identifier names the set, and a reader of 2012 keys takes CryptoPro A from it as well,
// so with mixed recipients every one of them reads the content.
bool isGost2001Recipient(X509* recipient)
{
    return EVP_PKEY_get_base_id(X509_get0_pubkey(recipient)) == NID_id_GostR3410_2001;
}

const char* contentParameterSet(std::span<X509* const> recipients)
{
    const bool any2001 = std::any_of(recipients.begin(), recipients.end(), isGost2001Recipient);
    return any2001 ? "id-Gost28147-89-CryptoPro-A-ParamSet" : nullptr;
}

std::optional<ContentAlgorithm> contentAlgorithm(ENGINE* provider, const std::string& oid, const char* parameterSet,
                                                 const gost::Key& key, const gost::Iv& iv)
{
    const int nid = OBJ_txt2nid(oid.c_str());
    const EVP_CIPHER* cipher = provider != nullptr ? ENGINE_get_cipher(provider, nid) : nullptr;
    std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> context(EVP_CIPHER_CTX_new());
    if (cipher == nullptr || !context || EVP_EncryptInit_ex(context.get(), cipher, provider, nullptr, nullptr) != 1)
        return std::nullopt;
    if (parameterSet != nullptr
        && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_SET_SBOX, 0, const_cast<char*>(parameterSet)) <= 0)
        return std::nullopt;
    if (EVP_EncryptInit_ex(context.get(), nullptr, nullptr, key.data(), iv.data()) != 1)
        return std::nullopt;
    std::unique_ptr<X509_ALGOR, OpenSslFree<X509_ALGOR_free>> algorithm(X509_ALGOR_new());
    if (!algorithm)
        return std::nullopt;
    algorithm->algorithm = OBJ_nid2obj(EVP_CIPHER_CTX_get_type(context.get()));
    algorithm->parameter = ASN1_TYPE_new();
    if (algorithm->parameter == nullptr || EVP_CIPHER_param_to_asn1(context.get(), algorithm->parameter) <= 0
        || algorithm->parameter->type != V_ASN1_SEQUENCE)
        return std::nullopt;

    // Gost28147-89-Parameters ::= SEQUENCE { iv OCTET STRING (8), encryptionParamSet OBJECT IDENTIFIER }
    const ASN1_STRING* sequence = algorithm->parameter->value.sequence;
    MemorySource source(std::span(ASN1_STRING_get0_data(sequence), static_cast<std::size_t>(ASN1_STRING_length(sequence))));
    BerReader reader(source, 256);
    Bytes ivElement;
    Bytes setElement;
    if (!reader.enter(0x30) || !reader.readElement(ivElement, 64) || !reader.readElement(setElement, 64)
        || setElement.size() < 3 || setElement[0] != 0x06)
        return std::nullopt;
    ContentAlgorithm result;
    result.parameters = gost::cipherParametersByOid(dottedOid(setElement));
    result.identifier = derOf(algorithm.get(), i2d_X509_ALGOR);
    if (result.parameters == nullptr || result.identifier.empty())
        return std::nullopt;
    return result;
}

// KExp15's key encryption algorithm for Kuznyechik or Magma content, as the engine's CMS writes it:
// { the export for the cipher, { the key agreement of the recipient's key size } }. Written here
// because the engine's CMS step for these ciphers loses memory on every message; nothing when the
// cipher or the key is none of these.
std::optional<Bytes> kexp15Algorithm(const std::string& cipherOid, X509* recipient)
{
    const char* keyExport = cipherOid == kuznyechikCtrAcpkmOmacOid ? kuznyechikKexp15Oid
                            : cipherOid == magmaCtrAcpkmOmacOid    ? magmaKexp15Oid
                                                                   : nullptr;
    const int keyType = EVP_PKEY_get_base_id(X509_get0_pubkey(recipient));
    const char* agreement = keyType == NID_id_GostR3410_2012_256   ? "1.2.643.7.1.1.6.1"
                            : keyType == NID_id_GostR3410_2012_512 ? "1.2.643.7.1.1.6.2"
                                                                   : nullptr;
    if (keyExport == nullptr || agreement == nullptr)
        return std::nullopt;
    return der::element(0x30, der::join({oidElement(keyExport), der::element(0x30, oidElement(agreement))}));
}

// The key encryption algorithm as CMS writes it for this recipient's key and this content cipher.
std::optional<Bytes> keyEncryptionAlgorithm(X509* recipient, const EVP_CIPHER* cipher, int cipherNid)
{
    // The algorithm's parameters are the engine's to write, which it does while CMS transports a
    // key: an empty message for the recipient is made to have them written.
    static const std::uint8_t nothing = 0;
    BioPtr empty(BIO_new_mem_buf(&nothing, 0));
    CmsContentInfoPtr probe(CMS_encrypt(nullptr, nullptr, cipher, CMS_BINARY | CMS_PARTIAL));
    CMS_RecipientInfo* info = probe ? CMS_add1_recipient_cert(probe.get(), recipient, CMS_BINARY | CMS_KEY_PARAM) : nullptr;
    X509_ALGOR* algorithm = nullptr;
    if (info == nullptr || CMS_RecipientInfo_type(info) != CMS_RECIPINFO_TRANS)
        return std::nullopt;
    const int toldProbe
        = EVP_PKEY_CTX_ctrl(CMS_RecipientInfo_get0_pkey_ctx(info), -1, -1, EVP_PKEY_CTRL_CIPHER, cipherNid, nullptr);
    if ((toldProbe <= 0 && toldProbe != -2) || !empty || CMS_final(probe.get(), empty.get(), nullptr, CMS_BINARY) != 1
        || CMS_RecipientInfo_ktri_get0_algs(info, nullptr, nullptr, &algorithm) != 1 || algorithm == nullptr)
        return std::nullopt;
    return derOf(algorithm, i2d_X509_ALGOR);
}

// The recipient's key transport entry: its issuer and serial number, the key encryption algorithm
// as CMS writes it for this key, and the content-encryption key transported by the engine.
std::optional<Bytes> keyTransportRecipient(X509* recipient, ENGINE* provider, const std::string& cipherOid,
                                           const gost::Key& key)
{
    const int cipherNid = OBJ_txt2nid(cipherOid.c_str());
    const EVP_CIPHER* cipher = provider != nullptr ? ENGINE_get_cipher(provider, cipherNid) : nullptr;
    if (cipher == nullptr)
        return std::nullopt;
    std::optional<Bytes> algorithm = kexp15Algorithm(cipherOid, recipient);
    if (!algorithm)
        algorithm = keyEncryptionAlgorithm(recipient, cipher, cipherNid);
    if (!algorithm)
        return std::nullopt;
    const Bytes& algorithmDer = *algorithm;

    EvpPkeyCtxPtr context(EVP_PKEY_CTX_new(X509_get0_pubkey(recipient), nullptr));
    if (!context || EVP_PKEY_encrypt_init(context.get()) <= 0)
        return std::nullopt;
    // The GOST key transport is told the content cipher, as CMS tells it.
    const int told = EVP_PKEY_CTX_ctrl(context.get(), -1, -1, EVP_PKEY_CTRL_CIPHER, cipherNid, nullptr);
    if (told <= 0 && told != -2)
        return std::nullopt;
    std::size_t length = 0;
    if (EVP_PKEY_encrypt(context.get(), nullptr, &length, key.data(), key.size()) <= 0)
        return std::nullopt;
    Bytes transported(length);
    if (EVP_PKEY_encrypt(context.get(), transported.data(), &length, key.data(), key.size()) <= 0)
        return std::nullopt;
    transported.resize(length);

    const Bytes issuer = derOf(X509_get_issuer_name(recipient), i2d_X509_NAME);
    const Bytes serial = derOf(X509_get0_serialNumber(recipient), i2d_ASN1_INTEGER);
    const Bytes version{0x02, 0x01, 0x00};
    const Bytes identifier = der::element(0x30, der::join({issuer, serial}));
    const Bytes encryptedKey = der::element(0x04, transported);
    if (algorithmDer.empty() || issuer.empty() || serial.empty())
        return std::nullopt;
    return der::element(0x30, der::join({version, identifier, algorithmDer, encryptedKey}));
}

// ContentInfo { envelopedData, [0] EnvelopedData { version, { recipients }, EncryptedContentInfo { data,
// algorithm, [0] IMPLICIT encrypted content }, [1] unprotected attributes OPTIONAL } } up to the
// encrypted content's first byte. The version is 0, or 2 with unprotected attributes. The recipient
// entries are put in the order DER gives the elements of a SET OF: by their encodings.
Bytes envelopeHeader(std::vector<Bytes> recipients, const Bytes& algorithm, std::uint64_t encryptedLength,
                     std::size_t attributesSize)
{
    const Bytes dataType = oidElement(dataOid);
    const Bytes contentHeader = der::header(0x80, encryptedLength);
    const std::uint64_t infoLength = dataType.size() + algorithm.size() + contentHeader.size() + encryptedLength;
    const Bytes infoHeader = der::header(0x30, infoLength);

    const Bytes version{0x02, 0x01, static_cast<std::uint8_t>(attributesSize > 0 ? 2 : 0)};
    std::sort(recipients.begin(), recipients.end());
    Bytes joined;
    for (const Bytes& recipient : recipients)
        joined.insert(joined.end(), recipient.begin(), recipient.end());
    const Bytes recipientSet = der::element(0x31, joined);
    const std::uint64_t envelopedLength
        = version.size() + recipientSet.size() + infoHeader.size() + infoLength + attributesSize;
    const Bytes envelopedHeader = der::header(0x30, envelopedLength);
    const std::uint64_t explicitLength = envelopedHeader.size() + envelopedLength;
    const Bytes explicitHeader = der::header(0xA0, explicitLength);
    const Bytes type = oidElement(envelopedDataOid);
    const Bytes outerHeader = der::header(0x30, type.size() + explicitHeader.size() + explicitLength);
    return der::join({outerHeader, type, explicitHeader, envelopedHeader, version, recipientSet, infoHeader, dataType,
                      algorithm, contentHeader});
}

// Whether `encoding` ends with an OCTET STRING of `length` content bytes.
bool endsWithOctetString(const Bytes& encoding, std::size_t length)
{
    const Bytes header = der::header(0x04, length);
    return encoding.size() >= header.size() + length
        && std::equal(header.begin(), header.end(), encoding.end() - static_cast<std::ptrdiff_t>(header.size() + length));
}

class Writer final : public SignAndEncryptStream {
public:
    Writer(std::unique_ptr<ContentEncryptor> cipher, std::unique_ptr<ContentDigest> digest)
        : cipher_(std::move(cipher)), digest_(std::move(digest)),
          hashing_([this](std::span<const std::uint8_t> data) { digest_->update(data); })
    {
    }

    Bytes header_;
    Bytes after_;  // the signed message after its content, the signature still to be put in
    EvpPkeyPtr signerKey_;
    const EVP_MD* md_ = nullptr;
    std::uint64_t contentLength_ = 0;

    const Bytes& header() const override { return header_; }

    void encrypt(std::span<const std::uint8_t> plain, std::span<std::uint8_t> out) { cipher_->encrypt(plain, out); }

    void write(std::span<const std::uint8_t> content, std::span<std::uint8_t> out) override
    {
        written_ += content.size();
        hashing_.add(content);
        cipher_->encrypt(content, out);
    }

    std::optional<Bytes> finish() override
    {
        hashing_.finish();
        if (written_ != contentLength_) {
            setLastError(error::invalidData);
            return std::nullopt;
        }
        const Bytes digest = digest_->final();
        EvpPkeyCtxPtr context(EVP_PKEY_CTX_new(signerKey_.get(), nullptr));
        std::size_t length = 0;
        if (!context || EVP_PKEY_sign_init(context.get()) <= 0 || EVP_PKEY_CTX_set_signature_md(context.get(), md_) <= 0
            || EVP_PKEY_sign(context.get(), nullptr, &length, digest.data(), digest.size()) <= 0) {
            ERR_clear_error();
            setLastError(error::noKeyProperty);
            return std::nullopt;
        }
        Bytes signature(length);
        if (EVP_PKEY_sign(context.get(), signature.data(), &length, digest.data(), digest.size()) <= 0
            || length != signature.size() || !endsWithOctetString(after_, length)) {
            ERR_clear_error();
            setLastError(error::badSignature);
            return std::nullopt;
        }
        std::copy(signature.begin(), signature.end(), after_.end() - static_cast<std::ptrdiff_t>(length));
        Bytes tail(after_.size());
        cipher_->encrypt(after_, tail);
        const Bytes attributes = cipher_->attributes();
        tail.insert(tail.end(), attributes.begin(), attributes.end());
        return tail;
    }

private:
    std::unique_ptr<ContentEncryptor> cipher_;
    std::unique_ptr<ContentDigest> digest_;
    ParallelDigest hashing_;
    std::uint64_t written_ = 0;
};

}  // namespace

std::unique_ptr<SignAndEncryptStream> openSignAndEncrypt(const SignAndEncryptSetup& setup)
{
    ERR_clear_error();
    if (setup.signerCertificate == nullptr || setup.signerKey == nullptr || setup.recipients.empty()
        || std::find(setup.recipients.begin(), setup.recipients.end(), nullptr) != setup.recipients.end()) {
        setLastError(error::invalidParameter);
        return nullptr;
    }
    const EVP_MD* md = EVP_get_digestbynid(OBJ_txt2nid(setup.digestAlgorithm.c_str()));
    const bool gostDigest = setup.digestAlgorithm == gostR3411_94 || setup.digestAlgorithm == gostR3411_2012_256
        || setup.digestAlgorithm == gostR3411_2012_512;
    auto digest = gostDigest && md != nullptr ? ContentDigest::forAlgorithm(setup.digestAlgorithm) : nullptr;
    if (!digest) {
        setLastError(error::badAlgorithm);
        return nullptr;
    }

    // Kuznyechik and Magma keys are exported by KExp15, which the engine does for GOST R 34.10-2012 keys only.
    const bool gost28147 = setup.contentEncryptionAlgorithm == gost28147Oid;
    if (!gost28147 && std::any_of(setup.recipients.begin(), setup.recipients.end(), isGost2001Recipient)) {
        setLastError(error::badAlgorithm);
        return nullptr;
    }
    gost::Key key;
    gost::Iv iv;
    if (RAND_priv_bytes(key.data(), static_cast<int>(key.size())) != 1
        || RAND_bytes(iv.data(), static_cast<int>(iv.size())) != 1) {
        setLastError(error::internalFailure);
        return nullptr;
    }
    Bytes algorithm;
    std::unique_ptr<ContentEncryptor> encryptor;
    if (gost28147) {
        auto cfb = contentAlgorithm(setup.provider, setup.contentEncryptionAlgorithm,
                                    contentParameterSet(setup.recipients), key, iv);
        if (cfb) {
            algorithm = std::move(cfb->identifier);
            encryptor = gost28147CfbEncryptor(*cfb->parameters, key, iv);
        }
    } else if (auto ctr = ctrAcpkmOmacEncryption(setup.contentEncryptionAlgorithm, key)) {
        algorithm = std::move(ctr->algorithm);
        encryptor = std::move(ctr->encryptor);
    }
    if (!encryptor) {
        ERR_clear_error();
        OPENSSL_cleanse(key.data(), key.size());
        setLastError(error::unknownAlgorithm);
        return nullptr;
    }
    std::vector<Bytes> recipients;
    for (X509* certificate : setup.recipients) {
        auto recipient = keyTransportRecipient(certificate, setup.provider, setup.contentEncryptionAlgorithm, key);
        if (!recipient) {
            ERR_clear_error();
            OPENSSL_cleanse(key.data(), key.size());
            setLastError(error::unknownAlgorithm);
            return nullptr;
        }
        recipients.push_back(std::move(*recipient));
    }
    auto around = signedDataTemplate(setup.signerCertificate, setup.signerKey, md, setup.messageCertificates,
                                     static_cast<std::size_t>(setup.contentLength));
    if (!around) {
        OPENSSL_cleanse(key.data(), key.size());
        return nullptr;
    }

    const std::size_t attributesSize = encryptor->attributesSize();
    auto writer = std::make_unique<Writer>(std::move(encryptor), std::move(digest));
    OPENSSL_cleanse(key.data(), key.size());
    EVP_PKEY_up_ref(setup.signerKey);
    writer->signerKey_.reset(setup.signerKey);
    writer->md_ = md;
    writer->contentLength_ = setup.contentLength;
    writer->after_ = std::move(around->after);
    const std::uint64_t innerLength = around->before.size() + setup.contentLength + writer->after_.size();
    writer->header_ = envelopeHeader(std::move(recipients), algorithm, innerLength, attributesSize);
    const std::size_t start = writer->header_.size();
    writer->header_.resize(start + around->before.size());
    writer->encrypt(around->before, std::span(writer->header_).subspan(start));
    return writer;
}

}  // namespace korvelin::platform::cms
