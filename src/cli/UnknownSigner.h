// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The failure of a check whose signer no certificate of the user's stores names: who the message
// says signed it, and how the signer's certificate comes into the stores.

#include "cli/CertificateFacts.h"
#include "core/check/SignerLookup.h"

#include <optional>
#include <string>

namespace korvelin::cli {

// The line (without the received file's name before it) for a signer that the message names as
// `name`, with `carried` the facts of the certificate the message carries for it, if any.
std::string unknownSignerText(const std::string& received, const core::SignerName& name,
                              const std::optional<CertificateFacts>& carried);

// `word` as a shell reads it back: unchanged when it holds only characters no shell treats
// specially, else in single quotes.
std::string shellWord(const std::string& word);

}  // namespace korvelin::cli
