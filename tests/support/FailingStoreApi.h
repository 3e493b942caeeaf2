#pragma once

// The real store calls, except that chosen calls fail: opening a named system store, opening the
// collection, or adding a named store to a collection.

#include "platform/crypto/StoreApi.h"

#include <optional>
#include <string>
#include <vector>

namespace korvelin::test {

class FailingStoreApi final : public platform::StoreApi {
public:
    explicit FailingStoreApi(platform::StoreApi& real) : real_(real) {}

    std::optional<std::string> failOpening;      // this system store does not open
    std::optional<std::string> failAdding;       // this system store cannot join a collection
    bool failCollection = false;                 // no collection can be opened
    std::vector<std::string> opened;             // system store names, in the order asked for

    platform::StoreHandle openCollection() override;
    platform::StoreHandle openSystemStore(std::string_view name) override;
    bool addStoreToCollection(platform::CertificateStore& collection, platform::CertificateStore& sibling) override;
    platform::CertificateHandle enumCertificates(platform::CertificateStore& store,
                                                 platform::CertificateHandle previous) override
    {
        return real_.enumCertificates(store, std::move(previous));
    }
    platform::NameString nameToString(const platform::CertificateContext& certificate, platform::NameField field,
                                      platform::NameForm form, std::size_t bufferCharacters) override
    {
        return real_.nameToString(certificate, field, form, bufferCharacters);
    }
    bool compareIntegerBlob(const platform::IntegerBlob& first, const platform::IntegerBlob& second) override
    {
        return real_.compareIntegerBlob(first, second);
    }
    platform::AddResult addCertificateFile(platform::CertificateStore& store, const std::filesystem::path& certificate,
                                           const std::optional<std::filesystem::path>& privateKey) override
    {
        return real_.addCertificateFile(store, certificate, privateKey);
    }
    bool deleteCertificate(platform::CertificateHandle certificate) override
    {
        return real_.deleteCertificate(std::move(certificate));
    }
    bool hasPrivateKey(const platform::CertificateContext& certificate) override
    {
        return real_.hasPrivateKey(certificate);
    }
    platform::EvpPkeyPtr acquirePrivateKey(const platform::CertificateContext& certificate) override
    {
        return real_.acquirePrivateKey(certificate);
    }
    void setPasswordPrompt(platform::PasswordPrompt* prompt) override { real_.setPasswordPrompt(prompt); }
    // Handles carry the real API, which closes and frees them.
    void closeStore(platform::CertificateStore* store, std::uint32_t flags) noexcept override
    {
        real_.closeStore(store, flags);
    }
    void freeCertificate(platform::CertificateContext* certificate) noexcept override
    {
        real_.freeCertificate(certificate);
    }

private:
    platform::StoreApi& real_;
    std::vector<std::pair<const platform::CertificateStore*, std::string>> names_;
};

}  // namespace korvelin::test
