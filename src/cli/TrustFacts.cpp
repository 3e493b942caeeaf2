// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/TrustFacts.h"

#include "cli/CertificateFacts.h"
#include "cli/CommandReport.h"
#include "core/certificates/CertificateList.h"
#include "core/trust/SignerTrust.h"

#include <optional>

namespace korvelin::cli {

namespace {

// The keywords of the verdict; a key that may not sign is no fault of a certificate that does not sign.
core::TrustSummary summaryFor(const platform::ChainVerification& verification, TrustRole role)
{
    core::TrustSummary summary = core::SummarizeTrust(verification);
    if (role == TrustRole::other && core::TrustedWithoutSigning(verification)) {
        summary.verdict = "trusted";
        summary.reason.clear();
    }
    return summary;
}

// "2026-12-01" of "2026-12-01T00:00:00Z"; nothing of nothing.
std::string dayOf(const std::string& isoTime)
{
    return isoTime.substr(0, 10);
}

std::optional<std::string> orNull(const std::string& text)
{
    return text.empty() ? std::nullopt : std::optional<std::string>(text);
}

std::string chainCertificateJson(const platform::ChainCertificate& certificate)
{
    return JsonObject()
        .add("subjectName", certificate.subject)
        .add("issuerName", certificate.issuer)
        .add("serial", core::SerialText(certificate.serial))
        .add("validFrom", isoTime(certificate.notBefore))
        .add("validTo", isoTime(certificate.notAfter))
        .text();
}

}  // namespace

bool isTrusted(const platform::ChainVerification& verification, TrustRole role)
{
    return summaryFor(verification, role).verdict == "trusted";
}

std::string trustClause(const platform::ChainVerification& verification, TrustRole role)
{
    const core::TrustSummary summary = summaryFor(verification, role);
    if (summary.verdict == "trusted")
        return "trusted (revocation " + summary.revocation + ")";
    std::string clause = summary.verdict;
    if (summary.verdict == "expired")
        clause += " " + dayOf(summary.notAfter);
    else if (summary.verdict == "not-yet-valid")
        clause += " " + dayOf(summary.notBefore);
    else if (summary.verdict == "revoked" && !summary.revokedAt.empty())
        clause += " " + dayOf(summary.revokedAt);
    if (!summary.reason.empty())
        clause += " (" + summary.reason + ")";
    else if (!summary.revocationReason.empty())
        clause += " (" + summary.revocationReason + ")";
    if (clause.back() == ' ')
        clause.pop_back();
    return clause + ": " + inQuotes(summary.subject);
}

JsonObject trustJson(const platform::ChainVerification& verification, TrustRole role)
{
    const core::TrustSummary summary = summaryFor(verification, role);
    JsonObject object;
    object.add("verdict", summary.verdict)
        .add("reason", orNull(summary.reason))
        .add("revocation", summary.revocation);
    if (verification.concerned < verification.chain.size())
        object.addJson("certificate", chainCertificateJson(verification.chain[verification.concerned]));
    object.add("revokedAt", orNull(summary.revokedAt)).add("revocationReason", orNull(summary.revocationReason));
    std::string chain;
    for (const platform::ChainCertificate& certificate : verification.chain)
        chain += (chain.empty() ? "" : ",") + chainCertificateJson(certificate);
    return object.addJson("chain", "[" + chain + "]");
}

}  // namespace korvelin::cli
