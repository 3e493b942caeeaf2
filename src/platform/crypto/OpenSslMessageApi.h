#pragma once

// The message calls on OpenSSL CMS, with certificates and private keys from the store service.

#include "platform/crypto/MessageApi.h"
#include "platform/crypto/StoreApi.h"

#include <cstddef>

namespace korvelin::platform {

class OpenSslMessageApi final : public MessageApi {
public:
    explicit OpenSslMessageApi(StoreApi& stores);

    std::optional<Bytes> signAndEncrypt(const SignParameters& sign, const EncryptParameters& encrypt,
                                        std::span<const CertificateContext* const> recipients,
                                        std::span<const std::uint8_t> content) override;
    std::optional<Bytes> decryptMessage(const DecryptParameters& parameters,
                                        std::span<const std::uint8_t> message) override;
    MessageHandle queryMessage(std::span<const std::uint8_t> blob) override;
    std::optional<SignerInfo> signerInfo(Message& message, std::uint32_t index) override;
    CertificateHandle findSubjectCertificate(CertificateStore& store, const SignerInfo& signer) override;
    std::optional<Bytes> verifyMessageSignature(const VerifyParameters& parameters, std::uint32_t signerIndex,
                                                std::span<const std::uint8_t> message) override;
    void closeMessage(Message* message) noexcept override;

    // Messages opened and not yet closed, over all instances.
    static std::size_t liveMessages() noexcept;

private:
    StoreApi& stores_;
};

}  // namespace korvelin::platform
