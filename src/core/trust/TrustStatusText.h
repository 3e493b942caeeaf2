// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the window's status line says of the trust in a signer whose signature verifies.

#include "platform/certificates/ChainVerification.h"

#include <string>

namespace korvelin::core {

// Empty for a trusted signer; else, in Russian, what keeps the signer's certificate from trust,
// with the certificate and the date concerned (dd.mm.yyyy).
std::string TrustStatusText(const platform::ChainVerification& verification);

// Whose certificate a problem text names.
enum class CertificateRole { signer, recipient };

// Empty for a trusted certificate; else, in Russian, the certificate by its role and name and what
// keeps it from trust, with the date concerned ("Сертификат получателя «Петров» отозван
// 01.12.2026."). A recipient's key need not sign: its key usage is no problem.
std::string CertificateProblemText(const platform::ChainVerification& verification, CertificateRole role);

// The certificate viewer's line on trust in the certificate it shows: "Доверие: " and the verdict.
std::string CertificateTrustLine(const platform::ChainVerification& verification);

}  // namespace korvelin::core
