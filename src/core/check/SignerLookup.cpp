// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/check/SignerLookup.h"

#include "core/certificates/CertificateList.h"
#include "platform/certificates/CertificateFile.h"
#include "platform/certificates/CertificateNames.h"

#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>

namespace korvelin::core {

namespace {

// Finds the certificate that belongs to a signer of a message and reports on the signers after the
// first. A signer is identified by issuer and serial number or else by key identifier, and both
// the display names and the comparisons follow that choice. LookUpSigner searches the stores,
// merges equal certificates and lets those carried in the message settle a tie. CheckOtherSigners
// repeats this for the signers from index 1 and verifies each one whose certificate is found; its
// results feed the closing status text.
std::string hexText(std::span<const std::uint8_t> bytes)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    for (const std::uint8_t byte : bytes) {
        // The high half comes first: 0x3F gives "3F", and 0x0A gives "0A" with its zero kept.
        text += digits[byte >> 4];
        text += digits[byte & 0x0F];
    }
    return text;
}


}  // namespace

// Fills either issuer and serial or keyId, never both; AmbiguousSignerText relies on this to
// choose its wording. A non-empty issuer wins even if a key identifier is given too.
SignerName CertificateNameOf(const platform::Bytes& issuer, const platform::IntegerBlob& serial,
                             const platform::Bytes& keyId)
{
    SignerName name;
    if (!issuer.empty()) {
        // An issuer that cannot be turned into text leaves an empty name, but the serial number is
        // still given.
        name.issuer = platform::nameTextOfDer(issuer, platform::NameForm::x500).value_or("");
        name.serial = SerialText(serial);
    } else {
        name.keyId = hexText(keyId);
    }
    return name;
}

SignerName SignerNameOf(const platform::SignerInfo& signer)
{
    return CertificateNameOf(signer.issuer, signer.serialNumber, signer.keyId);
}

// Makes the same choice as CertificateNameOf: when the signer gives an issuer, issuer and serial
// number decide alone, and the key identifier is not tried after a mismatch.
bool SignerNamesCertificate(const platform::SignerInfo& signer, X509* certificate)
{
    if (!signer.issuer.empty()) {
        // d2i_X509_NAME advances the pointer it is given, so it gets a copy.
        const unsigned char* cursor = signer.issuer.data();
        const std::unique_ptr<X509_NAME, decltype(&X509_NAME_free)> issuer(
            d2i_X509_NAME(nullptr, &cursor, static_cast<long>(signer.issuer.size())), &X509_NAME_free);
        // An issuer that does not parse is null and matches nothing. The serial number is compared
        // too, since one issuer signs many certificates.
        return issuer && X509_NAME_cmp(X509_get_issuer_name(certificate), issuer.get()) == 0
               && platform::compareIntegerBlobs(platform::serialNumberOf(certificate), signer.serialNumber);
    }
    // Borrowed from the certificate, so not freed here; null when the certificate has no subject
    // key identifier.
    const ASN1_OCTET_STRING* keyId = X509_get0_subject_key_id(certificate);
    // The lengths must be compared before std::equal, which reads as many bytes from the
    // certificate's identifier as the signer's has.
    return !signer.keyId.empty() && keyId != nullptr
           && static_cast<std::size_t>(ASN1_STRING_length(keyId)) == signer.keyId.size()
           && std::equal(signer.keyId.begin(), signer.keyId.end(), ASN1_STRING_get0_data(keyId));
}

// Returns the first match in the message's order. Null stands both for no match and for
// certificates that could not be read.
std::unique_ptr<platform::CertificateContext> CarriedSignerCertificate(const platform::PlatformServices& services,
                                                                       platform::Message& message,
                                                                       const platform::SignerInfo& signer)
{
    const auto carried = services.messages->messageCertificates(message);
    if (!carried)
        return nullptr;
    for (const platform::Bytes& der : *carried) {
        std::unique_ptr<platform::CertificateContext> certificate = platform::decodeCertificate(der);
        if (certificate && SignerNamesCertificate(signer, certificate->x509()))
            return certificate;
    }
    // Encodings that did not parse may leave entries in OpenSSL's error queue, which later calls
    // on this thread could take for their own.
    ERR_clear_error();
    return nullptr;
}

// Ends in one of four ways: an error alone when nothing is found, a certificate alone when one is,
// matches alone when several tie, or matches together with the certificate when the message
// settles the tie.
SignerLookup LookUpSigner(const platform::PlatformServices& services, platform::CertificateStore& collection,
                          platform::Message& message, const platform::SignerInfo& signer)
{
    SignerLookup found;
    found.name = SignerNameOf(signer);
    std::vector<platform::CertificateHandle> matched = services.messages->findSubjectCertificates(collection, signer);
    if (matched.empty()) {
        // Read straight after the search, before another call can replace it.
        found.error = platform::lastError();
        return found;
    }

    // A certificate that several stores hold is one certificate.
    std::vector<platform::CertificateHandle> distinct;
    // Kept in step with `distinct`: encodings[i] is the encoding of distinct[i], which lets an
    // index found in one pick from the other below.
    std::vector<std::vector<std::uint8_t>> encodings;
    for (platform::CertificateHandle& certificate : matched) {
        std::vector<std::uint8_t> encoding = certificate->encoded();
        // Only the first handle of equal encodings is kept: A, B, A leaves A and B. The other
        // stays in `matched` and is released on return.
        if (std::find(encodings.begin(), encodings.end(), encoding) != encodings.end())
            continue;
        encodings.push_back(std::move(encoding));
        distinct.push_back(std::move(certificate));
    }
    if (distinct.size() == 1) {
        found.certificate = std::move(distinct.front());
        return found;
    }
    // Must come before the tie is settled, which moves a handle out of `distinct`.
    for (const platform::CertificateHandle& certificate : distinct)
        found.matches.push_back(MatchOf(*services.stores, *certificate));

    // The message may carry its signer's certificate; that settles it only when it is exactly one
    // of the matches. A message whose certificates cannot be read settles nothing.
    const std::vector<std::vector<std::uint8_t>> carried
        = services.messages->messageCertificates(message).value_or(std::vector<std::vector<std::uint8_t>>());
    // With matches A, B and C, a message that carries B and an unrelated certificate gives the
    // single index 1 and so chooses B; one that carries both A and B gives two indices, and the
    // tie stands.
    std::vector<std::size_t> carriedMatches;
    for (std::size_t i = 0; i < encodings.size(); ++i) {
        if (std::find(carried.begin(), carried.end(), encodings[i]) != carried.end())
            carriedMatches.push_back(i);
    }
    if (carriedMatches.size() == 1)
        found.certificate = std::move(distinct[carriedMatches.front()]);
    return found;
}

std::string AmbiguousSignerText(const SignerName& name)
{
    if (!name.keyId.empty()) {
        std::string text(ambiguousCertificateText);
        text += "идентификатору ключа ";
        text += name.keyId;
        text += " отвечает больше одного сертификата.";
        return text;
    }
    return AmbiguousCertificateText({0, "", name.issuer, name.serial, ""});
}

// Returns one entry for each index from 1, in order, even where the signer cannot be read; a count
// of 0 or 1 gives an empty list. An entry whose signer is unreadable or has no certificate in the
// stores keeps the default outcome of OtherSigner.
std::vector<OtherSigner> CheckOtherSigners(const platform::PlatformServices& services,
                                           platform::CertificateStore& collection, platform::Message& message,
                                           std::uint32_t signerCount)
{
    std::vector<OtherSigner> others;
    for (std::uint32_t index = 1; index < signerCount; ++index) {
        OtherSigner other;
        other.index = index;
        const std::optional<platform::SignerInfo> signer = services.messages->signerInfo(message, index);
        if (!signer) {
            others.push_back(std::move(other));
            continue;
        }
        SignerLookup found = LookUpSigner(services, collection, message, *signer);
        other.name = std::move(found.name);
        if (found.ambiguous()) {
            other.outcome = SignerOutcome::ambiguous;
            other.matches = std::move(found.matches);
        } else if (found.certificate) {
            // Borrowed for the verification and the display name; the handle moves into `other`
            // only after both are done.
            const platform::CertificateContext* certificate = found.certificate.get();
            const platform::VerifyParameters verify{[certificate](const platform::SignerInfo&) { return certificate; }};
            other.outcome = services.messages->verifyMessageSignature(verify, index, message)
                                ? SignerOutcome::verified
                                : SignerOutcome::notVerified;
            other.subject = DisplayName(MatchOf(*services.stores, *certificate).subject);
            other.certificate = std::move(found.certificate);
        }
        others.push_back(std::move(other));
    }
    return others;
}

std::string OtherSignersNotVerifiedText(const std::vector<OtherSigner>& others)
{
    std::vector<std::string> names;
    for (const OtherSigner& other : others) {
        // Signers with other outcomes, ambiguous ones among them, are left out. The index counts
        // from 0, so without a subject the signer at index 1 is shown as "№ 2".
        if (other.outcome == SignerOutcome::notVerified)
            names.push_back(other.subject.empty() ? "№ " + std::to_string(other.index + 1) : other.subject);
    }
    if (names.empty())
        return {};
    std::string list;
    // The separator goes before each name but the first: two names A and B give "A; B".
    for (const std::string& name : names)
        list += (list.empty() ? "" : "; ") + name;
    if (names.size() == 1)
        return "Подпись другого подписавшего (" + list + ") не подтверждена.";
    return "Подписи других подписавших (" + list + ") не подтверждены.";
}

}  // namespace korvelin::core
