// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The store calls on OpenSSL and the file system: each system store is a directory of DER
// certificate files, enumerated in the byte order of their names, with private keys and
// certificate revocation lists beside them.

#include "platform/crypto/StoreApi.h"

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <set>

namespace korvelin::platform {

class OpenSslStoreApi final : public StoreApi {
public:
    // Stores under userStoresRoot(), looked up afresh at every open.
    OpenSslStoreApi();
    // Stores under `root`.
    explicit OpenSslStoreApi(std::filesystem::path root);

    StoreHandle openCollection() override;
    StoreHandle openSystemStore(std::string_view name) override;
    bool addStoreToCollection(CertificateStore& collection, CertificateStore& sibling) override;
    CertificateHandle enumCertificates(CertificateStore& store, CertificateHandle previous) override;
    CertificateHandle duplicateCertificate(const CertificateContext& certificate) override;
    NameString nameToString(const CertificateContext& certificate, NameField field, NameForm form,
                            std::size_t bufferCharacters) override;
    bool compareIntegerBlob(const IntegerBlob& first, const IntegerBlob& second) override;
    CertificateAddition addCertificateContext(CertificateStore& store, const CertificateContext& certificate,
                                              std::optional<std::span<const std::uint8_t>> privateKey) override;
    bool deleteCertificate(CertificateHandle certificate) override;
    bool deletePrivateKey(const CertificateContext& certificate) override;
    CrlAddition addEncodedCrl(CertificateStore& store, std::span<const std::uint8_t> encoded) override;
    std::vector<StoredCrl> enumCrls(CertificateStore& store) override;
    bool deleteCrl(const StoredCrl& crl) override;
    bool hasPrivateKey(const CertificateContext& certificate) override;
    EvpPkeyPtr acquirePrivateKey(const CertificateContext& certificate) override;
    void setPasswordPrompt(PasswordPrompt* prompt) override { prompt_ = prompt; }
    void setUnsafePathSink(UnsafePathSink sink) override;
    void closeStore(CertificateStore* store, std::uint32_t flags) noexcept override;
    void freeCertificate(CertificateContext* certificate) noexcept override;

    // Stores opened and not yet closed, and certificate contexts not yet freed, over all instances.
    static std::size_t liveStores() noexcept;
    static std::size_t liveCertificates() noexcept;

private:
    std::filesystem::path root() const;
    // Whether a store folder or file of this owner and mode may be read; tells the sink when not.
    bool trusted(const std::filesystem::path& path, uid_t owner, mode_t mode);

    std::optional<std::filesystem::path> fixedRoot_;
    PasswordPrompt* prompt_ = nullptr;
    UnsafePathSink unsafeSink_;
    std::set<std::filesystem::path> reported_;
};

}  // namespace korvelin::platform
