// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Received files as the openssl command makes them: a signed message (content inside, with or
// without signed attributes, one or more signers) encrypted for a recipient.

#include "support/CertificateFactory.h"
#include "support/OpenSslPeer.h"

#include <string>
#include <vector>

namespace korvelin::test {

// How a message names a signer's or a recipient's certificate.
enum class NamedBy { issuerAndSerial, keyIdentifier };

// The DER of a signed message of `content` by each of `signers`, in that order, over the hash that
// goes with the first signer's key; it carries the signers' certificates unless told not to.
std::string peerSign(const OpenSslPeer& peer, const std::string& content,
                     const std::vector<const IssuedCertificate*>& signers, bool signedAttributes,
                     NamedBy naming = NamedBy::issuerAndSerial, bool carriesCertificates = true);

// The same in BER as `openssl cms -sign -stream` writes it: indefinite lengths and the content as a
// constructed OCTET STRING in pieces.
std::string peerSignStreamed(const OpenSslPeer& peer, const std::string& content,
                             const std::vector<const IssuedCertificate*>& signers, bool signedAttributes);

// The signed message with one byte in the middle of the signature of its signer at `index` changed.
std::string withSignatureBroken(const std::string& signedMessage, int index);

// The DER of an enveloped message of `inner` for `recipient`, with the content cipher the openssl
// command names by `cipher`.
std::string peerEncrypt(const OpenSslPeer& peer, const std::string& inner, const IssuedCertificate& recipient,
                        const std::string& cipher = "-gost89");

// The DER of an enveloped message of `inner` (GOST 28147-89) with one recipient entry for each of
// `recipients`, in that order (a certificate may be listed more than once).
std::string peerEncryptFor(const OpenSslPeer& peer, const std::string& inner,
                           const std::vector<const IssuedCertificate*>& recipients,
                           NamedBy naming = NamedBy::issuerAndSerial);

// An enveloped message in RFC 5652's nested form, as other implementations write it: the SignedData
// of `signedMessage`, without its ContentInfo and in its own encoding, encrypted for `recipient`
// (GOST 28147-89) under the content type id-signedData. By OpenSSL's CMS: the openssl command names
// no other type than data for an encrypted content.
std::string encryptNested(const std::string& signedMessage, const IssuedCertificate& recipient);

// The same in BER as `openssl cms -stream` writes it: indefinite lengths and the encrypted content
// as a constructed OCTET STRING in pieces.
std::string peerEncryptStreamed(const OpenSslPeer& peer, const std::string& inner, const IssuedCertificate& recipient);

}  // namespace korvelin::test
