// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The certificate store calls of the crypto service: open system stores and collections, enumerate
// their certificates, name texts, integer comparison, close; and, beyond reading, adding and
// deleting certificates and reaching a certificate's private key; adding, enumerating and deleting
// certificate revocation lists.

#include "platform/certificates/CertificateContext.h"
#include "platform/certificates/CertificateNames.h"
#include "platform/certificates/IntegerBlob.h"
#include "platform/openssl/OpenSslPointers.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace korvelin::platform {

class PasswordPrompt;
class StoreApi;

inline constexpr std::uint32_t closeStoreForce = 1;  // CERT_CLOSE_STORE_FORCE_FLAG
inline constexpr std::size_t nameBufferCharacters = 1024;

// A store as an implementation of StoreApi defines it.
class CertificateStore {
public:
    virtual ~CertificateStore() = default;
};

// Closes a store through the API that opened it, with the force flag.
class StoreClose {
public:
    StoreClose() = default;
    explicit StoreClose(StoreApi* api) : api_(api) {}
    void operator()(CertificateStore* store) const;

private:
    StoreApi* api_ = nullptr;
};

// Frees a certificate context through the API that handed it out.
class CertificateFree {
public:
    CertificateFree() = default;
    explicit CertificateFree(StoreApi* api) : api_(api) {}
    void operator()(CertificateContext* context) const;

private:
    StoreApi* api_ = nullptr;
};

using StoreHandle = std::unique_ptr<CertificateStore, StoreClose>;
using CertificateHandle = std::unique_ptr<CertificateContext, CertificateFree>;

// What adding a certificate, with the private key given for it, did to a store.
enum class CertificateAddition {
    added,            // the certificate, and the key given, were written
    keyAdded,         // the certificate was there; the key given was written beside it
    alreadyPresent,   // the certificate was there, and so was the key given, byte for byte
    otherKeyPresent,  // the certificate was there with a key file of other bytes, which stays; nothing written
    writeFailed,      // the store could not be written; nothing was left behind
};

// A store folder, certificate or key file that is not read because another user owns it or
// others may write to it; or a key file that is read although others may read it.
struct UnsafeStorePath {
    std::filesystem::path path;
    bool ownedByAnother = false;  // else: its group or others may write to it
    bool readableByOthers = false;  // a key file read all the same: its group or others may read it
};

// What adding a certificate revocation list did to a store.
enum class CrlAddition {
    added,           // the list was written
    alreadyPresent,  // the same list, byte for byte, was there; nothing written
    notACrl,         // the bytes are no DER certificate revocation list; nothing written
    writeFailed,     // the store could not be written; nothing was left behind
};

// A certificate revocation list as a store keeps it: the parsed list and the file it was read from.
struct StoredCrl {
    X509CrlPtr crl;
    std::filesystem::path file;
};

using UnsafePathSink = std::function<void(const UnsafeStorePath&)>;

class StoreApi {
public:
    virtual ~StoreApi() = default;

    // CertOpenStore(CERT_STORE_PROV_COLLECTION): an empty collection; empty on failure.
    virtual StoreHandle openCollection() = 0;

    // CertOpenSystemStore: the current user's store of that name; empty on failure. A store that
    // has never been written is an empty store.
    virtual StoreHandle openSystemStore(std::string_view name) = 0;

    // CertAddStoreToCollection: the collection enumerates its siblings in the order they were added.
    virtual bool addStoreToCollection(CertificateStore& collection, CertificateStore& sibling) = 0;

    // CertEnumCertificatesInStore: the certificate after `previous` (the first when it is empty);
    // `previous` is freed; empty after the last.
    virtual CertificateHandle enumCertificates(CertificateStore& store, CertificateHandle previous) = 0;

    // CertDuplicateCertificateContext: another reference to the same certificate, which stays
    // valid while the enumeration that handed out `certificate` goes on.
    virtual CertificateHandle duplicateCertificate(const CertificateContext& certificate) = 0;

    // CertNameToStr into a buffer of `bufferCharacters` characters.
    virtual NameString nameToString(const CertificateContext& certificate, NameField field, NameForm form,
                                    std::size_t bufferCharacters) = 0;

    // CertCompareIntegerBlob: equal as signed integers.
    virtual bool compareIntegerBlob(const IntegerBlob& first, const IntegerBlob& second) = 0;

    // CertAddCertificateContextToStore: adds `certificate` (a context of any store, or of none)
    // with `privateKey`, the bytes of its private key file as the store is to keep them (PKCS#8,
    // plain or protected by a password, PEM or DER), which the caller has found to belong to it.
    // Either everything given is written or nothing is.
    virtual CertificateAddition addCertificateContext(CertificateStore& store, const CertificateContext& certificate,
                                                      std::optional<std::span<const std::uint8_t>> privateKey) = 0;

    // CertDeleteCertificateFromStore: removes the certificate and its private key from its store
    // and frees the context. False when the store cannot be changed.
    virtual bool deleteCertificate(CertificateHandle certificate) = 0;

    // Removes the private key kept beside a certificate of a store and leaves the certificate (an
    // import takes back a key it added when a later step fails). False when the store cannot be
    // changed; true when there was no key.
    virtual bool deletePrivateKey(const CertificateContext& certificate) = 0;

    // CertAddEncodedCRLToStore: adds the revocation list `encoded` (DER) to the store, beside its
    // certificates. Either the whole list is written or nothing is.
    virtual CrlAddition addEncodedCrl(CertificateStore& store, std::span<const std::uint8_t> encoded) = 0;

    // CertEnumCRLsInStore: the revocation lists of the store as they are on disk now, in the byte
    // order of their file names; a collection's, sibling by sibling. Empty for a store without
    // lists, and on failure with the last error set (invalidHandle; accessDenied when a folder
    // cannot be listed).
    virtual std::vector<StoredCrl> enumCrls(CertificateStore& store) = 0;

    // CertDeleteCRLFromStore: removes a list that enumCrls handed out from its store. False when
    // the store cannot be changed; true when the list was gone already.
    virtual bool deleteCrl(const StoredCrl& crl) = 0;

    // Whether the owner of the certificate holds its private key in the stores.
    virtual bool hasPrivateKey(const CertificateContext& certificate) = 0;

    // The certificate's private key; a protected key asks the installed password prompt, and asks
    // again after a wrong password as often as the prompt allows. Empty on failure, with the last
    // error set (noKeyProperty; cancelled when no password was given; wrongPassword when the last
    // one allowed was wrong; badKeyset when the key does not belong to the certificate; badEncode).
    virtual EvpPkeyPtr acquirePrivateKey(const CertificateContext& certificate) = 0;

    // The prompt for passwords of protected keys; null: protected keys cannot be opened.
    virtual void setPasswordPrompt(PasswordPrompt* prompt) = 0;

    // Where the stores tell of what they pass over for its owner or mode: each path once, until a
    // sink is installed again (once per job). None by default.
    virtual void setUnsafePathSink(UnsafePathSink sink) { static_cast<void>(sink); }

    // Called by the handles; callers close and free by resetting them.
    virtual void closeStore(CertificateStore* store, std::uint32_t flags) noexcept = 0;
    virtual void freeCertificate(CertificateContext* certificate) noexcept = 0;

protected:
    StoreHandle makeStoreHandle(std::unique_ptr<CertificateStore> store)
    {
        return StoreHandle(store.release(), StoreClose(this));
    }
    CertificateHandle makeCertificateHandle(std::unique_ptr<CertificateContext> certificate)
    {
        return CertificateHandle(certificate.release(), CertificateFree(this));
    }
};

}  // namespace korvelin::platform
