#pragma once

// The real message calls, except that signing and encrypting can be made to fail with a chosen
// last error.

#include "platform/crypto/MessageApi.h"
#include "platform/system/SystemError.h"

#include <optional>

namespace korvelin::test {

class FailingMessageApi final : public platform::MessageApi {
public:
    explicit FailingMessageApi(platform::MessageApi& real) : real_(real) {}

    std::optional<platform::ErrorCode> failSigning;  // signAndEncrypt fails, leaving this last error

    std::optional<platform::Bytes> signAndEncrypt(const platform::SignParameters& sign,
                                                  const platform::EncryptParameters& encrypt,
                                                  std::span<const platform::CertificateContext* const> recipients,
                                                  std::span<const std::uint8_t> content) override
    {
        if (failSigning) {
            platform::setLastError(*failSigning);
            return std::nullopt;
        }
        return real_.signAndEncrypt(sign, encrypt, recipients, content);
    }
    std::optional<platform::Bytes> decryptMessage(const platform::DecryptParameters& parameters,
                                                  std::span<const std::uint8_t> message) override
    {
        return real_.decryptMessage(parameters, message);
    }
    platform::MessageHandle queryMessage(std::span<const std::uint8_t> blob) override
    {
        return real_.queryMessage(blob);
    }
    std::optional<platform::SignerInfo> signerInfo(platform::Message& message, std::uint32_t index) override
    {
        return real_.signerInfo(message, index);
    }
    platform::CertificateHandle findSubjectCertificate(platform::CertificateStore& store,
                                                       const platform::SignerInfo& signer) override
    {
        return real_.findSubjectCertificate(store, signer);
    }
    std::optional<platform::Bytes> verifyMessageSignature(const platform::VerifyParameters& parameters,
                                                          std::uint32_t signerIndex,
                                                          std::span<const std::uint8_t> message) override
    {
        return real_.verifyMessageSignature(parameters, signerIndex, message);
    }
    // Handles carry the real API, which closes them.
    void closeMessage(platform::Message* message) noexcept override { real_.closeMessage(message); }

private:
    platform::MessageApi& real_;
};

}  // namespace korvelin::test
