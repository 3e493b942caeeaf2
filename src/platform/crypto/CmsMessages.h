#pragma once

// CMS messages on OpenSSL: sign and encrypt in one step, decrypt, read the first signer, verify.
// Each function sets the last error when it fails.

#include <openssl/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace korvelin::platform::cms {

using Bytes = std::vector<std::uint8_t>;

struct SignAndEncryptInput {
    X509* signerCertificate = nullptr;
    EVP_PKEY* signerKey = nullptr;
    const EVP_MD* digest = nullptr;
    X509* recipientCertificate = nullptr;
    const EVP_CIPHER* cipher = nullptr;
    std::span<const std::uint8_t> content;
};

// An EnvelopedData for the recipient (key transport) whose content is the DER of a SignedData of
// `content`: the content inside, the signer certificate alone, one signer without attributes.
std::optional<Bytes> signAndEncrypt(const SignAndEncryptInput& input);

// A certificate of the user's that a message is addressed to, with its private key.
struct RecipientKey {
    X509* certificate = nullptr;
    EVP_PKEY* key = nullptr;
};

// Finds the user's certificate with the given issuer and serial number whose key the user holds.
using RecipientLookup = std::function<std::optional<RecipientKey>(const X509_NAME* issuer, const ASN1_INTEGER* serial)>;

// The content of an EnvelopedData, decrypted with the first recipient that `lookup` knows.
std::optional<Bytes> decrypt(std::span<const std::uint8_t> message, const RecipientLookup& lookup);

// The issuer name (DER) and serial number (DER INTEGER content, big-endian) of a signer.
struct SignerIdentifier {
    Bytes issuer;
    Bytes serial;
};

// The identifier of the first signer of a SignedData.
std::optional<SignerIdentifier> firstSigner(std::span<const std::uint8_t> signedMessage);

// Verifies the first signer of a SignedData with `signerCertificate` alone (no chain, no
// certificate from the message) and gives the signed content.
std::optional<Bytes> verifyFirstSigner(std::span<const std::uint8_t> signedMessage, X509* signerCertificate);

}  // namespace korvelin::platform::cms
