// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/certificates/CertificateDetails.h"

#include "core/certificates/CertificateList.h"
#include "platform/certificates/CertificateProperties.h"

#include <array>
#include <tuple>

namespace korvelin::core {

namespace {

// Large enough for any name a certificate carries, so that the viewer shows it whole.
constexpr std::size_t wholeNameCharacters = 1 << 16;

struct KnownAlgorithm {
    std::string_view objectIdentifier;
    std::string_view name;
};

constexpr std::array<KnownAlgorithm, 18> algorithmNames{{
    {"1.2.643.2.2.3", "ГОСТ Р 34.11/34.10-2001"},
    {"1.2.643.2.2.4", "ГОСТ Р 34.11/34.10-94"},
    {"1.2.643.2.2.19", "ГОСТ Р 34.10-2001"},
    {"1.2.643.2.2.20", "ГОСТ Р 34.10-94"},
    {"1.2.643.7.1.1.1.1", "ГОСТ Р 34.10-2012 (256 бит)"},
    {"1.2.643.7.1.1.1.2", "ГОСТ Р 34.10-2012 (512 бит)"},
    {"1.2.643.7.1.1.3.2", "ГОСТ Р 34.11-2012/34.10-2012 (256 бит)"},
    {"1.2.643.7.1.1.3.3", "ГОСТ Р 34.11-2012/34.10-2012 (512 бит)"},
    {"1.2.840.113549.1.1.1", "RSA"},
    {"1.2.840.113549.1.1.5", "sha1RSA"},
    {"1.2.840.113549.1.1.11", "sha256RSA"},
    {"1.2.840.113549.1.1.12", "sha384RSA"},
    {"1.2.840.113549.1.1.13", "sha512RSA"},
    {"1.2.840.10045.2.1", "ECC"},
    {"1.2.840.10045.4.3.2", "sha256ECDSA"},
    {"1.2.840.10045.4.3.3", "sha384ECDSA"},
    {"1.2.840.10045.4.3.4", "sha512ECDSA"},
    {"1.3.101.112", "Ed25519"},
}};

struct KeyUsageName {
    std::uint32_t bit;
    std::string_view name;
};

constexpr std::array<KeyUsageName, 9> keyUsageNames{{
    {platform::keyUsage::digitalSignature, "Цифровая подпись"},
    {platform::keyUsage::nonRepudiation, "Неотрекаемость"},
    {platform::keyUsage::keyEncipherment, "Шифрование ключей"},
    {platform::keyUsage::dataEncipherment, "Шифрование данных"},
    {platform::keyUsage::keyAgreement, "Согласование ключей"},
    {platform::keyUsage::keyCertSign, "Подписывание сертификатов"},
    {platform::keyUsage::crlSign, "Подписывание списка отзыва (CRL)"},
    {platform::keyUsage::encipherOnly, "Только шифрование"},
    {platform::keyUsage::decipherOnly, "Только расшифрование"},
}};

auto ordered(const platform::SystemTime& time)
{
    return std::tie(time.year, time.month, time.day, time.hour, time.minute, time.second);
}

std::string hexByte(std::uint8_t byte, std::string_view digits = "0123456789ABCDEF")
{
    return {digits[byte >> 4], digits[byte & 0x0F]};
}

std::string utcText(const std::string& time)
{
    return time.empty() ? time : time + " UTC";
}

std::string wholeName(platform::StoreApi& api, const platform::CertificateContext& certificate,
                      platform::NameField field, platform::NameForm form)
{
    const platform::NameString name = api.nameToString(certificate, field, form, wholeNameCharacters);
    return name.count <= 1 ? std::string() : name.text;
}

}  // namespace

Validity ValidityAt(const std::optional<platform::SystemTime>& notBefore,
                    const std::optional<platform::SystemTime>& notAfter, const platform::SystemTime& now)
{
    if (!notBefore || !notAfter)
        return Validity::unknown;
    if (ordered(now) < ordered(*notBefore))
        return Validity::notYetValid;
    if (ordered(now) > ordered(*notAfter))
        return Validity::expired;
    return Validity::valid;
}

std::string_view ValidityText(Validity validity)
{
    switch (validity) {
    case Validity::valid:
        return "Сертификат действителен.";
    case Validity::expired:
        return "Срок действия сертификата истёк.";
    case Validity::notYetValid:
        return "Срок действия сертификата ещё не наступил.";
    case Validity::unknown:
        break;
    }
    return "Срок действия сертификата не удалось прочитать.";
}

std::optional<std::string_view> AlgorithmName(std::string_view objectIdentifier)
{
    for (const KnownAlgorithm& known : algorithmNames) {
        if (known.objectIdentifier == objectIdentifier)
            return known.name;
    }
    return std::nullopt;
}

std::string AlgorithmText(std::string_view objectIdentifier)
{
    if (const auto name = AlgorithmName(objectIdentifier))
        return std::string(*name) + " (" + std::string(objectIdentifier) + ")";
    return std::string(objectIdentifier);
}

std::string KeyUsageText(std::uint32_t bits)
{
    std::string names;
    for (const KeyUsageName& usage : keyUsageNames) {
        if ((bits & usage.bit) == 0)
            continue;
        if (!names.empty())
            names += ", ";
        names += usage.name;
    }
    // The extension's bytes in lower-case hexadecimal, the second only when decipherOnly is set.
    constexpr std::string_view lowerDigits = "0123456789abcdef";
    std::string hex = hexByte(static_cast<std::uint8_t>(bits & 0xFF), lowerDigits);
    if ((bits & 0xFF00) != 0)
        hex += " " + hexByte(static_cast<std::uint8_t>(bits >> 8), lowerDigits);
    return names.empty() ? "(" + hex + ")" : names + " (" + hex + ")";
}

std::string ThumbprintText(std::span<const std::uint8_t> digest)
{
    std::string text;
    for (std::uint8_t byte : digest) {
        if (!text.empty())
            text += ' ';
        text += hexByte(byte);
    }
    return text;
}

CertificateDetails DescribeCertificate(platform::StoreApi& api, const platform::CertificateContext& certificate,
                                       const platform::SystemTime& now)
{
    using platform::NameField;
    using platform::NameForm;
    const CertificateRow row = CertificateRowOf(api, certificate);

    CertificateDetails details;
    details.subjectName = row[columnSubject];
    details.issuerName = row[columnIssuer];
    details.subjectX500 = wholeName(api, certificate, NameField::subject, NameForm::x500);
    details.subjectOid = wholeName(api, certificate, NameField::subject, NameForm::oid);
    details.issuerX500 = wholeName(api, certificate, NameField::issuer, NameForm::x500);
    details.issuerOid = wholeName(api, certificate, NameField::issuer, NameForm::oid);
    details.version = platform::certificateVersion(certificate);
    details.serial = row[columnSerial];
    details.validFrom = row[columnValidFrom];
    details.validTo = row[columnValidTo];
    details.validity = ValidityAt(certificate.notBefore(), certificate.notAfter(), now);
    details.signatureAlgorithm = AlgorithmText(row[columnSignatureAlgorithm]);
    details.publicKeyAlgorithm = AlgorithmText(platform::publicKeyAlgorithm(certificate).value_or(std::string()));
    if (const auto bits = platform::keyUsageBits(certificate))
        details.keyUsage = KeyUsageText(*bits);
    details.lrdRegistration = GetNameValue(details.subjectOid, lrdRegistrationKey);
    details.lrdSecond = GetNameValue(details.subjectOid, lrdSecondKey);
    details.sha1Thumbprint
        = ThumbprintText(platform::certificateThumbprint(certificate, platform::ThumbprintAlgorithm::sha1));
    details.sha256Thumbprint
        = ThumbprintText(platform::certificateThumbprint(certificate, platform::ThumbprintAlgorithm::sha256));
    details.hasPrivateKey = api.hasPrivateKey(certificate);
    return details;
}

std::vector<std::string> NameAttributes(std::string_view nameText)
{
    std::vector<std::string> attributes;
    bool quoted = false;
    std::size_t start = 0;
    for (std::size_t k = 0; k < nameText.size(); ++k) {
        if (nameText[k] == '"')
            quoted = !quoted;
        else if (!quoted && nameText.substr(k, 2) == ", ") {
            attributes.emplace_back(nameText.substr(start, k - start));
            start = k + 2;
            ++k;
        }
    }
    if (start < nameText.size())
        attributes.emplace_back(nameText.substr(start));
    return attributes;
}

std::vector<CertificateField> CertificateFields(const CertificateDetails& details)
{
    const auto plain = [](std::string name, std::string value) {
        std::string detail = value;
        return CertificateField{std::move(name), std::move(value), std::move(detail)};
    };
    const auto name = [](std::string fieldName, const std::string& nameText) {
        std::string detail;
        for (const std::string& attribute : NameAttributes(nameText))
            detail += (detail.empty() ? "" : "\n") + attribute;
        return CertificateField{std::move(fieldName), nameText, std::move(detail)};
    };
    return {
        plain("Версия", "V" + std::to_string(details.version)),
        plain("Серийный номер", details.serial),
        plain("Алгоритм подписи", details.signatureAlgorithm),
        name("Издатель", details.issuerX500),
        name("Издатель (OID)", details.issuerOid),
        plain("Действителен с", utcText(details.validFrom)),
        plain("Действителен по", utcText(details.validTo)),
        name("Субъект", details.subjectX500),
        name("Субъект (OID)", details.subjectOid),
        plain("Открытый ключ", details.publicKeyAlgorithm),
        plain("Использование ключа", details.keyUsage.empty() ? "не ограничено" : details.keyUsage),
        plain("РНС ЛРД (" + std::string(lrdRegistrationKey) + ")", details.lrdRegistration),
        plain("ЛРД (" + std::string(lrdSecondKey) + ")", details.lrdSecond),
        plain("Отпечаток SHA-1", details.sha1Thumbprint),
        plain("Отпечаток SHA-256", details.sha256Thumbprint),
        plain("Закрытый ключ", details.hasPrivateKey ? "есть" : "нет"),
    };
}

}  // namespace korvelin::core
