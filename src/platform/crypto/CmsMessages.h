// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// CMS messages on OpenSSL: sign and encrypt in one step, decrypt, name a signer, verify one signer.
// Each function sets the last error when it fails.

#include "platform/crypto/DerSplice.h"
#include "platform/crypto/OpenSslPointers.h"

#include <openssl/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace korvelin::platform::cms {

using Bytes = std::vector<std::uint8_t>;

struct SignAndEncryptInput {
    X509* signerCertificate = nullptr;
    EVP_PKEY* signerKey = nullptr;
    const EVP_MD* digest = nullptr;
    std::span<X509* const> messageCertificates;  // the certificates the signed message carries
    std::span<X509* const> recipients;
    const EVP_CIPHER* cipher = nullptr;
    std::span<const std::uint8_t> content;
};

// An enveloped message for the recipients (key transport) whose content is the DER of a signed
// message of `content`: the content inside, the given certificates, one signer, no attributes.
std::optional<Bytes> signAndEncrypt(const SignAndEncryptInput& input);

// The DER of a signed message around a content of `contentLength` bytes (one signer, no attributes,
// the given certificates), signed over an empty content: the signature, the last element, is
// the caller's to replace.
std::optional<der::Splice> signedDataTemplate(X509* signerCertificate, EVP_PKEY* signerKey, const EVP_MD* digest,
                                              std::span<X509* const> messageCertificates, std::size_t contentLength);

// An enveloped message of `content` for the recipients (key transport), encrypted with `cipher`.
std::optional<Bytes> envelop(std::span<const std::uint8_t> content, std::span<X509* const> recipients,
                             const EVP_CIPHER* cipher);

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

// The content of an enveloped message, decrypted for the first recipient that `lookup` knows.
std::optional<Bytes> decrypt(std::span<const std::uint8_t> message, const RecipientLookup& lookup);

// Any CMS message in DER.
CmsContentInfoPtr parse(std::span<const std::uint8_t> der);

// A message parsed without its content when that could be left where it lies: `message` then holds
// an empty content and `outsideContent` views the real one in the encoding that was parsed, which
// must outlive it.
struct ParsedMessage {
    CmsContentInfoPtr message;
    std::optional<std::span<const std::uint8_t>> outsideContent;
};

// Any CMS message in DER; the content of a signed message in definite-length encoding stays outside.
ParsedMessage parseLeavingSignedContent(std::span<const std::uint8_t> der);

// The issuer name (DER) and serial number (two's complement, most significant byte first) of the
// signer at `index` of a signed message, both empty for a signer named by its key identifier; or
// that subject key identifier, empty for a signer named by issuer and serial number.
struct SignerIdentifier {
    Bytes issuer;
    Bytes serial;
    Bytes keyId;
};
std::optional<SignerIdentifier> signerIdentifier(CMS_ContentInfo* message, std::uint32_t index);

// Verifies the signer at `index` of a signed message with `signerCertificate` alone (no chain, no
// certificate of the message) and gives the signed content.
std::optional<Bytes> verifySigner(const ParsedMessage& signedMessage, std::uint32_t index, X509* signerCertificate);

}  // namespace korvelin::platform::cms
