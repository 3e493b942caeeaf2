// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/TrustFacts.h"

#include "cli/CertificateFacts.h"
#include "cli/CommandReport.h"
#include "cli/Translation.h"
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

// The verdict's keywords (core::TrustSummary) in the run's language: as they are in English, in
// words elsewhere; OpenSSL's own text of an error it found in the chain is left as it is.
std::string words(const std::string& keyword)
{
    static constexpr std::string_view keywords[] = {
        "trusted",          "untrusted",   "expired",          "not-yet-valid",       "revoked",
        "issuer-not-found", "self-signed-not-trusted",         "bad-signature",       "signing-not-allowed",
        "current",          "out-of-date", "incomplete",       "none"};
    const char* const translations[] = {
        tr("trusted"),          tr("untrusted"),   tr("expired"),       tr("not-yet-valid"), tr("revoked"),
        tr("issuer-not-found"), tr("self-signed-not-trusted"),          tr("bad-signature"), tr("signing-not-allowed"),
        tr("current"),          tr("out-of-date"), tr("incomplete"),    tr("none")};
    for (std::size_t i = 0; i < std::size(keywords); ++i) {
        if (keyword == keywords[i])
            return translations[i];
    }
    return keyword;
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
        return fill(tr("trusted (revocation %1)"), {words(summary.revocation)});
    std::string clause = words(summary.verdict);
    if (summary.verdict == "expired")
        clause += " " + dayOf(summary.notAfter);
    else if (summary.verdict == "not-yet-valid")
        clause += " " + dayOf(summary.notBefore);
    else if (summary.verdict == "revoked" && !summary.revokedAt.empty())
        clause += " " + dayOf(summary.revokedAt);
    if (!summary.reason.empty())
        clause += " (" + words(summary.reason) + ")";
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
