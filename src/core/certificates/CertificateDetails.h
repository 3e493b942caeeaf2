// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the certificate viewer shows of one certificate: the names in full, validity and whether it
// holds now, algorithms, key usage, the ЛРД attributes, thumbprints and the private key's presence.

#include "platform/certificates/CertificateContext.h"
#include "platform/certificates/SystemTime.h"
#include "platform/crypto/StoreApi.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvelin::core {

enum class Validity { valid, expired, notYetValid, unknown };

struct CertificateDetails {
    std::string subjectName;  // display names, as the list shows them
    std::string issuerName;
    std::string subjectX500;  // the whole names in both forms
    std::string subjectOid;
    std::string issuerX500;
    std::string issuerOid;
    int version = 0;
    std::string serial;     // SerialText
    std::string validFrom;  // dd.mm.yyyy hh:mm:ss, UTC; empty when unreadable
    std::string validTo;
    Validity validity = Validity::unknown;
    std::string signatureAlgorithm;  // name and dotted identifier
    std::string publicKeyAlgorithm;
    std::string keyUsage;  // empty when the certificate does not restrict its key's use
    std::string lrdRegistration;  // values of the two ЛРД attributes of the subject
    std::string lrdSecond;
    std::string sha1Thumbprint;
    std::string sha256Thumbprint;
    bool hasPrivateKey = false;
};

// One line of the viewer's field list.
struct CertificateField {
    std::string name;
    std::string value;
    std::string detail;  // the value as the viewer shows it below the list: names one attribute a line
};

// Whether `now` lies within the validity period; unknown when a bound cannot be read.
Validity ValidityAt(const std::optional<platform::SystemTime>& notBefore,
                    const std::optional<platform::SystemTime>& notAfter, const platform::SystemTime& now);

// The sentence the viewer shows for a validity state.
std::string_view ValidityText(Validity validity);

// The algorithm's name; nothing when it is not known.
std::optional<std::string_view> AlgorithmName(std::string_view objectIdentifier);

// The algorithm's name followed by its dotted identifier in parentheses; the identifier alone when
// the name is not known.
std::string AlgorithmText(std::string_view objectIdentifier);

// The names of the set bits, joined by ", ", and the bits in hexadecimal in parentheses.
std::string KeyUsageText(std::uint32_t bits);

// Upper-case hexadecimal byte pairs separated by blanks.
std::string ThumbprintText(std::span<const std::uint8_t> digest);

CertificateDetails DescribeCertificate(platform::StoreApi& api, const platform::CertificateContext& certificate,
                                       const platform::SystemTime& now);

// A name text split into its attributes at the ", " separators outside double quotes.
std::vector<std::string> NameAttributes(std::string_view nameText);

// The fields in the order the viewer lists them.
std::vector<CertificateField> CertificateFields(const CertificateDetails& details);

}  // namespace korvelin::core
