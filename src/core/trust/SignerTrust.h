// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Whether the user's stores vouch for a signer's certificate: it chains to a root of the Root or
// AuthRoot store through certificates of the CA store or of the message, each of them valid and
// revoked by no list of any store, and its key may sign.

#include "platform/PlatformServices.h"
#include "platform/certificates/ChainVerification.h"

#include <ctime>
#include <span>
#include <string>
#include <vector>

namespace korvelin::core {

// The certificates and revocation lists of the user's stores that judge a certificate, read once
// for as many verdicts as a caller needs (a listing judges every certificate): the roots of Root
// and AuthRoot, the intermediates of CA, the lists of every store. A store that does not open lends
// nothing.
class StoreTrust {
public:
    explicit StoreTrust(platform::StoreApi& api);

    // The verdict on `certificate` at `at`; `messageCertificates` join the intermediates.
    platform::ChainVerification judge(X509* certificate, std::span<X509* const> messageCertificates,
                                      std::time_t at = std::time(nullptr)) const;

private:
    std::vector<platform::X509Ptr> roots_;
    std::vector<platform::X509Ptr> intermediates_;
    std::vector<platform::X509CrlPtr> crls_;
};

// The verdict on `signer` at `at` (now, but for tests) from the certificates and revocation lists
// of the stores as they are on disk (StoreTrust, read for this one verdict); `messageCertificates` are those the message carries. A store
// that does not open lends nothing.
platform::ChainVerification JudgeSignerTrust(const platform::PlatformServices& services, X509* signer,
                                             std::span<X509* const> messageCertificates,
                                             std::time_t at = std::time(nullptr));

// Whether the verdict holds for a certificate that need not sign (a recipient's, a CA's, one
// listed): a key usage without digitalSignature is no fault of such a certificate.
bool TrustedWithoutSigning(const platform::ChainVerification& verification);

// The verdict in short words, for a command-line report: keywords, and the certificate it concerns.
struct TrustSummary {
    std::string verdict;  // trusted, untrusted, expired, not-yet-valid, revoked
    // For untrusted: issuer-not-found, self-signed-not-trusted, bad-signature, signing-not-allowed,
    // or OpenSSL's text of its error.
    std::string reason;
    // How far revocation lists covered the chain: current, out-of-date, incomplete, none.
    std::string revocation;
    // The certificate concerned: its names in full, its serial as SerialText writes it, its dates
    // as yyyy-mm-ddThh:mm:ssZ (empty when unreadable).
    std::string subject;
    std::string issuer;
    std::string serial;
    std::string notBefore;
    std::string notAfter;
    std::string revokedAt;         // for revoked; empty when the list gives no date
    std::string revocationReason;  // for revoked: the CRLReason's name; empty when the list gives none
};

TrustSummary SummarizeTrust(const platform::ChainVerification& verification);

}  // namespace korvelin::core
