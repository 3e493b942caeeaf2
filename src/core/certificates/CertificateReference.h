// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A certificate chosen in the certificate dialog, as the window keeps it to find it again later.

#include <cstdint>
#include <string>
#include <vector>

namespace korvelin::core {

struct CertificateReference {
    int store = 0;            // index into the store table
    std::string subjectName;  // display name of the subject, only shown
    std::string issuerName;   // display name of the issuer
    std::string serial;       // serial number as uppercase hexadecimal, most significant byte first
    // The SHA-1 thumbprint as uppercase hexadecimal, as the dialog's chosen row had it; when it is
    // given, it alone names the certificate. Empty for a reference typed as issuer text and serial.
    std::string thumbprint{};
    // The certificate itself in DER, for one the command line takes from a file that no store
    // holds; when it is given, it is the certificate named, wherever the reference is looked up.
    std::vector<std::uint8_t> certificate{};

    friend bool operator==(const CertificateReference&, const CertificateReference&) = default;
};

}  // namespace korvelin::core
