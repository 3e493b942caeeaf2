// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What korvelin-cli tells of the stores' verdict on a certificate: its keywords on a line, and its
// JSON object with the chain.

#include "cli/JsonText.h"
#include "platform/certificates/ChainVerification.h"

#include <string>

namespace korvelin::cli {

// Whose certificate is judged: a signer's key must be allowed to sign; any other certificate (a
// recipient's, one of a list) stands or falls by its chain alone.
enum class TrustRole { signer, other };

// Whether the verdict trusts the certificate in that role.
bool isTrusted(const platform::ChainVerification& verification, TrustRole role);

// The verdict in keywords, with the certificate concerned where it is not trusted:
// `trusted (revocation current)`, `untrusted (issuer-not-found): "CN=…"`, `expired 2011-01-01: "CN=…"`,
// `not-yet-valid 2030-01-01: "CN=…"`, `revoked 2026-12-01 (keyCompromise): "CN=…"`.
std::string trustClause(const platform::ChainVerification& verification, TrustRole role);

// The verdict as JSON: verdict, reason, revocation, the certificate concerned, revokedAt,
// revocationReason and the chain from the certificate up (see the manual page for the keys).
JsonObject trustJson(const platform::ChainVerification& verification, TrustRole role);

}  // namespace korvelin::cli
