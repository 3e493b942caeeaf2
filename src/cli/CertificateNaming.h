// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Naming a certificate on the command line: by its store, a piece of its issuer's name and its
// serial number; by its SHA-1 thumbprint or the start of it; by its own file; or by its subject's
// common name or e-mail address. Without a store, all but the first are looked for in every store.

#include "cli/OptionParser.h"
#include "core/certificates/CertificateReference.h"
#include "core/stores/StoreLookup.h"
#include "platform/crypto/StoreApi.h"

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvelin::cli {

// The options that name one certificate (long names), and whose certificate it is.
struct NamingOptions {
    std::string_view store;
    std::string_view issuer;
    std::string_view serial;
    std::string_view sha1;
    std::string_view file;
    std::string_view whose;  // "the signer's certificate"
    // Without a store: the first store in table order where it has its private key, else the
    // first that holds it; otherwise a certificate held by several stores is not taken.
    enum class Search { preferWithKey, firstHolder, onlyHolder } search = Search::firstHolder;
    // The option that names it by its subject's common name or e-mail address; empty for none.
    std::string_view name = {};
    // Whether a file whose certificate no store holds names that certificate as the file gives it
    // (a recipient's may be anyone's); otherwise such a file is refused.
    bool fileOutsideStores = false;
};

struct Naming {
    std::optional<core::CertificateReference> reference;  // nothing when the options are refused
    int status = 0;                                       // then the exit status
    std::string problem;                                  // and why
    // How the certificate was named, for messages: `a certificate with issuer "…" and serial …`.
    std::string description;
    // Named by a file whose certificate no store holds: the reference carries the certificate.
    bool outsideStores = false;
    // Refused because the options match several certificates: each of them, and how to name one.
    std::vector<core::MatchedCertificate> matches;
    std::string hint;
};

// The reference the options give, once the certificate is known to be in its store. A reference
// by issuer and serial that matches several certificates is given as it is: who looks it up
// reports the ambiguity.
Naming nameCertificate(const ParsedOptions& options, const NamingOptions& names, platform::StoreApi& api);

// Reports options that nameCertificate refused: a usage error, or a failure followed by the
// certificates they matched. Returns the exit status.
int reportRefusal(std::ostream& err, const Naming& naming, const char* usage);

// The certificates that one name matched, one line each with its thumbprint, then `hint` (in
// parentheses): how the user goes on.
void listMatches(std::ostream& err, const std::vector<core::MatchedCertificate>& matches, std::string_view hint);

// Hexadecimal digits (either case, with ':' or ' ' between them) as upper-case digits; nothing
// when anything else is in `text` or there are no digits.
std::optional<std::string> hexDigits(std::string_view text);

// A serial number text as the list shows it: upper case, whole bytes, with the leading "00" that
// keeps a number whose first digit is 8 to F positive.
std::optional<std::string> serialNumberText(std::string_view text);

// A SHA-1 thumbprint (40 hexadecimal digits, ':' or ' ' between them allowed) in upper case.
std::optional<std::string> thumbprintText(std::string_view text);

// The start of a SHA-1 thumbprint, as thumbprintText takes it, of 8 to 40 digits, in upper case.
std::optional<std::string> thumbprintPrefix(std::string_view text);

}  // namespace korvelin::cli
