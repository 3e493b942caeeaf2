// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/trust/TrustStatusText.h"

#include "core/certificates/CertificateList.h"
#include "core/trust/SignerTrust.h"

#include <cstdio>

namespace korvelin::core {

namespace {

using platform::ChainVerdict;
using platform::ChainVerification;
using platform::DistrustReason;

std::string dateText(const std::optional<platform::SystemTime>& time)
{
    if (!time)
        return {};
    char text[16];
    std::snprintf(text, sizeof text, "%02d.%02d.%04d", time->day, time->month, time->year);
    return text;
}

std::string quoted(const std::string& x500Name)
{
    return "«" + DisplayName(x500Name) + "»";
}

// " 01.12.2026", or nothing when the date is unknown.
std::string spacedDate(const std::optional<platform::SystemTime>& time)
{
    return time ? " " + dateText(time) : std::string();
}

// Why the signer's certificate is not trusted, as the end of a sentence.
std::string distrustText(const ChainVerification& verification, const platform::ChainCertificate& concerned)
{
    const bool signer = verification.concerned == 0;
    switch (verification.reason) {
    case DistrustReason::issuerNotFound:
        return "не найден сертификат центра сертификации " + quoted(concerned.issuer);
    case DistrustReason::selfSignedNotTrusted:
        return signer ? "он самоподписан и не входит в доверенные корневые центры сертификации"
                      : "корневой сертификат " + quoted(concerned.subject)
                            + " не входит в доверенные корневые центры сертификации";
    case DistrustReason::badSignature:
        return "неверна подпись центра сертификации на сертификате " + quoted(concerned.subject);
    case DistrustReason::signingNotAllowed:
        return "назначение его ключа не допускает электронную подпись";
    case DistrustReason::none:
    case DistrustReason::otherFailure:
        break;
    }
    return "цепочка сертификатов не прошла проверку на сертификате " + quoted(concerned.subject) + " (код "
           + std::to_string(verification.openSslError) + ")";
}

}  // namespace

std::string TrustStatusText(const ChainVerification& verification)
{
    if (verification.verdict == ChainVerdict::trusted || verification.chain.empty())
        return {};
    const std::size_t index = verification.concerned < verification.chain.size() ? verification.concerned : 0;
    const platform::ChainCertificate& concerned = verification.chain[index];
    const bool signer = index == 0;
    const std::string who
        = signer ? "сертификат подписавшего" : "сертификат центра сертификации " + quoted(concerned.subject);
    const std::string whose
        = signer ? "сертификата подписавшего" : "сертификата центра сертификации " + quoted(concerned.subject);
    switch (verification.verdict) {
    case ChainVerdict::revoked:
        return "Подпись верна, но " + who + " отозван" + spacedDate(verification.revocationDate) + ".";
    case ChainVerdict::expired:
        return "Подпись верна, но срок действия " + whose + " истёк" + spacedDate(concerned.notAfter) + ".";
    case ChainVerdict::notYetValid:
        return "Подпись верна, но " + who + " вступает в силу только" + spacedDate(concerned.notBefore) + ".";
    case ChainVerdict::notTrusted:
        return "Подпись верна, но сертификату подписавшего нет доверия: " + distrustText(verification, concerned) + ".";
    case ChainVerdict::trusted:
        break;
    }
    return {};
}

namespace {

// What a certificate authority above the certificate concerned, or the certificate itself, lacks:
// the sentence's end after "нет доверия: ".
std::string problemOfChain(const ChainVerification& verification, const platform::ChainCertificate& concerned)
{
    const std::string authority = "сертификат центра сертификации " + quoted(concerned.subject);
    switch (verification.verdict) {
    case ChainVerdict::revoked:
        return authority + " отозван" + spacedDate(verification.revocationDate);
    case ChainVerdict::expired:
        return "срок действия сертификата центра сертификации " + quoted(concerned.subject) + " истёк"
               + spacedDate(concerned.notAfter);
    case ChainVerdict::notYetValid:
        return authority + " вступает в силу только" + spacedDate(concerned.notBefore);
    case ChainVerdict::notTrusted:
        return distrustText(verification, concerned);
    case ChainVerdict::trusted:
        break;
    }
    return {};
}

bool noProblemFor(const ChainVerification& verification, CertificateRole role)
{
    return verification.verdict == ChainVerdict::trusted || verification.chain.empty()
           || (role == CertificateRole::recipient && TrustedWithoutSigning(verification));
}

}  // namespace

std::string CertificateProblemText(const ChainVerification& verification, CertificateRole role)
{
    if (noProblemFor(verification, role))
        return {};
    const std::size_t index = verification.concerned < verification.chain.size() ? verification.concerned : 0;
    const platform::ChainCertificate& concerned = verification.chain[index];
    const std::string whose = role == CertificateRole::signer ? "подписавшего " : "получателя ";
    const std::string name = quoted(verification.chain.front().subject);
    if (index == 0) {
        switch (verification.verdict) {
        case ChainVerdict::revoked:
            return "Сертификат " + whose + name + " отозван" + spacedDate(verification.revocationDate) + ".";
        case ChainVerdict::expired:
            return "Срок действия сертификата " + whose + name + " истёк" + spacedDate(concerned.notAfter) + ".";
        case ChainVerdict::notYetValid:
            return "Сертификат " + whose + name + " вступает в силу только" + spacedDate(concerned.notBefore) + ".";
        case ChainVerdict::notTrusted:
        case ChainVerdict::trusted:
            break;
        }
    }
    return "Сертификату " + whose + name + " нет доверия: " + problemOfChain(verification, concerned) + ".";
}

std::string CertificateTrustLine(const ChainVerification& verification)
{
    const std::string lead = "Доверие: ";
    if (verification.chain.empty())
        return lead + "нет, цепочка сертификатов не построена.";
    if (verification.verdict == ChainVerdict::trusted)
        return lead + "сертификат действителен и заверен доверенным корневым центром сертификации.";
    if (verification.verdict == ChainVerdict::notTrusted && verification.reason == DistrustReason::signingNotAllowed)
        return lead + "цепочка сертификатов действительна, но назначение ключа не допускает электронную подпись.";
    const std::size_t index = verification.concerned < verification.chain.size() ? verification.concerned : 0;
    const platform::ChainCertificate& concerned = verification.chain[index];
    if (index == 0) {
        switch (verification.verdict) {
        case ChainVerdict::revoked:
            return lead + "сертификат отозван" + spacedDate(verification.revocationDate) + ".";
        case ChainVerdict::expired:
            return lead + "срок действия сертификата истёк" + spacedDate(concerned.notAfter) + ".";
        case ChainVerdict::notYetValid:
            return lead + "сертификат вступает в силу только" + spacedDate(concerned.notBefore) + ".";
        case ChainVerdict::notTrusted:
        case ChainVerdict::trusted:
            break;
        }
    }
    return lead + "нет, " + problemOfChain(verification, concerned) + ".";
}

}  // namespace korvelin::core
