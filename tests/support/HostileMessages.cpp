// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/HostileMessages.h"

#include "platform/cms/DerWriter.h"
#include "platform/openssl/OpenSslPointers.h"

#include <openssl/cms.h>
#include <openssl/x509.h>

#include <stdexcept>

namespace korvelin::test {

namespace {

struct Header {
    std::size_t size = 0;    // of the identifier and length octets
    std::size_t length = 0;  // of the content
};

Header headerAt(const std::string& der, std::size_t at)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(der.at(i)); };
    const unsigned char first = byte(at + 1);
    if (first < 0x80)
        return {2, first};
    const std::size_t count = first & 0x7FU;
    if (count == 0 || count > 4)
        throw std::runtime_error("not a definite-length DER element");
    Header header{2 + count, 0};
    for (std::size_t i = 0; i < count; ++i)
        header.length = header.length << 8 | byte(at + 2 + i);
    return header;
}

std::string repeated(const std::string& part, std::size_t count)
{
    std::string all;
    all.reserve(part.size() * count);
    for (std::size_t i = 0; i < count; ++i)
        all += part;
    return all;
}

template <typename T>
std::string encodingOf(const T* object, int (*encode)(const T*, unsigned char**))
{
    const std::vector<std::uint8_t> encoded = platform::derOf(object, encode);
    if (encoded.empty())
        throw std::runtime_error("cannot encode");
    return std::string(encoded.begin(), encoded.end());
}

// An attribute with `values` values, each an OCTET STRING of `size` bytes.
std::string attribute(std::size_t size, std::size_t values)
{
    return sequence(oid("1.2.840.113549.1.9.16.2.14")
                    + derElement(0x31, repeated(derElement(0x04, std::string(size, 'A')), values)));
}

// A revocation list by the signer's issuer with `entries` revoked serial numbers; its signature is
// not checked by anyone reading the message.
std::string revocationList(const IssuedCertificate& signer, std::size_t entries)
{
    const std::string time = derElement(0x17, "261201000000Z");
    std::string revoked;
    for (std::size_t i = 0; i < entries; ++i)
        revoked += sequence(integer(0x100000U + static_cast<std::uint32_t>(i)) + time);
    const std::string algorithm = sequence(oid("1.2.643.7.1.1.3.2"));
    const std::string issuer = encodingOf(X509_get_issuer_name(signer.certificate.get()), i2d_X509_NAME);
    const std::string list = sequence(integer(1) + algorithm + issuer + time + sequence(revoked));
    return sequence(list + algorithm + derElement(0x03, std::string(65, '\0')));
}

}  // namespace

std::string oid(const char* dotted)
{
    const platform::der::Bytes content = platform::der::objectIdentifier(dotted);
    return derElement(0x06, std::string(content.begin(), content.end()));
}

std::string sequence(const std::string& content) { return derElement(0x30, content); }

std::string set(const std::string& content) { return derElement(0x31, content); }

std::string integer(std::uint32_t value)
{
    std::string octets;
    do {
        octets.insert(octets.begin(), static_cast<char>(value & 0xFF));
        value >>= 8;
    } while (value != 0);
    if ((static_cast<unsigned char>(octets.front()) & 0x80) != 0)
        octets.insert(octets.begin(), '\0');
    return derElement(0x02, octets);
}

std::vector<std::string> elementsIn(const std::string& der)
{
    const Header outer = headerAt(der, 0);
    std::vector<std::string> elements;
    for (std::size_t at = outer.size; at < outer.size + outer.length;) {
        const Header inner = headerAt(der, at);
        elements.push_back(der.substr(at, inner.size + inner.length));
        at += inner.size + inner.length;
    }
    return elements;
}

std::string shapedSignedData(const std::string& content, const IssuedCertificate& signer, const SignedShape& shape)
{
    platform::BioPtr data(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
    platform::CmsContentInfoPtr message(
        CMS_sign(signer.certificate.get(), signer.key.get(), nullptr, data.get(), CMS_BINARY | CMS_NOATTR));
    if (!message)
        throw std::runtime_error("cannot sign");
    const std::string signedMessage = encodingOf<CMS_ContentInfo>(message.get(), i2d_CMS_ContentInfo);

    // ContentInfo { type, [0] SignedData { version, digestAlgorithms, encapContentInfo,
    // [0] certificates, signerInfos } }
    const std::vector<std::string> outer = elementsIn(signedMessage);
    const std::vector<std::string> parts = elementsIn(elementsIn(outer.at(1)).at(0));
    const std::string certificate = encodingOf<X509>(signer.certificate.get(), i2d_X509);
    std::string signerInfo = elementsIn(parts.back()).at(0);
    if (shape.attributeCount > 0) {
        std::string fields;
        for (const std::string& field : elementsIn(signerInfo))
            fields += field;
        signerInfo = sequence(fields + derElement(0xA1, repeated(attribute(shape.attributeBytes, shape.attributeValues), shape.attributeCount)));
    }
    std::string signedData = parts.at(0) + parts.at(1) + parts.at(2);
    if (shape.certificateCopies > 0)
        signedData += derElement(0xA0, repeated(certificate, shape.certificateCopies));
    if (shape.revokedEntries > 0)
        signedData += derElement(0xA1, revocationList(signer, shape.revokedEntries));
    signedData += derElement(0x31, repeated(signerInfo, shape.signerCopies));
    return sequence(outer.at(0) + derElement(0xA0, sequence(signedData)));
}

std::string shapedEnvelope(const std::string& message, const EnvelopedShape& shape)
{
    // ContentInfo { type, [0] EnvelopedData { version, [0] originatorInfo OPTIONAL, recipientInfos,
    // encryptedContentInfo, [1] unprotectedAttrs OPTIONAL } }
    const std::vector<std::string> outer = elementsIn(message);
    const std::vector<std::string> parts = elementsIn(elementsIn(outer.at(1)).at(0));
    if (parts.size() != 3 || static_cast<unsigned char>(parts.at(1).at(0)) != 0x31)
        throw std::runtime_error("the message has originator information or attributes, or is not enveloped");
    std::string entries;
    for (std::size_t k = 0; k < shape.foreignRecipients; ++k) {
        const std::string cn = sequence(oid("2.5.4.3") + derElement(0x0C, "Foreign CA " + std::to_string(k % 97)));
        const std::string issuer = sequence(derElement(0x31, cn));
        entries += sequence(integer(0) + sequence(issuer + integer(0x1000000U + static_cast<std::uint32_t>(k)))
                            + sequence(oid("1.2.643.2.2.19")) + derElement(0x04, std::string(64, '\x5A')));
    }
    for (const std::string& own : elementsIn(parts.at(1)))
        entries += own;
    std::string enveloped = parts.at(0);
    if (shape.originatorCopies > 0)
        enveloped += derElement(0xA0, derElement(0xA0, repeated(shape.originatorCertificate, shape.originatorCopies)));
    enveloped += derElement(0x31, entries) + parts.at(2);
    if (shape.attributeCount > 0)
        enveloped += derElement(0xA1, repeated(attribute(shape.attributeBytes, shape.attributeValues), shape.attributeCount));
    return sequence(outer.at(0) + derElement(0xA0, sequence(enveloped)));
}

}  // namespace korvelin::test
