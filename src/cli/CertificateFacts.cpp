// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/CertificateFacts.h"

#include "cli/CommandReport.h"
#include "cli/Translation.h"
#include "core/certificates/CertificateList.h"
#include "platform/certificates/CertificateProperties.h"


namespace korvelin::cli {

namespace {

// Collects what is told about one certificate and turns it into a JSON object or a line of text.
// certificateFacts does the reading from the certificate; certificateJson and signerLine then work
// only from the collected values. Words meant for people go through tr, while JSON keys and
// key-like values are fixed English, so output read by programs does not change with the language.
std::optional<std::string> algorithmName(const std::string& objectIdentifier)
{
    const auto name = core::AlgorithmName(objectIdentifier);
    return name ? std::optional<std::string>(*name) : std::nullopt;
}

// The translated counterpart of validityKey. The unknown case leaves the switch to share the last
// return with values outside the enumeration; without a default label, compilers can warn when an
// enumerator is added but not handled here.
std::string_view validityWords(core::Validity validity)
{
    switch (validity) {
    case core::Validity::valid:
        return tr("valid now");
    case core::Validity::expired:
        return tr("expired");
    case core::Validity::notYetValid:
        return tr("not yet valid");
    case core::Validity::unknown:
        break;
    }
    return tr("validity unknown");
}

}  // namespace

// The validity in the details is judged at the time passed in, so one value of now can serve a
// whole run. An algorithm that cannot be read becomes an empty string, whereas a time that cannot
// be read stays an empty optional.
CertificateFacts certificateFacts(platform::StoreApi& api, const platform::CertificateContext& certificate,
                                  const platform::SystemTime& now)
{
    CertificateFacts facts;
    facts.details = core::DescribeCertificate(api, certificate, now);
    // The times are kept as values beside the details because signerLine uses the display texts of
    // the details, while the JSON needs ISO text made by isoTime.
    facts.validFrom = certificate.notBefore();
    facts.validTo = certificate.notAfter();
    facts.signatureAlgorithm = certificate.signatureAlgorithm().value_or(std::string());
    facts.publicKeyAlgorithm = platform::publicKeyAlgorithm(certificate).value_or(std::string());
    facts.sha1 = core::ThumbprintOf(certificate);
    return facts;
}

std::optional<std::string> isoTime(const std::optional<platform::SystemTime>& time)
{
    if (!time)
        return std::nullopt;
    return core::IsoTimeText(*time);
}

std::string_view validityKey(core::Validity validity)
{
    switch (validity) {
    case core::Validity::valid:
        return "valid";
    case core::Validity::expired:
        return "expired";
    case core::Validity::notYetValid:
        return "notYetValid";
    case core::Validity::unknown:
        break;
    }
    return "unknown";
}

// Extends the object it is given, so a caller can pass one that already has members of its own.
// The algorithm names are looked up here from the identifiers, and an unknown identifier gives an
// empty optional as its name.
JsonObject certificateJson(const CertificateFacts& facts, JsonObject object)
{
    const core::CertificateDetails& details = facts.details;
    return object.add("subject", details.subjectName)
        .add("subjectName", details.subjectX500)
        .add("lrdNumber", std::optional<std::string>(details.lrdRegistration))
        .add("issuer", details.issuerName)
        .add("issuerName", details.issuerX500)
        .add("serial", details.serial)
        .add("validFrom", isoTime(facts.validFrom))
        .add("validTo", isoTime(facts.validTo))
        .add("validity", validityKey(details.validity))
        .add("signatureAlgorithm", facts.signatureAlgorithm)
        .add("signatureAlgorithmName", algorithmName(facts.signatureAlgorithm))
        .add("publicKeyAlgorithm", facts.publicKeyAlgorithm)
        .add("publicKeyAlgorithmName", algorithmName(facts.publicKeyAlgorithm))
        .add("sha1", facts.sha1)
        .add("hasPrivateKey", details.hasPrivateKey);
}

// The word "verified" is part of the fixed text and nothing is checked here, so call this only for
// a signer whose signature has been verified. An expired certificate still gets this line, with
// its validity in the parentheses.
std::string signerLine(const CertificateFacts& facts)
{
    const core::CertificateDetails& details = facts.details;
    return fill(tr("verified: signer \"%1\", issuer \"%2\", serial %3, valid from %4 to %5 UTC (%6)"),
                {details.subjectName, details.issuerName, details.serial, details.validFrom, details.validTo,
                 validityWords(details.validity)});
}

// The outcome notVerified becomes "signatureInvalid", so the JSON word differs from the
// enumerator. The notFound case shares the final return with values outside the enumeration.
std::string_view signerOutcomeKey(core::SignerOutcome outcome)
{
    switch (outcome) {
    case core::SignerOutcome::verified:
        return "verified";
    case core::SignerOutcome::notVerified:
        return "signatureInvalid";
    case core::SignerOutcome::notFound:
        break;
    case core::SignerOutcome::ambiguous:
        return "ambiguous";
    }
    return "notFound";
}

}  // namespace korvelin::cli
