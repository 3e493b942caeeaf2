// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// How the reader of an enveloped message asks for the user's certificate and key that a recipient
// entry names.

#include "platform/openssl/OpenSslPointers.h"

#include <openssl/types.h>

#include <functional>
#include <optional>

namespace korvelin::platform::cms {

// A certificate a message is addressed to, with its private key.
struct RecipientKey {
    X509Ptr certificate;
    EvpPkeyPtr key;
};

// How a key transport recipient entry names its certificate: by issuer and serial number, or by
// subject key identifier (the other two are null then).
struct RecipientIdentifier {
    const X509_NAME* issuer = nullptr;
    const ASN1_INTEGER* serial = nullptr;
    const ASN1_OCTET_STRING* keyId = nullptr;
};

// What a lookup says of one recipient entry: the certificate it names with the user's private key
// for it, or nothing; `stop` ends the decryption at once, for the reason in the last error (the
// user declined to give a password, or gave a wrong one).
struct RecipientMatch {
    std::optional<RecipientKey> key;
    bool stop = false;
};

// Finds the certificate a recipient entry names whose private key the user holds; asked again for
// the same entry, another such certificate, until there is none.
using RecipientLookup = std::function<RecipientMatch(const RecipientIdentifier& recipient)>;

}  // namespace korvelin::platform::cms
