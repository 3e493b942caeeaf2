// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Whether a certificate chains to a trusted root at a given time, judged by OpenSSL's chain
// verification with revocation lists: the verdict, the certificate it concerns, the chain as built
// and how far the lists covered it.

#include "platform/certificates/IntegerBlob.h"
#include "platform/certificates/SystemTime.h"
#include "platform/openssl/OpenSslPointers.h"

#include <ctime>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace korvelin::platform {

enum class ChainVerdict {
    trusted,
    notTrusted,  // why: DistrustReason
    expired,  // the certificate concerned is past its notAfter
    notYetValid,  // the certificate concerned is before its notBefore
    revoked,  // a list of its issuer names the certificate concerned
};

enum class DistrustReason {
    none,
    issuerNotFound,  // no certificate given issued the certificate concerned, the last one found
    selfSignedNotTrusted,  // the chain ends in the certificate concerned, self-signed and not trusted
    badSignature,  // the certificate concerned does not verify with its issuer's key
    signingNotAllowed,  // the chain holds, but the leaf's key usage leaves out digitalSignature
    otherFailure,  // OpenSSL refused the chain for another cause: see openSslError
};

// How far the revocation lists covered the certificates below the root.
enum class RevocationCoverage {
    current,  // a current list of the issuer for each
    outOfDate,  // a list for each, at least one of them past its next update or not yet in force
    incomplete,  // a list for some, none for others
    none,  // no list for any
};

enum class CertificateRevocation {
    current,  // checked against a current list of its issuer
    outOfDate,  // checked against the newest list of its issuer, which is not current
    noList,  // no list of its issuer was given
    notChecked,  // the root, or a certificate the verification did not reach
};

// One certificate of the chain as built; names are X.500 text.
struct ChainCertificate {
    X509Ptr certificate;
    std::string subject;
    std::string issuer;
    IntegerBlob serial;
    std::optional<SystemTime> notBefore;
    std::optional<SystemTime> notAfter;
    CertificateRevocation revocation = CertificateRevocation::notChecked;
};

struct ChainVerification {
    ChainVerdict verdict = ChainVerdict::notTrusted;
    DistrustReason reason = DistrustReason::none;
    // The chain from the leaf (0) up to the root, or as far as it was built.
    std::vector<ChainCertificate> chain;
    // The index in `chain` of the certificate the verdict concerns; the leaf's for trusted.
    std::size_t concerned = 0;
    // For revoked: when, and the CRLReason code when the list gives one.
    std::optional<SystemTime> revocationDate;
    std::optional<int> revocationReason;
    RevocationCoverage coverage = RevocationCoverage::none;
    // For otherFailure: OpenSSL's verification error and its text.
    int openSslError = 0;
    std::string openSslText;
};

// Verifies `leaf` at time `at`: `trusted` are the roots, `untrusted` the certificates a chain may
// pass through, `crls` the revocation lists, checked for every certificate below the root whose
// issuer has one. Verdicts beyond trusted follow OpenSSL's order: the chain is built (issuer not
// found, self-signed and not trusted), revocation checked, then signatures and validity from the
// root down; the leaf's key usage is judged last, once the chain holds.
ChainVerification verifyChain(X509* leaf, std::span<X509* const> trusted, std::span<X509* const> untrusted,
                              std::span<X509_CRL* const> crls, std::time_t at);

}  // namespace korvelin::platform
