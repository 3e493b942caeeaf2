// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Whether the stores vouch for the two certificates a signing is about to use, told before it starts.

#include "core/certificates/CertificateReference.h"
#include "platform/PlatformServices.h"

#include <ctime>
#include <string>
#include <vector>

namespace korvelin::core {

// The problem texts (CertificateProblemText) of the signer's and then the recipient's certificate,
// each found again in the store its reference names as signing finds it, and judged at `at` as
// JudgeSignerTrust judges; nothing for a certificate without a problem. A certificate that is not
// found, or not found alone, is passed over: signing itself tells why it cannot use it.
std::vector<std::string> SigningTrustProblems(const platform::PlatformServices& services,
                                              const CertificateReference& signer,
                                              const CertificateReference& recipient,
                                              std::time_t at = std::time(nullptr));

}  // namespace korvelin::core
