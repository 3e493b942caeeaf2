// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The real message calls, except that signing and encrypting can be made to fail with a chosen
// last error, and any call that a fault plan picks fails with the plan's error.

#include "platform/crypto/MessageApi.h"
#include "platform/system/SystemError.h"
#include "support/FaultPlan.h"

#include <optional>

namespace korvelin::test {

class FailingMessageApi final : public platform::MessageApi {
public:
    explicit FailingMessageApi(platform::MessageApi& real) : real_(real) {}

    std::optional<platform::ErrorCode> failSigning;  // signAndEncrypt fails, leaving this last error
    FaultPlan* plan = nullptr;                       // names every call "messages.<call>"
    platform::ErrorCode planError = platform::error::internalFailure;  // the last error a planned fault leaves

    using platform::MessageApi::decryptMessage;
    using platform::MessageApi::queryMessage;
    using platform::MessageApi::signAndEncrypt;
    using platform::MessageApi::verifyMessageSignature;

    std::unique_ptr<platform::SignAndEncryptStream> signAndEncrypt(
        const platform::SignParameters& sign, const platform::EncryptParameters& encrypt,
        std::span<const platform::CertificateContext* const> recipients, std::uint64_t contentLength) override
    {
        const FaultPlan::Scope call(plan, "messages.signAndEncrypt");
        if (failSigning || call.fails()) {
            platform::setLastError(failSigning.value_or(planError));
            return nullptr;
        }
        return real_.signAndEncrypt(sign, encrypt, recipients, contentLength);
    }
    std::unique_ptr<platform::DecryptStream> decryptMessage(const platform::DecryptParameters& parameters,
                                                            platform::cms::ByteSource& message) override
    {
        const FaultPlan::Scope call(plan, "messages.decryptMessage");
        if (call.fails()) {
            platform::setLastError(planError);
            return nullptr;
        }
        return real_.decryptMessage(parameters, message);
    }
    platform::MessageHandle queryMessage(platform::cms::ByteSource& content,
                                         const platform::cms::ContentSink& sink) override
    {
        const FaultPlan::Scope call(plan, "messages.queryMessage");
        if (call.fails()) {
            platform::setLastError(planError);
            return {};
        }
        return real_.queryMessage(content, sink);
    }
    std::optional<platform::SignerInfo> signerInfo(platform::Message& message, std::uint32_t index) override
    {
        const FaultPlan::Scope call(plan, "messages.signerInfo");
        if (call.fails()) {
            platform::setLastError(planError);
            return std::nullopt;
        }
        return real_.signerInfo(message, index);
    }
    std::optional<std::uint32_t> signerCount(platform::Message& message) override
    {
        const FaultPlan::Scope call(plan, "messages.signerCount");
        if (call.fails()) {
            platform::setLastError(planError);
            return std::nullopt;
        }
        return real_.signerCount(message);
    }
    std::optional<std::vector<platform::Bytes>> messageCertificates(platform::Message& message) override
    {
        const FaultPlan::Scope call(plan, "messages.messageCertificates");
        if (call.fails()) {
            platform::setLastError(planError);
            return std::nullopt;
        }
        return real_.messageCertificates(message);
    }
    std::vector<platform::CertificateHandle> findSubjectCertificates(platform::CertificateStore& store,
                                                                     const platform::SignerInfo& signer) override
    {
        const FaultPlan::Scope call(plan, "messages.findSubjectCertificates");
        if (call.fails()) {
            platform::setLastError(planError);
            return {};
        }
        return real_.findSubjectCertificates(store, signer);
    }
    bool verifyMessageSignature(const platform::VerifyParameters& parameters, std::uint32_t signerIndex,
                                platform::Message& message) override
    {
        const FaultPlan::Scope call(plan, "messages.verifyMessageSignature");
        if (call.fails()) {
            platform::setLastError(planError);
            return false;
        }
        return real_.verifyMessageSignature(parameters, signerIndex, message);
    }
    // Handles carry the real API, which closes them.
    void closeMessage(platform::Message* message) noexcept override { real_.closeMessage(message); }

private:
    platform::MessageApi& real_;
};

}  // namespace korvelin::test
