// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Messages that hold far more beside their content than a real one does (copies of certificates,
// long revocation lists, many signers, large or many attributes, long recipient lists), built from
// real signed and enveloped messages, to try the bounds on what a received message may hold.

#include "support/CertificateFactory.h"
#include "support/DerRewrite.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace korvelin::test {

// The encodings of the elements inside the definite-length element that `der` starts with.
std::vector<std::string> elementsIn(const std::string& der);

// DER elements: an OBJECT IDENTIFIER of dotted text, a SEQUENCE and a SET around their content, an
// INTEGER of a value.
std::string oid(const char* dotted);
std::string sequence(const std::string& content);
std::string set(const std::string& content);
std::string integer(std::uint32_t value);

struct SignedShape {
    std::size_t certificateCopies = 1;  // copies of the signer's certificate in the certificates
    std::size_t revokedEntries = 0;     // entries of one revocation list the message carries; 0: no list
    std::size_t signerCopies = 1;       // copies of the signer
    std::size_t attributeCount = 0;     // unsigned attributes added to each copy of the signer
    std::size_t attributeBytes = 0;     // the size of each such attribute's value, an OCTET STRING
    std::size_t attributeValues = 1;    // the values of each such attribute
};

// `content` signed by `signer` without signed attributes, then given that shape: the first signer
// still verifies, as unsigned attributes are not signed.
std::string shapedSignedData(const std::string& content, const IssuedCertificate& signer, const SignedShape& shape);

struct EnvelopedShape {
    std::size_t foreignRecipients = 0;  // key transport entries for certificates nobody holds, ~110 bytes each
    std::string originatorCertificate{};  // a certificate (DER) the originator information carries copies of
    std::size_t originatorCopies = 0;
    std::size_t attributeCount = 0;  // unprotected attributes
    std::size_t attributeBytes = 0;  // the size of each one's value, an OCTET STRING
    std::size_t attributeValues = 1;  // the values of each one
};

// The enveloped message `message` (DER, without originator information or unprotected attributes)
// given that shape: foreign recipient entries come before its own, which still opens it.
std::string shapedEnvelope(const std::string& message, const EnvelopedShape& shape);

}  // namespace korvelin::test
