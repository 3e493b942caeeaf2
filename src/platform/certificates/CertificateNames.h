// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Distinguished names as text, in the two forms the program reads (the CertNameToStr stand-in).

#include <openssl/x509.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace korvelin::platform {

enum class NameField { subject, issuer };

enum class NameForm : std::uint32_t {
    oid = 2,   // CERT_OID_NAME_STR: every key is the attribute's dotted object identifier
    x500 = 3,  // CERT_X500_NAME_STR: short keys (CN, OU, O, ...), other attributes as OID.<dotted>
};

// What a conversion into a buffer of a given number of characters produced.
struct NameString {
    std::uint32_t count = 0;  // characters written, the terminating null included
    std::string text;         // the characters before the null (UTF-8)
};

// The whole name: attributes in their encoded order, relative names joined by ", ", the attributes
// of one multi-valued relative name by " + ", each as key "=" value. A value that is empty, starts
// or ends with a blank, or holds any of , + = " < > # ; or a line break is enclosed in double
// quotes, with each double quote inside it doubled.
std::string nameText(const X509_NAME* name, NameForm form);

// `nameText` of a name in DER, as a message names a signer's issuer; nothing when it is no name.
std::optional<std::string> nameTextOfDer(std::span<const std::uint8_t> der, NameForm form);

// `nameText` written into a buffer of `bufferCharacters` characters: cut to bufferCharacters - 1
// characters (never inside a character), then the null. A buffer of 0 characters receives nothing.
NameString nameToString(const X509_NAME* name, NameForm form, std::size_t bufferCharacters);

// The values of the name's attributes of kind `nid` (NID_commonName, …) as UTF-8, in encoded order;
// a value that is no character string is left out.
std::vector<std::string> nameValues(const X509_NAME* name, int nid);

// The certificate's e-mail addresses: its subject's emailAddress attributes, then the rfc822Name
// entries of its subject alternative name.
std::vector<std::string> emailAddresses(X509* certificate);

}  // namespace korvelin::platform
