// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What an enveloped message tells of itself without any key: whom its recipient entries name, its
// content cipher and the size of its encrypted content.

#include "platform/cms/SignerIdentifier.h"

#include <cstdint>
#include <string>
#include <vector>

namespace korvelin::platform::cms {

enum class RecipientKind { keyTransport, keyAgreement, other };

// One recipient: a key transport entry, one recipient key of a key agreement entry, or an entry of
// another kind (key encryption key, password), which names no certificate.
struct RecipientEntry {
    RecipientKind kind = RecipientKind::other;
    SignerIdentifier names;  // empty for an entry of another kind
};

struct EnvelopeOutline {
    std::vector<RecipientEntry> recipients;  // in the message's order
    std::string contentCipher;               // dotted object identifier
    std::string parameterSet;                // GOST 28147-89's, dotted; empty for another cipher
    std::uint64_t encryptedSize = 0;         // bytes of encrypted content read so far
    bool contentRead = false;                // the encrypted content was read to its end
};

}  // namespace korvelin::platform::cms
