// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/cms/BerReader.h"

#include "platform/cms/DerWriter.h"
#include "platform/cms/ObjectIdentifiers.h"
#include "platform/cms/SignedDataReader.h"
#include "platform/system/SystemError.h"
#include "support/HostileMessages.h"

#include <gtest/gtest.h>

#include <functional>

namespace korvelin::platform::cms {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytesOf(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

// A definite-length child that reaches past the end of its parent fails where it starts, however
// it is read: none of its bytes is handed out.
TEST(BerReader, AChildLongerThanItsParentFailsAtThatElement)
{
    struct Case {
        const char* label;
        Bytes encoding;
        std::function<bool(BerReader&)> read;
    };
    // SEQUENCE (3 bytes) { OCTET STRING (5 bytes) 01 02 03 04 05 }, and the same with a
    // constructed OCTET STRING (5 bytes) in place of the primitive one.
    const Bytes primitive{0x30, 0x03, 0x04, 0x05, 0x01, 0x02, 0x03, 0x04, 0x05};
    const Bytes constructed{0x30, 0x03, 0x24, 0x05, 0x04, 0x03, 0x01, 0x02, 0x03};
    const Case cases[] = {
        {"as a string", primitive, [](BerReader& reader) { return reader.beginString(0x04); }},
        {"as a whole element", primitive,
         [](BerReader& reader) {
             Bytes raw;
             return reader.readElement(raw, 64);
         }},
        {"passed over", primitive, [](BerReader& reader) { return reader.skipElement(); }},
        {"entered", constructed, [](BerReader& reader) { return reader.enter(0x24); }},
        {"as a constructed string", constructed, [](BerReader& reader) { return reader.beginString(0x04); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        MemorySource source(c.encoding);
        BerReader reader(source);
        ASSERT_TRUE(reader.enter(0x30));
        EXPECT_FALSE(c.read(reader));
        EXPECT_EQ(reader.failure(), BerReader::Failure::malformed);
    }
}

// The same through the signed message's reader: a content string longer than the element that
// holds it, or a piece longer than its constructed string, reaches the content sink not at all.
TEST(BerReader, NoByteOfAChildLongerThanItsParentReachesTheContentSink)
{
    using test::derElement;
    const auto oid = [](const char* dotted) {
        const Bytes content = der::objectIdentifier(dotted);
        return derElement(0x06, std::string(content.begin(), content.end()));
    };
    const std::string overlong("\x04\x05\x01\x02\x03\x04\x05", 7);
    const struct {
        const char* label;
        std::string content;  // the encapsulated content's [0] element
    } cases[] = {
        {"a string longer than its [0]", "\xA0\x03" + overlong},
        {"a piece longer than its constructed string", "\xA0\x09\x24\x03" + overlong},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string encapsulated = derElement(0x30, oid(dataOid) + c.content);
        const std::string signedData
            = derElement(0x30, std::string("\x02\x01\x01\x31\x00", 5) + encapsulated + std::string("\x31\x00", 2));
        const Bytes message = bytesOf(derElement(0x30, oid(signedDataOid) + derElement(0xA0, signedData)));
        MemorySource source(message);
        Bytes received;
        const auto summary = readSignedData(source, [&received](std::span<const std::uint8_t> piece) {
            received.insert(received.end(), piece.begin(), piece.end());
            return true;
        });
        EXPECT_FALSE(summary);
        EXPECT_EQ(lastError(), error::asn1BadTag);
        EXPECT_TRUE(received.empty());
    }
}

}  // namespace
}  // namespace korvelin::platform::cms
