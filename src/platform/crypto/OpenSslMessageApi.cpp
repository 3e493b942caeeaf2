// The engine interface is deprecated in OpenSSL 3 but is the only way the GOST engine offers its ciphers.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "platform/crypto/OpenSslMessageApi.h"

#include "platform/cms/EnvelopeReader.h"
#include "platform/cms/SignAndEncryptWriter.h"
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

// A signed message read to its end: everything but its content, and the content's digests.
class CmsMessage final : public Message {
public:
    explicit CmsMessage(cms::SignedDataSummary summary) : summary_(std::move(summary)) { ++liveMessageCount; }
    ~CmsMessage() override { --liveMessageCount; }
    CmsMessage(const CmsMessage&) = delete;
    CmsMessage& operator=(const CmsMessage&) = delete;

    const cms::SignedDataSummary& summary() const { return summary_; }

private:
    cms::SignedDataSummary summary_;
};

int nidOf(const std::string& dottedOid)
{
    return OBJ_txt2nid(dottedOid.c_str());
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

std::unique_ptr<SignAndEncryptStream> OpenSslMessageApi::signAndEncrypt(
    const SignParameters& sign, const EncryptParameters& encrypt, std::span<const CertificateContext* const> recipients,
    std::uint64_t contentLength)
{
    GostEngine::activate();
    if (sign.signingCertificate == nullptr || encrypt.provider == nullptr || recipients.size() != 1) {
        setLastError(error::invalidParameter);
        return nullptr;
    }
    ENGINE* provider = OpenSslProviderApi::engineOf(*encrypt.provider);
    if (provider == nullptr) {
        setLastError(error::invalidHandle);
        return nullptr;
    }
    if (EVP_get_digestbynid(nidOf(sign.hashAlgorithm)) == nullptr
        || ENGINE_get_cipher(provider, nidOf(encrypt.contentEncryptionAlgorithm)) == nullptr) {
        setLastError(error::badAlgorithm);
        return nullptr;
    }
    EvpPkeyPtr key = stores_.acquirePrivateKey(*sign.signingCertificate);
    if (!key)
        return nullptr;

    std::vector<X509*> messageCertificates;
    for (const CertificateContext* certificate : sign.messageCertificates)
        messageCertificates.push_back(certificate->x509());

    cms::SignAndEncryptSetup setup;
    setup.signerCertificate = sign.signingCertificate->x509();
    setup.signerKey = key.get();
    setup.digestAlgorithm = sign.hashAlgorithm;
    setup.messageCertificates = messageCertificates;
    setup.recipient = recipients.front()->x509();
    setup.provider = provider;
    setup.contentEncryptionAlgorithm = encrypt.contentEncryptionAlgorithm;
    setup.contentLength = contentLength;
    return cms::openSignAndEncrypt(setup);
}

std::unique_ptr<DecryptStream> OpenSslMessageApi::decryptMessage(const DecryptParameters& parameters,
                                                                 cms::ByteSource& message)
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
    return cms::openEnvelope(message, lookup).content;
}

MessageHandle OpenSslMessageApi::queryMessage(cms::ByteSource& content, const cms::ContentSink& sink)
{
    GostEngine::activate();
    auto summary = cms::readSignedData(content, sink);
    if (!summary)
        return {};
    return makeMessageHandle(std::make_unique<CmsMessage>(std::move(*summary)));
}

std::optional<SignerInfo> OpenSslMessageApi::signerInfo(Message& message, std::uint32_t index)
{
    auto* cmsMessage = dynamic_cast<CmsMessage*>(&message);
    if (cmsMessage == nullptr) {
        setLastError(error::invalidHandle);
        return std::nullopt;
    }
    CMS_ContentInfo* content = cmsMessage->summary().message.get();
    if (content == nullptr) {
        setLastError(error::invalidMessageType);
        return std::nullopt;
    }
    const auto identifier = cms::signerIdentifier(content, index);
    if (!identifier)
        return std::nullopt;
    return signerInfoOf(*identifier);
}

CertificateHandle OpenSslMessageApi::findSubjectCertificate(CertificateStore& store, const SignerInfo& signer)
{
    CertificateHandle certificate;
    while ((certificate = stores_.enumCertificates(store, std::move(certificate)))) {
        if (!signer.issuer.empty() && derOf(X509_get_issuer_name(certificate->x509()), i2d_X509_NAME) == signer.issuer
            && compareIntegerBlobs(certificate->serialNumber(), signer.serialNumber))
            return certificate;
    }
    setLastError(error::notFound);
    return {};
}

bool OpenSslMessageApi::verifyMessageSignature(const VerifyParameters& parameters, std::uint32_t signerIndex,
                                               Message& message)
{
    GostEngine::activate();
    auto* cmsMessage = dynamic_cast<CmsMessage*>(&message);
    if (cmsMessage == nullptr) {
        setLastError(error::invalidHandle);
        return false;
    }
    CMS_ContentInfo* content = cmsMessage->summary().message.get();
    if (content == nullptr) {
        setLastError(error::invalidMessageType);
        return false;
    }
    const auto identifier = cms::signerIdentifier(content, signerIndex);
    if (!identifier)
        return false;
    const CertificateContext* certificate
        = parameters.getSignerCertificate ? parameters.getSignerCertificate(signerInfoOf(*identifier)) : nullptr;
    if (certificate == nullptr) {
        setLastError(error::signerNotFound);
        return false;
    }
    return cms::verifySignedData(cmsMessage->summary(), signerIndex, certificate->x509());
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
