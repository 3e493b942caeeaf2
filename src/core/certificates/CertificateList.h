// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The certificate list of one store: the texts of its seven columns, its two filters, and the
// small text functions behind them. The certificate dialog and the command line show these rows.

#include "platform/certificates/CertificateContext.h"
#include "platform/certificates/CertificateNames.h"
#include "platform/certificates/IntegerBlob.h"
#include "platform/certificates/SystemTime.h"
#include "platform/crypto/StoreApi.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvelin::core {

inline constexpr std::string_view gostSignatureAlgorithm = "1.2.643.2.2.3";  // GOST R 34.11/34.10-2001
inline constexpr std::string_view gost2012SignatureAlgorithm256 = "1.2.643.7.1.1.3.2";
inline constexpr std::string_view gost2012SignatureAlgorithm512 = "1.2.643.7.1.1.3.3";
inline constexpr std::string_view lrdRegistrationKey = "1.2.643.3.141.1.1";  // shown as "РНС ЛРД"
inline constexpr std::string_view lrdSecondKey = "1.2.643.3.141.1.2";

enum CertificateColumn {
    columnSubject,
    columnLrdNumber,
    columnIssuer,
    columnValidFrom,
    columnValidTo,
    columnSerial,
    columnSignatureAlgorithm,
    columnCount
};

using CertificateRow = std::array<std::string, columnCount>;

struct CertificateFilters {
    bool gost = false;  // only certificates signed with GOST R 34.11/34.10-2001
    bool lrd = false;   // only certificates whose subject carries both ЛРД attributes
    // Only certificates signed with GOST R 34.11/34.10-2012 (256 or 512 bits); with `gost`, those
    // signed with either.
    bool gost2012 = false;
};

// The value of the attribute `key` in a name text: after the first occurrence of key "=" anywhere
// in the text; a quoted value up to the next double quote, otherwise up to the first ", ".
std::string GetNameValue(std::string_view nameText, std::string_view key);

// "0" before a text shorter than two characters.
std::string TwoDigits(std::string_view text);

// Reverses elements 0 to `highIndex` in place; a high index below 1 changes nothing.
void ReverseBytes(std::span<std::uint8_t> bytes, int highIndex);

// Upper-case hexadecimal, two digits a byte, most significant byte first.
std::string SerialText(const platform::IntegerBlob& serial);

// dd.mm.yyyy hh:mm:ss of a time in UTC.
std::string DateTimeText(const platform::SystemTime& time);

// yyyy-mm-ddThh:mm:ssZ of a time in UTC, as scripts read it.
std::string IsoTimeText(const platform::SystemTime& time);

// A name of the certificate as text (a buffer of 1024 characters): nothing when the conversion
// gives a count of 0 or 1.
std::optional<std::string> NameText(platform::StoreApi& api, const platform::CertificateContext& certificate,
                                    platform::NameField field, platform::NameForm form);

// The value of "CN", else of "OU", else of "O"; may be empty.
std::string DisplayName(std::string_view x500NameText);

// Whether the subject carries non-empty values of both ЛРД attributes.
bool IsLrdCertificate(platform::StoreApi& api, const platform::CertificateContext& certificate);

// The row of one certificate.
CertificateRow CertificateRowOf(platform::StoreApi& api, const platform::CertificateContext& certificate);

// Whether the certificate is listed under these filters.
bool PassesFilters(platform::StoreApi& api, const platform::CertificateContext& certificate, CertificateFilters filters);

// The SHA-1 thumbprint of the certificate in uppercase hexadecimal, which names it alone; empty
// when it cannot be computed.
std::string ThumbprintOf(const platform::CertificateContext& certificate);

// A listed certificate: its row, and its thumbprint to find exactly it again.
struct ListedCertificate {
    CertificateRow row;
    std::string thumbprint;
};

// The listed certificates of store `storeIndex`, as CertificateRows lists them.
std::vector<ListedCertificate> ListCertificates(platform::StoreApi& api, int storeIndex, CertificateFilters filters);

// The rows of the listed certificates of store `storeIndex` of the store table, in store order.
// Empty when the store cannot be opened or no certificate passes the filters: the dialog's grid
// then shows its one empty row.
std::vector<CertificateRow> CertificateRows(platform::StoreApi& api, int storeIndex, CertificateFilters filters);

}  // namespace korvelin::core
