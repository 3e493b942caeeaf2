// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/certificates/CertificateList.h"

#include "core/certificates/StoreNames.h"
#include "platform/certificates/CertificateProperties.h"
#include "platform/system/Utf8.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace korvelin::core {

namespace {

constexpr std::size_t valueCopyLimit = 10000;

}  // namespace

std::string GetNameValue(std::string_view nameText, std::string_view key)
{
    const std::string pattern = std::string(key) + "=";
    const auto found = nameText.find(pattern);
    if (found == std::string_view::npos)
        return {};
    std::string_view rest = nameText.substr(found + pattern.size(), valueCopyLimit);
    if (rest.empty())
        return {};
    if (rest.front() == '"') {
        rest.remove_prefix(1);
        return std::string(rest.substr(0, rest.find('"')));
    }
    return std::string(rest.substr(0, rest.find(", ")));
}

std::string TwoDigits(std::string_view text)
{
    if (platform::utf8::characterCount(text) < 2)
        return "0" + std::string(text);
    return std::string(text);
}

void ReverseBytes(std::span<std::uint8_t> bytes, int highIndex)
{
    if (bytes.empty())
        return;
    int low = 0;
    int high = std::min(highIndex, static_cast<int>(bytes.size()) - 1);
    while (low < high) {
        std::swap(bytes[static_cast<std::size_t>(low)], bytes[static_cast<std::size_t>(high)]);
        ++low;
        --high;
    }
}

std::string SerialText(const platform::IntegerBlob& serial)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    platform::IntegerBlob bytes = serial;
    ReverseBytes(bytes, static_cast<int>(bytes.size()) - 1);
    std::string text;
    text.reserve(bytes.size() * 2);
    for (std::uint8_t byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 0x0F];
    }
    return text;
}

std::string DateTimeText(const platform::SystemTime& time)
{
    const auto two = [](int value) { return TwoDigits(std::to_string(value)); };
    return two(time.day) + "." + two(time.month) + "." + std::to_string(time.year) + " " + two(time.hour) + ":"
           + two(time.minute) + ":" + two(time.second);
}

std::string IsoTimeText(const platform::SystemTime& time)
{
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", time.year, time.month, time.day, time.hour,
                  time.minute, time.second);
    return text;
}

std::optional<std::string> NameText(platform::StoreApi& api, const platform::CertificateContext& certificate,
                                    platform::NameField field, platform::NameForm form)
{
    const platform::NameString name = api.nameToString(certificate, field, form, platform::nameBufferCharacters);
    if (name.count <= 1)
        return std::nullopt;
    return std::string(platform::utf8::leadingCharacters(name.text, name.count - 1));
}

std::string DisplayName(std::string_view x500NameText)
{
    std::string value = GetNameValue(x500NameText, "CN");
    if (value.empty())
        value = GetNameValue(x500NameText, "OU");
    if (value.empty())
        value = GetNameValue(x500NameText, "O");
    return value;
}

bool IsLrdCertificate(platform::StoreApi& api, const platform::CertificateContext& certificate)
{
    const auto name = NameText(api, certificate, platform::NameField::subject, platform::NameForm::oid);
    if (!name)
        return false;
    if (GetNameValue(*name, lrdRegistrationKey).empty())
        return false;
    return !GetNameValue(*name, lrdSecondKey).empty();
}

CertificateRow CertificateRowOf(platform::StoreApi& api, const platform::CertificateContext& certificate)
{
    using platform::NameField;
    using platform::NameForm;
    CertificateRow row;
    if (const auto subject = NameText(api, certificate, NameField::subject, NameForm::x500))
        row[columnSubject] = DisplayName(*subject);
    if (const auto subject = NameText(api, certificate, NameField::subject, NameForm::oid))
        row[columnLrdNumber] = GetNameValue(*subject, lrdRegistrationKey);
    if (const auto issuer = NameText(api, certificate, NameField::issuer, NameForm::x500))
        row[columnIssuer] = DisplayName(*issuer);
    if (const auto from = certificate.notBefore())
        row[columnValidFrom] = DateTimeText(*from);
    if (const auto to = certificate.notAfter())
        row[columnValidTo] = DateTimeText(*to);
    if (const auto serial = certificate.serialNumber(); !serial.empty())
        row[columnSerial] = SerialText(serial);
    row[columnSignatureAlgorithm] = certificate.signatureAlgorithm().value_or(std::string());
    return row;
}

bool PassesFilters(platform::StoreApi& api, const platform::CertificateContext& certificate, CertificateFilters filters)
{
    if (filters.gost || filters.gost2012) {
        const auto algorithm = certificate.signatureAlgorithm();
        const bool is2001 = algorithm == gostSignatureAlgorithm;
        const bool is2012 = algorithm == gost2012SignatureAlgorithm256 || algorithm == gost2012SignatureAlgorithm512;
        if (!(filters.gost && is2001) && !(filters.gost2012 && is2012))
            return false;
    }
    return !filters.lrd || IsLrdCertificate(api, certificate);
}

std::string ThumbprintOf(const platform::CertificateContext& certificate)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    for (const std::uint8_t byte : platform::certificateThumbprint(certificate, platform::ThumbprintAlgorithm::sha1)) {
        text += digits[byte >> 4];
        text += digits[byte & 0x0F];
    }
    return text;
}

std::vector<ListedCertificate> ListCertificates(platform::StoreApi& api, int storeIndex, CertificateFilters filters)
{
    std::vector<ListedCertificate> listed;
    if (storeIndex < 0 || storeIndex >= static_cast<int>(StoreNames.size()))
        return listed;
    platform::StoreHandle store = api.openSystemStore(StoreNames[static_cast<std::size_t>(storeIndex)].name);
    if (!store)
        return listed;
    platform::CertificateHandle certificate;
    while ((certificate = api.enumCertificates(*store, std::move(certificate)))) {
        if (!PassesFilters(api, *certificate, filters))
            continue;
        listed.push_back({CertificateRowOf(api, *certificate), ThumbprintOf(*certificate)});
    }
    return listed;
}

std::vector<CertificateRow> CertificateRows(platform::StoreApi& api, int storeIndex, CertificateFilters filters)
{
    std::vector<CertificateRow> rows;
    for (ListedCertificate& certificate : ListCertificates(api, storeIndex, filters))
        rows.push_back(std::move(certificate.row));
    return rows;
}

}  // namespace korvelin::core
