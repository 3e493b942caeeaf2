// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Opens a received enveloped message (DER or BER) as it is read: the part before the encrypted
// content is read and checked by OpenSSL, the recipient's key is found and the content-encryption
// key unwrapped by the engine, and the content is then decrypted piece by piece with our own
// GOST 28147-89 (any other content cipher through OpenSSL). Recipients by key transport and by key
// agreement (with the originator's public key in the entry or its certificate in the message).

#include "platform/cms/EnvelopeOutline.h"
#include "platform/cms/MessageStreams.h"
#include "platform/cms/RecipientLookup.h"

#include <memory>

namespace korvelin::platform::cms {

struct OpenedEnvelope {
    std::unique_ptr<DecryptStream> content;  // nothing on failure, with the last error set
    bool readFailed = false;                 // the failure was in reading the received bytes
};

// `outline`, when given, is told of the recipient entries and the content cipher before any key is
// looked up, and of the encrypted content as it is read; it must outlive the content stream.
OpenedEnvelope openEnvelope(ByteSource& message, const RecipientLookup& lookup, EnvelopeOutline* outline = nullptr);

}  // namespace korvelin::platform::cms
