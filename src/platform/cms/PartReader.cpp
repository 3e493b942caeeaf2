// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/cms/PartReader.h"

#include "platform/cms/MessageBounds.h"

#include <algorithm>
#include <span>

namespace korvelin::platform::cms {

namespace {

using Part = PartReader::Part;

// A part is counted as far as it is well formed: what is malformed is OpenSSL's to refuse.
constexpr bool malformed = true;

PartBound boundOf(Part part)
{
    switch (part) {
    case Part::digestAlgorithms:
        return bounds::digestAlgorithms;
    case Part::originatorInfo:
        return {2, bounds::certificates.bytes + bounds::revocationLists.bytes};
    case Part::recipients:
        return bounds::recipients;
    case Part::certificates:
        return bounds::certificates;
    case Part::revocationLists:
        return bounds::revocationLists;
    case Part::signers:
        return bounds::signers;
    case Part::unprotectedAttributes:
        return bounds::attributes;
    }
    return {0, 0};
}

// Whether the rest of the container `reader` is in holds at most `most` elements.
bool countWithin(BerReader& reader, std::size_t most)
{
    std::size_t count = 0;
    while (!reader.atEnd()) {
        if (!reader.skipElement())
            return malformed;
        if (++count > most)
            return false;
    }
    return true;
}

// Whether, among the rest of the container `reader` is in, a [0] holds at most `mostInFirst`
// elements and a [1] at most `mostInSecond`; other elements are passed over.
bool taggedSetsWithin(BerReader& reader, std::size_t mostInFirst, std::size_t mostInSecond)
{
    while (!reader.atEnd()) {
        const auto tag = reader.peekTag();
        if (tag != 0xA0 && tag != 0xA1) {
            if (!reader.skipElement())
                return malformed;
            continue;
        }
        if (!reader.enter(*tag))
            return malformed;
        if (!countWithin(reader, tag == 0xA0 ? mostInFirst : mostInSecond))
            return false;
        if (!reader.leave())
            return malformed;
    }
    return true;
}

// Adds the elements of the rest of the container `reader` is in, at every depth, to `count`; stops
// beyond `most`.
void countNested(BerReader& reader, std::size_t& count, std::size_t most)
{
    while (count <= most && !reader.atEnd()) {
        const auto tag = reader.peekTag();
        ++count;
        const bool constructed = tag && (*tag & 0x20) != 0;
        if (!tag || !(constructed ? reader.enter(*tag) : reader.skipElement()))
            return;
        if (constructed) {
            countNested(reader, count, most);
            if (!reader.leave())
                return;
        }
    }
}

// Whether the elements inside the constructed element `raw` number at most `most`.
bool elementsWithin(std::span<const std::uint8_t> raw, std::size_t most)
{
    MemorySource source(raw);
    BerReader reader(source, 4096);
    return !reader.enter(raw[0]) || countWithin(reader, most);
}

// OriginatorInfo: its certificates and revocation lists each within their bound.
bool originatorWithin(std::span<const std::uint8_t> raw)
{
    MemorySource source(raw);
    BerReader reader(source, 4096);
    return !reader.enter(raw[0])
           || taggedSetsWithin(reader, bounds::certificates.elements, bounds::revocationLists.elements);
}

// The recipients the entries name within their bound: one for each entry, each one it names for a
// key agreement entry, KeyAgreeRecipientInfo { version, [0] originator, [1] ukm OPTIONAL,
// keyEncryptionAlgorithm, recipientEncryptedKeys }.
bool recipientsWithin(std::span<const std::uint8_t> raw)
{
    MemorySource source(raw);
    BerReader reader(source, 4096);
    if (!reader.enter(raw[0]))
        return malformed;
    std::size_t named = 0;
    while (!reader.atEnd()) {
        if (reader.peekTag() != 0xA1) {
            if (!reader.skipElement())
                return malformed;
            if (++named > bounds::recipients.elements)
                return false;
            continue;
        }
        if (!reader.enter(0xA1) || !reader.skipElement() || !reader.skipElement()
            || (reader.peekTag() == 0xA1 && !reader.skipElement()) || !reader.skipElement() || !reader.enter(0x30))
            return malformed;
        ++named;  // an entry that names nobody counts as one
        for (bool first = true; !reader.atEnd(); first = false) {
            if (!reader.skipElement())
                return malformed;
            if (!first && ++named > bounds::recipients.elements)
                return false;
        }
        if (named > bounds::recipients.elements)
            return false;
        if (!reader.leave() || !reader.leave())
            return malformed;
    }
    return true;
}

// SignerInfo { version, sid, digestAlgorithm, [0] signedAttrs OPTIONAL, signatureAlgorithm,
// signature, [1] unsignedAttrs OPTIONAL }: each set of attributes within its bound. Their bytes
// are within those of the signers, a smaller bound.
bool signerAttributesWithin(std::span<const std::uint8_t> raw)
{
    MemorySource source(raw);
    BerReader reader(source, 4096);
    if (!reader.enter(raw[0]))
        return malformed;
    while (!reader.atEnd()) {
        if (!reader.enter(0x30))
            return malformed;
        if (!taggedSetsWithin(reader, bounds::attributes.elements, bounds::attributes.elements))
            return false;
        if (!reader.leave())
            return malformed;
    }
    return true;
}

}  // namespace

bool PartReader::read(Part part, std::vector<std::uint8_t>& raw)
{
    const PartBound bound = boundOf(part);
    const std::size_t start = raw.size();
    if (!reader_.readElement(raw, std::min(bound.bytes, bounds::allParts - usedBytes_))) {
        exceeded_ = reader_.failure() == BerReader::Failure::tooLarge;
        return false;
    }
    usedBytes_ += raw.size() - start;
    const std::span<const std::uint8_t> element = std::span<const std::uint8_t>(raw).subspan(start);
    {
        MemorySource source(element);
        BerReader nested(source, 4096);
        countNested(nested, usedElements_, bounds::allElements);
    }
    bool within = usedElements_ <= bounds::allElements;
    switch (part) {
    case Part::originatorInfo:
        within = within && originatorWithin(element);
        break;
    case Part::recipients:
        within = within && recipientsWithin(element);
        break;
    case Part::signers:
        within = within && elementsWithin(element, bound.elements) && signerAttributesWithin(element);
        break;
    default:
        within = within && elementsWithin(element, bound.elements);
        break;
    }
    if (!within) {
        exceeded_ = true;
        return reader_.fail(BerReader::Failure::tooLarge);
    }
    return true;
}

}  // namespace korvelin::platform::cms
