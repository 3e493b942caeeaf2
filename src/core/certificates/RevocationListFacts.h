// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A certificate revocation list as the stores list it: its issuer, its times, how many
// certificates it names and the thumbprint that names it alone.

#include "platform/certificates/SystemTime.h"

#include <openssl/x509.h>

#include <cstddef>
#include <ctime>
#include <optional>
#include <span>
#include <string>

namespace korvelin::core {

// Where a list stands at a given time.
enum class ListCurrency {
    current,        // this update has come and next update has not (or it states none)
    outOfDate,      // past its next update
    notYetInForce,  // before its this update
};

struct RevocationListFacts {
    std::string issuer;      // the issuer's display name (CN, else OU, else O)
    std::string issuerName;  // the issuer as X.500 text
    std::optional<platform::SystemTime> thisUpdate;
    std::optional<platform::SystemTime> nextUpdate;
    std::size_t entries = 0;  // the certificates it names
    std::string thumbprint;   // SHA-1 of its DER in upper-case hexadecimal, as its store names its file
    ListCurrency currency = ListCurrency::current;
};

// The facts of `crl`, whose DER is `der`, with its currency at `now`.
RevocationListFacts RevocationListFactsOf(X509_CRL& crl, std::span<const std::uint8_t> der, std::time_t now);

}  // namespace korvelin::core
