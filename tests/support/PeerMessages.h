#pragma once

// Received files as the openssl command makes them: a signed message (content inside, with or
// without signed attributes, one or more signers) encrypted for a recipient.

#include "support/CertificateFactory.h"
#include "support/OpenSslPeer.h"

#include <string>
#include <vector>

namespace korvelin::test {

// The DER of a signed message of `content` by each of `signers`, in that order, over the hash that
// goes with the first signer's key.
std::string peerSign(const OpenSslPeer& peer, const std::string& content,
                     const std::vector<const IssuedCertificate*>& signers, bool signedAttributes);

// The DER of an enveloped message of `inner` for `recipient`, with the content cipher the openssl
// command names by `cipher`.
std::string peerEncrypt(const OpenSslPeer& peer, const std::string& inner, const IssuedCertificate& recipient,
                        const std::string& cipher = "-gost89");

// The same in BER as `openssl cms -stream` writes it: indefinite lengths and the encrypted content
// as a constructed OCTET STRING in pieces.
std::string peerEncryptStreamed(const OpenSslPeer& peer, const std::string& inner, const IssuedCertificate& recipient);

}  // namespace korvelin::test
