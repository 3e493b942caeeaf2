// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What korvelin-cli tells of one certificate: the list's longer columns, the line a check prints
// of its signer, and the JSON object of both.

#include "cli/JsonText.h"
#include "core/certificates/CertificateDetails.h"
#include "core/check/SignerLookup.h"
#include "platform/certificates/CertificateContext.h"
#include "platform/certificates/SystemTime.h"
#include "platform/crypto/StoreApi.h"

#include <optional>
#include <string>

namespace korvelin::cli {

struct CertificateFacts {
    core::CertificateDetails details;  // as the viewer shows them, validity at `now`
    std::optional<platform::SystemTime> validFrom;
    std::optional<platform::SystemTime> validTo;
    std::string signatureAlgorithm;  // dotted object identifiers
    std::string publicKeyAlgorithm;
    std::string sha1;                // 40 upper-case hexadecimal digits
};

CertificateFacts certificateFacts(platform::StoreApi& api, const platform::CertificateContext& certificate,
                                  const platform::SystemTime& now);


// "2035-01-01T00:00:00Z"; nothing for a time that could not be read.
std::optional<std::string> isoTime(const std::optional<platform::SystemTime>& time);

// "valid", "expired", "notYetValid" or "unknown".
std::string_view validityKey(core::Validity validity);

// "verified", "signatureInvalid", "ambiguous" or "notFound": a signer's outcome in JSON.
std::string_view signerOutcomeKey(core::SignerOutcome outcome);

// The members of a certificate's JSON object (see the manual page for the keys).
JsonObject certificateJson(const CertificateFacts& facts, JsonObject object = {});

// The line of a verified signer: its name, issuer, serial number and validity, and whether it
// holds now.
std::string signerLine(const CertificateFacts& facts);

}  // namespace korvelin::cli
