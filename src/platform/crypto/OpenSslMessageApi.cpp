// SPDX-License-Identifier: GPL-3.0-or-later
// The engine interface is deprecated in OpenSSL 3 but is the only way the GOST engine offers its ciphers.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "platform/crypto/OpenSslMessageApi.h"

#include "platform/cms/EnvelopeReader.h"
#include "platform/cms/ObjectIdentifiers.h"
#include "platform/cms/SignAndEncryptWriter.h"
#include "platform/cms/SignerIdentifier.h"
#include "platform/cms/SigningTime.h"
#include "platform/openssl/GostEngine.h"
#include "platform/crypto/OpenSslProviderApi.h"
#include "platform/crypto/RecipientIndex.h"
#include "platform/system/SystemError.h"

#include <openssl/engine.h>
#include <openssl/objects.h>
#include <openssl/x509v3.h>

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
    signer.keyId = identifier.keyId;
    return signer;
}

// The signed message that queryMessage read, or null with the last error set.
CMS_ContentInfo* signedContentOf(Message& message)
{
    auto* cmsMessage = dynamic_cast<CmsMessage*>(&message);
    if (cmsMessage == nullptr) {
        setLastError(error::invalidHandle);
        return nullptr;
    }
    CMS_ContentInfo* content = cmsMessage->summary().message.get();
    if (content == nullptr || OBJ_obj2nid(CMS_get0_type(content)) != NID_pkcs7_signed) {
        setLastError(error::invalidMessageType);
        return nullptr;
    }
    return content;
}

}  // namespace

OpenSslMessageApi::OpenSslMessageApi(StoreApi& stores) : stores_(stores) {}

std::unique_ptr<SignAndEncryptStream> OpenSslMessageApi::signAndEncrypt(
    const SignParameters& sign, const EncryptParameters& encrypt, std::span<const CertificateContext* const> recipients,
    std::uint64_t contentLength)
{
    GostEngine::activate();
    if (sign.signingCertificate == nullptr || encrypt.provider == nullptr || recipients.empty()) {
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

    std::vector<X509*> recipientCertificates;
    for (const CertificateContext* recipient : recipients) {
        if (recipient == nullptr) {
            setLastError(error::invalidParameter);
            return nullptr;
        }
        recipientCertificates.push_back(recipient->x509());
    }

    cms::SignAndEncryptSetup setup;
    setup.signerCertificate = sign.signingCertificate->x509();
    setup.signerKey = key.get();
    setup.digestAlgorithm = sign.hashAlgorithm;
    setup.messageCertificates = messageCertificates;
    setup.recipients = recipientCertificates;
    setup.provider = provider;
    setup.contentEncryptionAlgorithm = encrypt.contentEncryptionAlgorithm;
    setup.contentLength = contentLength;
    return cms::openSignAndEncrypt(setup);
}

std::unique_ptr<DecryptStream> OpenSslMessageApi::decryptMessage(const DecryptParameters& parameters,
                                                                 cms::ByteSource& message)
{
    GostEngine::activate();
    // One index for the whole message: the stores are enumerated once, however many recipient
    // entries it lists, and each key is acquired (and its password asked) at most once.
    RecipientIndex index(stores_, parameters.stores);
    const auto lookup = [&index](const cms::RecipientIdentifier& recipient) { return index.find(recipient); };
    return cms::openEnvelope(message, lookup, parameters.outline).content;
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
    SignerInfo signer = signerInfoOf(*identifier);
    CMS_SignerInfo* info = cms::signerInfoAt(content, index);
    signer.signingTime = systemTimeOf(cms::signingTimeOf(info));
    X509_ALGOR* digest = nullptr;
    CMS_SignerInfo_get0_algs(info, nullptr, nullptr, &digest, nullptr);
    const ASN1_OBJECT* digestObject = nullptr;
    if (digest != nullptr)
        X509_ALGOR_get0(&digestObject, nullptr, nullptr, digest);
    signer.digestAlgorithm = cms::dottedOid(digestObject);
    return signer;
}

std::optional<std::uint32_t> OpenSslMessageApi::signerCount(Message& message)
{
    CMS_ContentInfo* content = signedContentOf(message);
    if (content == nullptr)
        return std::nullopt;
    STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(content);
    return signers == nullptr ? 0U : static_cast<std::uint32_t>(sk_CMS_SignerInfo_num(signers));
}

std::optional<std::vector<Bytes>> OpenSslMessageApi::messageCertificates(Message& message)
{
    CMS_ContentInfo* content = signedContentOf(message);
    if (content == nullptr)
        return std::nullopt;
    std::vector<Bytes> certificates;
    const auto freeAll = [](STACK_OF(X509)* stack) { sk_X509_pop_free(stack, X509_free); };
    const std::unique_ptr<STACK_OF(X509), decltype(freeAll)> carried(CMS_get1_certs(content), freeAll);
    for (int i = 0; carried && i < sk_X509_num(carried.get()); ++i) {
        Bytes der = derOf(sk_X509_value(carried.get(), i), i2d_X509);
        if (der.empty()) {
            setLastError(error::notEnoughMemory);
            return std::nullopt;
        }
        certificates.push_back(std::move(der));
    }
    return certificates;
}

std::vector<CertificateHandle> OpenSslMessageApi::findSubjectCertificates(CertificateStore& store,
                                                                          const SignerInfo& signer)
{
    // Names compare as X.509 compares them (and OpenSSL's own signer lookup does), so that an
    // issuer's name spelt another way still finds every certificate it may mean.
    const unsigned char* cursor = signer.issuer.data();
    const std::unique_ptr<X509_NAME, OpenSslFree<X509_NAME_free>> issuer(
        signer.issuer.empty() ? nullptr : d2i_X509_NAME(nullptr, &cursor, static_cast<long>(signer.issuer.size())));
    std::vector<CertificateHandle> matches;
    CertificateHandle certificate;
    while ((certificate = stores_.enumCertificates(store, std::move(certificate)))) {
        bool named = false;
        if (!signer.issuer.empty()) {
            named = issuer && X509_NAME_cmp(X509_get_issuer_name(certificate->x509()), issuer.get()) == 0
                    && compareIntegerBlobs(certificate->serialNumber(), signer.serialNumber);
        } else if (!signer.keyId.empty()) {
            const ASN1_OCTET_STRING* keyId = X509_get0_subject_key_id(certificate->x509());
            named = keyId != nullptr && static_cast<std::size_t>(ASN1_STRING_length(keyId)) == signer.keyId.size()
                    && std::equal(signer.keyId.begin(), signer.keyId.end(), ASN1_STRING_get0_data(keyId));
        }
        if (!named)
            continue;
        CertificateHandle kept = stores_.duplicateCertificate(*certificate);
        if (!kept)
            return {};
        matches.push_back(std::move(kept));
    }
    // The end of an enumeration says "not found"; anything else is a failure to enumerate.
    if (lastError() != error::notFound)
        return {};
    return matches;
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
