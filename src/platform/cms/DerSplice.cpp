// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/cms/DerSplice.h"

namespace korvelin::platform::der {

namespace {

constexpr std::uint8_t constructedBit = 0x20;
constexpr std::uint8_t highTagNumber = 0x1F;

struct Element {
    std::size_t start = 0; // offset of the tag
    std::size_t headerLength = 0;
    std::size_t contentLength = 0;
    std::uint8_t tag = 0;

    std::size_t contentStart() const { return start + headerLength; }
    std::size_t end() const { return start + headerLength + contentLength; }
};

// The element whose tag is at `start`, when it lies wholly before `limit`.
std::optional<Element> readElement(std::span<const std::uint8_t> encoding, std::size_t start, std::size_t limit)
{
    if (limit > encoding.size() || start >= limit || limit - start < 2)
        return std::nullopt;
    Element element { start, 2, 0, encoding[start] };
    if ((element.tag & highTagNumber) == highTagNumber)
        return std::nullopt;
    const std::uint8_t first = encoding[start + 1];
    if (first < 0x80) {
        element.contentLength = first;
    } else {
        const std::size_t octets = first & 0x7FU;
        if (octets == 0 || octets > sizeof(std::size_t) || limit - start - 2 < octets)
            return std::nullopt;
        for (std::size_t i = 0; i < octets; ++i)
            element.contentLength = (element.contentLength << 8) | encoding[start + 2 + i];
        element.headerLength += octets;
    }
    if (element.contentLength > limit - start - element.headerLength)
        return std::nullopt;
    return element;
}

void appendHeader(std::vector<std::uint8_t>& out, std::uint8_t tag, std::size_t length)
{
    out.push_back(tag);
    if (length < 0x80) {
        out.push_back(static_cast<std::uint8_t>(length));
        return;
    }
    std::uint8_t octets[sizeof(std::size_t)];
    std::size_t count = 0;
    for (std::size_t rest = length; rest != 0; rest >>= 8)
        octets[count++] = static_cast<std::uint8_t>(rest & 0xFF);
    out.push_back(static_cast<std::uint8_t>(0x80 | count));
    while (count > 0)
        out.push_back(octets[--count]);
}

std::size_t headerLength(std::size_t contentLength)
{
    if (contentLength < 0x80)
        return 2;
    std::size_t octets = 0;
    for (std::size_t rest = contentLength; rest != 0; rest >>= 8)
        ++octets;
    return 2 + octets;
}

} // namespace

std::optional<Splice> splice(
    std::span<const std::uint8_t> encoding, std::span<const std::uint8_t> path, std::size_t newContentLength)
{
    if (path.empty())
        return std::nullopt;
    std::vector<Element> way;
    const auto outermost = readElement(encoding, 0, encoding.size());
    if (!outermost || outermost->tag != path[0])
        return std::nullopt;
    way.push_back(*outermost);
    for (std::size_t level = 1; level < path.size(); ++level) {
        const Element parent = way.back();
        if ((parent.tag & constructedBit) == 0)
            return std::nullopt;
        std::optional<Element> child;
        for (std::size_t cursor = parent.contentStart(); cursor < parent.end(); cursor = child->end()) {
            child = readElement(encoding, cursor, parent.end());
            if (!child)
                return std::nullopt;
            if (child->tag == path[level])
                break;
        }
        if (!child || child->tag != path[level])
            return std::nullopt;
        way.push_back(*child);
    }
    const Element& target = way.back();
    if ((target.tag & constructedBit) != 0)
        return std::nullopt;

    // New content lengths from the inside out: each element keeps its other children as they are.
    std::vector<std::size_t> lengths(way.size());
    lengths.back() = newContentLength;
    for (std::size_t level = way.size() - 1; level-- > 0;) {
        const Element& child = way[level + 1];
        lengths[level] = way[level].contentLength - (child.headerLength + child.contentLength)
            + headerLength(lengths[level + 1]) + lengths[level + 1];
    }

    Splice result;
    for (std::size_t level = 0; level < way.size(); ++level) {
        appendHeader(result.before, way[level].tag, lengths[level]);
        if (level + 1 < way.size())
            result.before.insert(result.before.end(),
                encoding.begin() + static_cast<std::ptrdiff_t>(way[level].contentStart()),
                encoding.begin() + static_cast<std::ptrdiff_t>(way[level + 1].start));
    }
    for (std::size_t level = way.size() - 1; level-- > 0;)
        result.after.insert(result.after.end(), encoding.begin() + static_cast<std::ptrdiff_t>(way[level + 1].end()),
            encoding.begin() + static_cast<std::ptrdiff_t>(way[level].end()));
    result.content = encoding.subspan(target.contentStart(), target.contentLength);
    return result;
}

} // namespace korvelin::platform::der
