// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/trust/SignerTrust.h"

#include "core/certificates/CertificateList.h"
#include "core/certificates/StoreNames.h"

#include <string_view>
#include <vector>

namespace korvelin::core {

namespace {

using platform::ChainVerdict;
using platform::ChainVerification;
using platform::DistrustReason;
using platform::RevocationCoverage;

// Judges whether a signer's certificate chains to a root the user's stores hold, and turns the
// verdict into short texts for display. StoreTrust reads the roots, intermediates and revocation
// lists once, in its constructor, and judge() passes them to the platform's chain verification
// with the certificates of the message. Later changes to the stores are therefore not seen by an
// existing StoreTrust. SummarizeTrust works on the finished verification alone and needs no store.
constexpr std::string_view trustedRoots[] = {"Root", "AuthRoot"};
constexpr std::string_view intermediates[] = {"CA"};

void collectCertificates(platform::StoreApi& api, platform::CertificateStore& store,
                         std::vector<platform::X509Ptr>& into)
{
    platform::CertificateHandle certificate;
    // The handle goes back to the enumeration at each step, so what is kept is a shared X509 that
    // the vector owns, not the store's context.
    while ((certificate = api.enumCertificates(store, std::move(certificate))))
        into.push_back(platform::shareX509(certificate->x509()));
}

// The pointers are borrowed: they are valid only while `owned` keeps its certificates, so the
// result must not outlive it.
std::vector<X509*> pointers(const std::vector<platform::X509Ptr>& owned)
{
    std::vector<X509*> raw;
    for (const auto& certificate : owned)
        raw.push_back(certificate.get());
    return raw;
}

std::string isoText(const std::optional<platform::SystemTime>& time)
{
    return time ? IsoTimeText(*time) : std::string();
}

std::string verdictKeyword(ChainVerdict verdict)
{
    // There is no default branch, so a compiler can point out a verdict added later without a
    // keyword; a value outside the enumeration gives an empty text.
    switch (verdict) {
    case ChainVerdict::trusted:
        return "trusted";
    case ChainVerdict::notTrusted:
        return "untrusted";
    case ChainVerdict::expired:
        return "expired";
    case ChainVerdict::notYetValid:
        return "not-yet-valid";
    case ChainVerdict::revoked:
        return "revoked";
    }
    return {};
}

std::string reasonKeyword(const ChainVerification& verification)
{
    switch (verification.reason) {
    case DistrustReason::none:
        return {};
    case DistrustReason::issuerNotFound:
        return "issuer-not-found";
    case DistrustReason::selfSignedNotTrusted:
        return "self-signed-not-trusted";
    case DistrustReason::badSignature:
        return "bad-signature";
    case DistrustReason::signingNotAllowed:
        return "signing-not-allowed";
    case DistrustReason::otherFailure:
        // This case passes on the text of OpenSSL itself, so a reader of the summary cannot expect
        // a closed set of keywords here.
        return verification.openSslText;
    }
    return {};
}

std::string coverageKeyword(RevocationCoverage coverage)
{
    switch (coverage) {
    case RevocationCoverage::current:
        return "current";
    case RevocationCoverage::outOfDate:
        return "out-of-date";
    case RevocationCoverage::incomplete:
        return "incomplete";
    case RevocationCoverage::none:
        return "none";
    }
    return {};
}

// The names RFC 5280 gives the CRLReason codes; 7 is not used.
std::string revocationReasonName(int code)
{
    // The code is the index, so the empty entry at 7 must stay: it keeps 8 on "removeFromCRL".
    static constexpr std::string_view names[] = {"unspecified",          "keyCompromise",   "cACompromise",
                                                 "affiliationChanged",   "superseded",      "cessationOfOperation",
                                                 "certificateHold",      "",                "removeFromCRL",
                                                 "privilegeWithdrawn",   "aACompromise"};
    // The range is tested before the table is read. Codes without a name keep their number: 7
    // gives "reason 7" and 11 gives "reason 11".
    if (code < 0 || code >= static_cast<int>(std::size(names)) || names[code].empty())
        return "reason " + std::to_string(code);
    return std::string(names[code]);
}

}  // namespace

StoreTrust::StoreTrust(platform::StoreApi& api)
{
    for (const StoreTableEntry& entry : StoreNames) {
        const platform::StoreHandle store = api.openSystemStore(entry.name);
        // A store that does not open is passed over without a report; its certificates and lists
        // are then missing from every judgement of this object.
        if (!store)
            continue;
        for (std::string_view root : trustedRoots) {
            if (entry.name == root)
                collectCertificates(api, *store, roots_);
        }
        for (std::string_view intermediate : intermediates) {
            if (entry.name == intermediate)
                collectCertificates(api, *store, intermediates_);
        }
        // Revocation lists are taken from every store that opens, whereas certificates come only
        // from the stores named above.
        for (platform::StoredCrl& crl : api.enumCrls(*store))
            crls_.push_back(std::move(crl.crl));
    }
}

ChainVerification StoreTrust::judge(X509* certificate, std::span<X509* const> messageCertificates,
                                    std::time_t at) const
{
    std::vector<X509*> untrusted = pointers(intermediates_);
    // The certificates of the message join the intermediates, not the roots: they can help to
    // build a chain, but a root that a message brings along is not thereby trusted.
    untrusted.insert(untrusted.end(), messageCertificates.begin(), messageCertificates.end());
    std::vector<X509_CRL*> crls;
    for (const auto& crl : crls_)
        crls.push_back(crl.get());
    return platform::verifyChain(certificate, pointers(roots_), untrusted, crls, at);
}

ChainVerification JudgeSignerTrust(const platform::PlatformServices& services, X509* signer,
                                   std::span<X509* const> messageCertificates, std::time_t at)
{
    // Each call reads all the stores again. To judge several signers against the same state, build
    // one StoreTrust and call judge() on it repeatedly. `services.stores` must not be null.
    return StoreTrust(*services.stores).judge(signer, messageCertificates, at);
}

bool TrustedWithoutSigning(const platform::ChainVerification& verification)
{
    // A certificate whose only reported fault is that it may not sign passes here. Expired, not
    // yet valid and revoked ones do not, nor does one distrusted for another reason.
    return verification.verdict == platform::ChainVerdict::trusted
           || (verification.verdict == platform::ChainVerdict::notTrusted
               && verification.reason == platform::DistrustReason::signingNotAllowed);
}

TrustSummary SummarizeTrust(const ChainVerification& verification)
{
    TrustSummary summary;
    summary.verdict = verdictKeyword(verification.verdict);
    summary.reason = reasonKeyword(verification);
    summary.revocation = coverageKeyword(verification.coverage);
    // An index beyond the chain names no certificate, as with an empty chain, where 0 < 0 is
    // false; the subject, issuer, serial number and dates then stay empty.
    if (verification.concerned < verification.chain.size()) {
        const platform::ChainCertificate& concerned = verification.chain[verification.concerned];
        summary.subject = concerned.subject;
        summary.issuer = concerned.issuer;
        summary.serial = SerialText(concerned.serial);
        summary.notBefore = isoText(concerned.notBefore);
        summary.notAfter = isoText(concerned.notAfter);
    }
    summary.revokedAt = isoText(verification.revocationDate);
    // A missing reason leaves the text empty, which differs from code 0, shown as "unspecified".
    if (verification.revocationReason)
        summary.revocationReason = revocationReasonName(*verification.revocationReason);
    return summary;
}

}  // namespace korvelin::core
