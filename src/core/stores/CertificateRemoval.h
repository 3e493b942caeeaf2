// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Removing a certificate, and the private key kept beside it, from one of the user's stores: what
// the removal would take, for a confirmation, and the removal itself.

#include "core/certificates/CertificateReference.h"
#include "platform/crypto/StoreApi.h"

#include <optional>
#include <string_view>

namespace korvelin::core {

// A certificate of a store as a confirmation names it.
struct StoredCertificateFacts {
    CertificateReference certificate;  // with its store and thumbprint
    bool hasPrivateKey = false;        // its private key would go with it
};

enum class RemovalStatus {
    removed,
    notFound,          // the store holds no certificate with that thumbprint
    storeUnavailable,  // the store could not be opened
    removeFailed,      // the store could not be changed; the certificate stays
};

struct RemovalResult {
    RemovalStatus status = RemovalStatus::notFound;
    // What was removed, or was to be: the certificate when it was found, and whether its key went too.
    std::optional<StoredCertificateFacts> facts;
};

// The certificate of store `store` (index of the store table) with that SHA-1 thumbprint (hexadecimal,
// either case, colons and spaces between the digits allowed); nothing when the store cannot be opened or holds none.
std::optional<StoredCertificateFacts> DescribeStoredCertificate(platform::StoreApi& api, int store,
                                                                std::string_view thumbprint);

// Removes the certificate of store `store` with that thumbprint, and its private key with it;
// nothing else of the store is touched.
RemovalResult RemoveCertificate(platform::StoreApi& api, int store, std::string_view thumbprint);

}  // namespace korvelin::core
