// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The first signer of a received message as the user's key opens it: how the message names it and
// the certificate the message carries for it, read without keeping anything of the content.

#include "core/check/SignerLookup.h"
#include "core/stores/StoreLookup.h"
#include "platform/PlatformServices.h"

#include <memory>
#include <optional>
#include <string_view>

namespace korvelin::core {

struct MessageSigner {
    SignerName name;
    // The certificate the message carries for the signer, a context of no store; null when none.
    std::unique_ptr<platform::CertificateContext> carried;
    // Whether the signature verifies with the carried certificate (which says nothing of whether
    // the certificate is to be trusted).
    bool carriedVerifies = false;
};

// Decrypts `receivedName` with a key of the user's stores and reads the signed message it holds
// to its end, dropping the content as it arrives. Nothing, with the failure shown once through
// `showStatus` in the texts of a check, when the file cannot be read, the message is for none of
// the user's keys, a password is not given or wrong, or the message names no signer. The stores
// are closed again however it ends.
std::optional<MessageSigner> ReadMessageSigner(std::string_view receivedName,
                                               const platform::PlatformServices& services,
                                               const StatusSink& showStatus);

}  // namespace korvelin::core
