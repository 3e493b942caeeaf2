// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// certs import --from-message: the certificate that a received message carries for its signer,
// read with the user's key and shown before it goes into a store.

#include "platform/PlatformServices.h"
#include "platform/certificates/CertificateContext.h"

#include <iosfwd>
#include <memory>
#include <optional>
#include <string>

namespace korvelin::cli {

// The certificate that the message `received` carries for its first signer, decrypted with a key
// of the user's stores (a protected key's password as `passwordFile` says, as for a check), with
// who it is told on `out`. Null, with the failure told on `err` and its exit status in `status`,
// when the message cannot be read, carries no certificate for its signer, or its signature does
// not verify with the one it carries.
std::unique_ptr<platform::CertificateContext> messageSignerCertificate(const std::string& received,
                                                                       const std::optional<std::string>& passwordFile,
                                                                       platform::PlatformServices services,
                                                                       std::ostream& out, std::ostream& err,
                                                                       int& status);

}  // namespace korvelin::cli
