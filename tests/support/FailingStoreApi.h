// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The real store calls, except that chosen calls fail: opening a named system store, opening the
// collection, or adding a named store to a collection; or any call that a fault plan picks.

#include "platform/crypto/StoreApi.h"
#include "support/FaultPlan.h"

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
    // Names every call "stores.<call>" and fails the one it picks: a failed enumeration ends the
    // enumeration, a failed name conversion gives no text, a failed comparison finds no equality.
    FaultPlan* plan = nullptr;

    platform::StoreHandle openCollection() override;
    platform::StoreHandle openSystemStore(std::string_view name) override;
    bool addStoreToCollection(platform::CertificateStore& collection, platform::CertificateStore& sibling) override;
    platform::CertificateHandle enumCertificates(platform::CertificateStore& store,
                                                 platform::CertificateHandle previous) override;
    // Duplicating only counts a reference; it cannot fail for real and is not made to.
    platform::CertificateHandle duplicateCertificate(const platform::CertificateContext& certificate) override
    {
        return real_.duplicateCertificate(certificate);
    }
    platform::NameString nameToString(const platform::CertificateContext& certificate, platform::NameField field,
                                      platform::NameForm form, std::size_t bufferCharacters) override;
    bool compareIntegerBlob(const platform::IntegerBlob& first, const platform::IntegerBlob& second) override;
    // A failed addition writes nothing, as the real one leaves nothing behind.
    platform::CertificateAddition addCertificateContext(platform::CertificateStore& store,
                                                        const platform::CertificateContext& certificate,
                                                        std::optional<std::span<const std::uint8_t>> privateKey) override;
    // A failed removal leaves the certificate and its key where they were.
    bool deleteCertificate(platform::CertificateHandle certificate) override;
    bool deletePrivateKey(const platform::CertificateContext& certificate) override
    {
        return real_.deletePrivateKey(certificate);
    }
    // A failed addition writes nothing; a failed enumeration finds no list; a failed removal leaves
    // the list where it was.
    platform::CrlAddition addEncodedCrl(platform::CertificateStore& store,
                                        std::span<const std::uint8_t> encoded) override;
    std::vector<platform::StoredCrl> enumCrls(platform::CertificateStore& store) override;
    bool deleteCrl(const platform::StoredCrl& crl) override;
    bool hasPrivateKey(const platform::CertificateContext& certificate) override;
    platform::EvpPkeyPtr acquirePrivateKey(const platform::CertificateContext& certificate) override;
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
