// SPDX-License-Identifier: GPL-3.0-or-later
// Recipient entries built from arbitrary bytes (see RecipientEntries.h), each in a received message
// read by our envelope reader for the key it names, so that whatever of the entry reaches the
// GOST engine is what the engine is given in use: its key transport and its key agreement for
// GOST R 34.10-2001 and 2012 keys. An abort, a sanitizer's report or a handle left open is a crash.

#include "RecipientEntries.h"

#include "platform/cms/ByteSource.h"
#include "platform/cms/EnvelopeReader.h"

#include <openssl/err.h>

namespace {

using namespace korvelin;

const fuzz::FuzzRecipientKeys& keys()
{
    static const fuzz::FuzzRecipientKeys instance;
    return instance;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    keys();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const fuzz::EntryInput entry = fuzz::decodeInput(std::span(data, size));
    const platform::IssuedCertificate& recipient = keys().of(entry.kind);
    const fuzz::Bytes message = fuzz::envelopeAround(fuzz::recipientInfo(entry, recipient.certificate.get()));

    // Every entry is taken for the recipient's, whatever it names.
    const auto lookup = [&recipient](const platform::cms::RecipientIdentifier&) -> platform::cms::RecipientMatch {
        EVP_PKEY_up_ref(recipient.key.get());
        return {platform::cms::RecipientKey{platform::shareX509(recipient.certificate.get()),
                                            platform::EvpPkeyPtr(recipient.key.get())}};
    };
    platform::cms::MemorySource source(message);
    const platform::cms::OpenedEnvelope opened = platform::cms::openEnvelope(source, lookup);
    if (opened.content)
        opened.content->drain();
    ERR_clear_error();
    return 0;
}
