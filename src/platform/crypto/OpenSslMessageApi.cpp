// The engine interface is deprecated in OpenSSL 3 but is the only way the GOST engine offers its ciphers.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "platform/crypto/OpenSslMessageApi.h"

#include "platform/crypto/CmsMessages.h"
#include "platform/crypto/GostEngine.h"
#include "platform/crypto/OpenSslProviderApi.h"
#include "platform/system/SystemError.h"

#include <openssl/engine.h>
#include <openssl/objects.h>

#include <algorithm>
#include <atomic>

namespace korvelin::platform {

namespace {

std::atomic<std::size_t> liveMessageCount{0};

class CmsMessage final : public Message {
public:
    explicit CmsMessage(CmsContentInfoPtr content) : content_(std::move(content)) { ++liveMessageCount; }
    ~CmsMessage() override { --liveMessageCount; }
    CmsMessage(const CmsMessage&) = delete;
    CmsMessage& operator=(const CmsMessage&) = delete;

    CMS_ContentInfo* content() const { return content_.get(); }

private:
    CmsContentInfoPtr content_;
};

int nidOf(const std::string& dottedOid)
{
    return OBJ_txt2nid(dottedOid.c_str());
}

Bytes encodedIssuer(X509* certificate)
{
    unsigned char* der = nullptr;
    const int length = i2d_X509_NAME(X509_get_issuer_name(certificate), &der);
    Bytes issuer;
    if (length > 0)
        issuer.assign(der, der + length);
    OPENSSL_free(der);
    return issuer;
}

SignerInfo signerInfoOf(const cms::SignerIdentifier& identifier)
{
    SignerInfo signer;
    signer.issuer = identifier.issuer;
    signer.serialNumber.assign(identifier.serial.rbegin(), identifier.serial.rend());
    return signer;
}

}  // namespace

OpenSslMessageApi::OpenSslMessageApi(StoreApi& stores) : stores_(stores) {}

std::optional<Bytes> OpenSslMessageApi::signAndEncrypt(const SignParameters& sign, const EncryptParameters& encrypt,
                                                       std::span<const CertificateContext* const> recipients,
                                                       std::span<const std::uint8_t> content)
{
    GostEngine::activate();
    if (sign.signingCertificate == nullptr || encrypt.provider == nullptr || recipients.empty()) {
        setLastError(error::invalidParameter);
        return std::nullopt;
    }
    ENGINE* provider = OpenSslProviderApi::engineOf(*encrypt.provider);
    if (provider == nullptr) {
        setLastError(error::invalidHandle);
        return std::nullopt;
    }
    const EVP_MD* digest = EVP_get_digestbynid(nidOf(sign.hashAlgorithm));
    const EVP_CIPHER* cipher = ENGINE_get_cipher(provider, nidOf(encrypt.contentEncryptionAlgorithm));
    if (digest == nullptr || cipher == nullptr) {
        setLastError(error::badAlgorithm);
        return std::nullopt;
    }
    EvpPkeyPtr key = stores_.acquirePrivateKey(*sign.signingCertificate);
    if (!key)
        return std::nullopt;

    std::vector<X509*> messageCertificates;
    for (const CertificateContext* certificate : sign.messageCertificates)
        messageCertificates.push_back(certificate->x509());
    std::vector<X509*> recipientCertificates;
    for (const CertificateContext* certificate : recipients)
        recipientCertificates.push_back(certificate->x509());

    cms::SignAndEncryptInput input;
    input.signerCertificate = sign.signingCertificate->x509();
    input.signerKey = key.get();
    input.digest = digest;
    input.messageCertificates = messageCertificates;
    input.recipients = recipientCertificates;
    input.cipher = cipher;
    input.content = content;
    return cms::signAndEncrypt(input);
}

std::optional<Bytes> OpenSslMessageApi::decryptMessage(const DecryptParameters& parameters,
                                                       std::span<const std::uint8_t> message)
{
    GostEngine::activate();
    const auto lookup = [&](const X509_NAME* issuer, const ASN1_INTEGER* serial) -> std::optional<cms::RecipientKey> {
        for (CertificateStore* store : parameters.stores) {
            CertificateHandle certificate;
            while ((certificate = stores_.enumCertificates(*store, std::move(certificate)))) {
                X509* x509 = certificate->x509();
                if (X509_NAME_cmp(X509_get_issuer_name(x509), issuer) != 0
                    || ASN1_INTEGER_cmp(X509_get0_serialNumber(x509), serial) != 0
                    || !stores_.hasPrivateKey(*certificate))
                    continue;
                EvpPkeyPtr key = stores_.acquirePrivateKey(*certificate);
                if (key)
                    return cms::RecipientKey{shareX509(x509), std::move(key)};
            }
        }
        return std::nullopt;
    };
    return cms::decrypt(message, lookup);
}

MessageHandle OpenSslMessageApi::queryMessage(std::span<const std::uint8_t> blob)
{
    GostEngine::activate();
    // A signed message's content is not needed to query it, so it is not copied in.
    cms::ParsedMessage parsed = cms::parseLeavingSignedContent(blob);
    if (!parsed.message)
        return {};
    return makeMessageHandle(std::make_unique<CmsMessage>(std::move(parsed.message)));
}

std::optional<SignerInfo> OpenSslMessageApi::signerInfo(Message& message, std::uint32_t index)
{
    auto* cmsMessage = dynamic_cast<CmsMessage*>(&message);
    if (cmsMessage == nullptr) {
        setLastError(error::invalidHandle);
        return std::nullopt;
    }
    const auto identifier = cms::signerIdentifier(cmsMessage->content(), index);
    if (!identifier)
        return std::nullopt;
    return signerInfoOf(*identifier);
}

CertificateHandle OpenSslMessageApi::findSubjectCertificate(CertificateStore& store, const SignerInfo& signer)
{
    CertificateHandle certificate;
    while ((certificate = stores_.enumCertificates(store, std::move(certificate)))) {
        if (!signer.issuer.empty() && encodedIssuer(certificate->x509()) == signer.issuer
            && compareIntegerBlobs(certificate->serialNumber(), signer.serialNumber))
            return certificate;
    }
    setLastError(error::notFound);
    return {};
}

std::optional<Bytes> OpenSslMessageApi::verifyMessageSignature(const VerifyParameters& parameters,
                                                               std::uint32_t signerIndex,
                                                               std::span<const std::uint8_t> message)
{
    GostEngine::activate();
    const cms::ParsedMessage parsed = cms::parseLeavingSignedContent(message);
    if (!parsed.message)
        return std::nullopt;
    const auto identifier = cms::signerIdentifier(parsed.message.get(), signerIndex);
    if (!identifier)
        return std::nullopt;
    const CertificateContext* certificate
        = parameters.getSignerCertificate ? parameters.getSignerCertificate(signerInfoOf(*identifier)) : nullptr;
    if (certificate == nullptr) {
        setLastError(error::signerNotFound);
        return std::nullopt;
    }
    return cms::verifySigner(parsed, signerIndex, certificate->x509());
}

void OpenSslMessageApi::closeMessage(Message* message) noexcept
{
    std::unique_ptr<Message> owned(message);
}

std::size_t OpenSslMessageApi::liveMessages() noexcept
{
    return liveMessageCount;
}

}  // namespace korvelin::platform
