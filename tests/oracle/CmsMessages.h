// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Whole-buffer CMS messages on OpenSSL's CMS code: sign and encrypt in one step, encrypt, decrypt,
// verify one signer. The independent road the tests, fuzz targets and benchmarks hold the streaming
// writer and reader against. Each function sets the last error when it fails.

#include "platform/cms/RecipientLookup.h"
#include "platform/openssl/OpenSslPointers.h"

#include <openssl/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace korvelin::oracle {

using platform::CmsContentInfoPtr;
using platform::cms::RecipientLookup;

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

// What an enveloped message says its encrypted content is: a ContentInfo inside type data (as we
// write it), or a bare SignedData with the type id-signedData (the nested form of RFC 5652).
enum class InnerForm { contentInfo, bareSignedData };

// An enveloped message of `content` for the recipients (key transport), encrypted with `cipher`.
std::optional<Bytes> envelop(std::span<const std::uint8_t> content, std::span<X509* const> recipients,
                             const EVP_CIPHER* cipher, InnerForm form = InnerForm::contentInfo);

// The content of an enveloped message, decrypted for the first recipient that `lookup` knows.
std::optional<Bytes> decrypt(std::span<const std::uint8_t> message, const RecipientLookup& lookup);

// The same as a ContentInfo: the bare SignedData of the nested form is put inside one (DER lengths
// around whatever encoding it has), any other content is given as it is.
std::optional<Bytes> decryptToContentInfo(std::span<const std::uint8_t> message, const RecipientLookup& lookup);

// The SignedData inside a signed message's ContentInfo, in its own encoding (DER or BER).
std::optional<Bytes> bareSignedData(std::span<const std::uint8_t> contentInfo);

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

// Verifies the signer at `index` of a signed message with `signerCertificate` alone (no chain, no
// certificate of the message) and gives the signed content.
std::optional<Bytes> verifySigner(const ParsedMessage& signedMessage, std::uint32_t index, X509* signerCertificate);

}  // namespace korvelin::oracle
