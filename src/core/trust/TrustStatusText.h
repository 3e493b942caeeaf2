// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the window's status line says of the trust in a signer whose signature verifies.

#include "platform/certificates/ChainVerification.h"

#include <string>

namespace korvelin::core {

// Empty for a trusted signer; else, in Russian, what keeps the signer's certificate from trust,
// with the certificate and the date concerned (dd.mm.yyyy).
std::string TrustStatusText(const platform::ChainVerification& verification);

}  // namespace korvelin::core
