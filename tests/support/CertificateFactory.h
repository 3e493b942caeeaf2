// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The platform's certificate builder under the names the tests use; the test CA is its default CA.

#include "platform/certificates/CertificateFactory.h"

#include <cstdint>
#include <string>
#include <vector>

namespace korvelin::test {

using platform::CertificateDraft;
using platform::CertificateFactory;
using platform::DistinguishedName;
using platform::IssuedCertificate;
using platform::KeyKind;
using platform::NameAttribute;

// One factory (and so one test CA) for a whole test program: making the CA costs a key.
const CertificateFactory& sharedCertificateFactory();

// A certificate from the shared factory for the subject "CN=<commonName>" with that serial.
IssuedCertificate issueCertificate(const std::string& commonName, std::vector<std::uint8_t> serial);

// Its SHA-1 thumbprint in upper-case hexadecimal, as the program names certificates.
std::string thumbprintOf(const IssuedCertificate& certificate);

}  // namespace korvelin::test
