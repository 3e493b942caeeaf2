// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/keys/OneAsymmetricKey.h"

#include "platform/secrets/SecretBytes.h"

#include <openssl/asn1.h>
#include <openssl/x509.h>

namespace korvelin::platform {

namespace {

// One element at `cursor`: its tag, class and whole encoding; false when none fits before `end`.
struct Element {
    int tag = 0;
    int objectClass = 0;
    std::span<const std::uint8_t> encoding;
    std::span<const std::uint8_t> content;
};

// Reads the tag and length with ASN1_get_object, which moves `cursor` to the content, then steps
// it over the content, so repeated calls walk through siblings. Bit 0x80 of the result marks an
// error, such as a length that runs past `end`; callers give up at once then, as `cursor` may no
// longer stand at an element.
bool nextElement(const std::uint8_t*& cursor, const std::uint8_t* end, Element& element)
{
    const std::uint8_t* const start = cursor;
    long length = 0;
    if ((ASN1_get_object(&cursor, &length, &element.tag, &element.objectClass, end - start) & 0x80) != 0)
        return false;
    // The content serves the checks, while `encoding`, header included, is what gets copied
    // unchanged into the rebuilt structure.
    element.content = std::span(cursor, static_cast<std::size_t>(length));
    cursor += length;
    element.encoding = std::span(start, cursor);
    return true;
}

// Writes a DER length: below 128 as one byte, otherwise 0x80 plus the number of digits, then the
// digits. So 100 gives 64, and 300 (0x012C) gives 82 01 2C.
void appendLength(std::vector<std::uint8_t>& out, std::size_t length)
{
    if (length < 0x80) {
        out.push_back(static_cast<std::uint8_t>(length));
        return;
    }
    std::vector<std::uint8_t> digits;
    // Taking the low byte and inserting it in front leaves the digits big-endian without leading
    // zeros, the shortest form that DER demands.
    for (; length != 0; length >>= 8)
        digits.insert(digits.begin(), static_cast<std::uint8_t>(length & 0xff));
    out.push_back(static_cast<std::uint8_t>(0x80 | digits.size()));
    out.insert(out.end(), digits.begin(), digits.end());
}

Pkcs8InfoPtr decodeWhole(std::span<const std::uint8_t> der)
{
    const unsigned char* cursor = der.data();
    Pkcs8InfoPtr info(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &cursor, static_cast<long>(der.size())));
    // d2i stops after the structure it decoded, so a cursor short of the end means trailing bytes.
    if (info && cursor != der.data() + der.size())
        info.reset();
    return info;
}

}  // namespace

std::optional<OneAsymmetricKey> readOneAsymmetricKey(std::span<const std::uint8_t> der)
{
    const std::uint8_t* cursor = der.data();
    Element whole;
    if (!nextElement(cursor, der.data() + der.size(), whole) || cursor != der.data() + der.size()
        || whole.tag != V_ASN1_SEQUENCE || whole.objectClass != V_ASN1_UNIVERSAL)
        return std::nullopt;

    // version, privateKeyAlgorithm, privateKey, [0] attributes OPTIONAL, [1] publicKey OPTIONAL
    cursor = whole.content.data();
    const std::uint8_t* const end = whole.content.data() + whole.content.size();
    Element version;
    Element algorithm;
    Element privateKey;
    // The version must be a single byte of 0 or 1; its size is tested first, so that `content[0]`
    // exists when it is read.
    if (!nextElement(cursor, end, version) || version.tag != V_ASN1_INTEGER || version.content.size() != 1
        || version.content[0] > 1 || !nextElement(cursor, end, algorithm) || algorithm.tag != V_ASN1_SEQUENCE
        || !nextElement(cursor, end, privateKey) || privateKey.tag != V_ASN1_OCTET_STRING)
        return std::nullopt;
    std::optional<Element> attributes;
    std::optional<Element> publicKey;
    // The optional fields come at most once and in order, [0] before [1], and [1] only under
    // version 1; any other element refuses the whole key.
    while (cursor != end) {
        Element optional;
        if (!nextElement(cursor, end, optional) || optional.objectClass != V_ASN1_CONTEXT_SPECIFIC)
            return std::nullopt;
        if (optional.tag == 0 && !attributes && !publicKey)
            attributes = optional;
        else if (optional.tag == 1 && !publicKey && version.content[0] == 1)
            publicKey = optional;
        else
            return std::nullopt;
    }
    // A BIT STRING: its first byte counts the unused bits (RFC 9548's examples give 1 for a key of
    // whole bytes, so the count is not held against it).
    if (publicKey && (publicKey->content.size() < 2 || publicKey->content[0] > 7))
        return std::nullopt;

    // Reserved up front, so that no copy of the key is left behind by a growing buffer.
    std::vector<std::uint8_t> body;
    body.reserve(3 + algorithm.encoding.size() + privateKey.encoding.size()
                 + (attributes ? attributes->encoding.size() : 0));
    // The version is written as 02 01 00 whatever was read, and a public key is left out, since
    // version 0 has no field for it.
    body.insert(body.end(), {V_ASN1_INTEGER, 1, 0});
    body.insert(body.end(), algorithm.encoding.begin(), algorithm.encoding.end());
    body.insert(body.end(), privateKey.encoding.begin(), privateKey.encoding.end());
    if (attributes)
        body.insert(body.end(), attributes->encoding.begin(), attributes->encoding.end());
    std::vector<std::uint8_t> encoding;
    // Room for the tag, the byte that opens the length, as many length digits as a size_t can
    // have, and the body.
    encoding.reserve(1 + 1 + sizeof(std::size_t) + body.size());
    encoding.push_back(V_ASN1_SEQUENCE | V_ASN1_CONSTRUCTED);
    appendLength(encoding, body.size());
    encoding.insert(encoding.end(), body.begin(), body.end());
    const SecretBytes wipedBody(std::move(body));
    const SecretBytes versionZero(std::move(encoding));

    OneAsymmetricKey key;
    key.info = decodeWhole(versionZero.bytes());
    if (!key.info)
        return std::nullopt;
    // The size check above leaves at least one byte after the count, so an empty `publicKey` can
    // only mean that none was stated.
    if (publicKey)
        key.publicKey.assign(publicKey->content.begin() + 1, publicKey->content.end());
    return key;
}

}  // namespace korvelin::platform
