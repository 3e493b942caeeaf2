// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/cms/DerSplice.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace korvelin::platform::der {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes joined(const Splice& cut, const Bytes& content)
{
    Bytes all = cut.before;
    all.insert(all.end(), content.begin(), content.end());
    all.insert(all.end(), cut.after.begin(), cut.after.end());
    return all;
}

// SEQUENCE { INTEGER 5, [0] { OCTET STRING AA BB }, NULL }
const Bytes nested { 0x30, 0x0B, 0x02, 0x01, 0x05, 0xA0, 0x04, 0x04, 0x02, 0xAA, 0xBB, 0x05, 0x00 };
const std::uint8_t toOctets[] = { 0x30, 0xA0, 0x04 };

TEST(DerSplice, RewritesEveryLengthOnTheWayForTheNewContent)
{
    struct Case {
        std::size_t length;
        Bytes before;
    };
    const Case cases[] = {
        { 2, { 0x30, 0x0B, 0x02, 0x01, 0x05, 0xA0, 0x04, 0x04, 0x02 } },
        { 0, { 0x30, 0x09, 0x02, 0x01, 0x05, 0xA0, 0x02, 0x04, 0x00 } },
        // Long forms: 300 bytes of content, 304 in [0], 313 in the SEQUENCE.
        { 300, { 0x30, 0x82, 0x01, 0x39, 0x02, 0x01, 0x05, 0xA0, 0x82, 0x01, 0x30, 0x04, 0x82, 0x01, 0x2C } },
        { 0x1000000,
            { 0x30, 0x84, 0x01, 0x00, 0x00, 0x11, 0x02, 0x01, 0x05, 0xA0, 0x84, 0x01, 0x00, 0x00, 0x06, 0x04, 0x84,
                0x01, 0x00, 0x00, 0x00 } },
    };
    for (const Case& c : cases) {
        const auto cut = splice(nested, toOctets, c.length);
        ASSERT_TRUE(cut) << c.length;
        EXPECT_EQ(cut->before, c.before) << c.length;
        EXPECT_EQ(cut->after, (Bytes { 0x05, 0x00 })) << c.length;
        EXPECT_EQ(Bytes(cut->content.begin(), cut->content.end()), (Bytes { 0xAA, 0xBB }));
    }
    // Putting back what was cut out gives the encoding unchanged, from the long form as well.
    EXPECT_EQ(joined(*splice(nested, toOctets, 2), { 0xAA, 0xBB }), nested);
    const Bytes big(300, 0x42);
    const Bytes longForm = joined(*splice(nested, toOctets, big.size()), big);
    const auto back = splice(longForm, toOctets, 2);
    ASSERT_TRUE(back);
    EXPECT_EQ(Bytes(back->content.begin(), back->content.end()), big);
    EXPECT_EQ(joined(*back, { 0xAA, 0xBB }), nested);
}

TEST(DerSplice, RefusesWhatItCannotCutSafely)
{
    const std::uint8_t toMissing[] = { 0x30, 0xA1, 0x04 };
    const std::uint8_t toConstructed[] = { 0x30, 0xA0 };
    const std::uint8_t wrongOuter[] = { 0x31, 0xA0, 0x04 };
    struct Case {
        const char* what;
        Bytes encoding;
        std::span<const std::uint8_t> path;
    };
    const Case cases[] = {
        { "no such child", nested, toMissing },
        { "constructed target", nested, toConstructed },
        { "other outer tag", nested, wrongOuter },
        { "indefinite length", { 0x30, 0x80, 0xA0, 0x04, 0x04, 0x02, 0xAA, 0xBB, 0x00, 0x00 }, toOctets },
        { "child longer than its parent", { 0x30, 0x06, 0xA0, 0x05, 0x04, 0x02, 0xAA, 0xBB }, toOctets },
        { "cut short", { 0x30, 0x0B, 0x02, 0x01, 0x05, 0xA0, 0x04, 0x04, 0x02, 0xAA }, toOctets },
        { "length octets missing", { 0x30, 0x84, 0x00 }, toOctets },
        { "empty", {}, toOctets },
        { "high tag number", { 0x30, 0x04, 0x1F, 0x81, 0x00, 0x00 }, toOctets },
    };
    for (const Case& c : cases)
        EXPECT_FALSE(splice(c.encoding, c.path, 1)) << c.what;
    // A primitive element's children are not looked for.
    const std::uint8_t throughNull[] = { 0x30, 0x05, 0x04 };
    EXPECT_FALSE(splice(nested, throughNull, 1));
    // The last element on the way may be the outermost one, and what trails it is left out.
    Bytes trailing = { 0x04, 0x01, 0x7A, 0xFF };
    const std::uint8_t outer[] = { 0x04 };
    const auto cut = splice(trailing, outer, 0);
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->before, (Bytes { 0x04, 0x00 }));
    EXPECT_TRUE(cut->after.empty());
}

} // namespace
} // namespace korvelin::platform::der
