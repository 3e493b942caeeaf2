// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The message calls on OpenSSL and the GOST engine for the asymmetric work and our own GOST bulk
// primitives for the content, with certificates and private keys from the store service.

#include "platform/crypto/MessageApi.h"
#include "platform/crypto/StoreApi.h"

#include <cstddef>

namespace korvelin::platform {

class OpenSslMessageApi final : public MessageApi {
public:
    explicit OpenSslMessageApi(StoreApi& stores);

    using MessageApi::decryptMessage;
    using MessageApi::queryMessage;
    using MessageApi::signAndEncrypt;
    using MessageApi::verifyMessageSignature;

    std::unique_ptr<SignAndEncryptStream> signAndEncrypt(const SignParameters& sign, const EncryptParameters& encrypt,
                                                         std::span<const CertificateContext* const> recipients,
                                                         std::uint64_t contentLength) override;
    std::unique_ptr<DecryptStream> decryptMessage(const DecryptParameters& parameters, cms::ByteSource& message) override;
    MessageHandle queryMessage(cms::ByteSource& content, const cms::ContentSink& sink) override;
    std::optional<SignerInfo> signerInfo(Message& message, std::uint32_t index) override;
    std::optional<std::uint32_t> signerCount(Message& message) override;
    std::optional<std::vector<Bytes>> messageCertificates(Message& message) override;
    std::vector<CertificateHandle> findSubjectCertificates(CertificateStore& store, const SignerInfo& signer) override;
    bool verifyMessageSignature(const VerifyParameters& parameters, std::uint32_t signerIndex, Message& message) override;
    void closeMessage(Message* message) noexcept override;

    // Messages opened and not yet closed, over all instances.
    static std::size_t liveMessages() noexcept;

private:
    StoreApi& stores_;
};

}  // namespace korvelin::platform
