// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Reads a signed message (DER or BER) as it streams: its content is passed on piece by piece and
// hashed beside by every digest algorithm the message names; the rest is kept, without the
// content, for OpenSSL to take apart. Verification then uses the digests instead of the content.

#include "platform/cms/ByteSource.h"
#include "platform/openssl/OpenSslPointers.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace korvelin::platform::cms {

// Takes the next piece of the content; false stops the reading (as when the job is cancelled).
using ContentSink = std::function<bool(std::span<const std::uint8_t>)>;

struct SignedDataSummary {
    CmsContentInfoPtr message;  // the message without its content; nothing when it is not a signed one
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> digests;  // by algorithm (dotted OID)
};

// Nothing on failure, with the last error set (error::cancelled when the sink stopped it).
std::optional<SignedDataSummary> readSignedData(ByteSource& source, const ContentSink& sink);

// Verifies the signer at `index` with `signerCertificate` alone: the message digest of the
// signed attributes and the signature over them when there are attributes, else the signature
// over the content's digest. False with the last error set.
bool verifySignedData(const SignedDataSummary& summary, std::uint32_t index, X509* signerCertificate);

}  // namespace korvelin::platform::cms
