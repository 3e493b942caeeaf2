// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Whether the stores vouch for the two certificates a signing is about to use, told before it starts.

#include "core/certificates/CertificateReference.h"
#include "platform/PlatformServices.h"
#include "platform/certificates/ChainVerification.h"

#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace korvelin::core {

// The verdict at `at` on the certificate `reference` names, found again in its store as signing
// finds it (or the certificate it carries); nothing when it is not found, or not found alone
// (signing itself tells why).
std::optional<platform::ChainVerification> JudgeReferencedCertificate(const platform::PlatformServices& services,
                                                                      const CertificateReference& reference,
                                                                      std::time_t at = std::time(nullptr));

// The problem texts (CertificateProblemText) of the signer's and then the recipient's certificate,
// each judged by JudgeReferencedCertificate; nothing for a certificate without a problem or not found.
std::vector<std::string> SigningTrustProblems(const platform::PlatformServices& services,
                                              const CertificateReference& signer,
                                              const CertificateReference& recipient,
                                              std::time_t at = std::time(nullptr));

}  // namespace korvelin::core
