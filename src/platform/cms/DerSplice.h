// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Cuts a DER encoding around the content of one primitive element and rewrites the lengths of that
// element and of every element enclosing it for another content length. A large content can then
// be passed beside the encoding instead of being copied into it or out of it.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace korvelin::platform::der {

struct Splice {
    std::vector<std::uint8_t> before; // up to and with the element's new header
    std::vector<std::uint8_t> after; // what follows the content up to the end of the outermost element
    std::span<const std::uint8_t> content; // the element's content as it was in the given encoding
};

// `path` holds one tag for each element on the way in: the outermost element's own tag, then for
// each next one the tag of the first child that has it. Nothing when an element on the way is
// missing, has an indefinite or malformed length or reaches past its parent, when a tag takes more
// than one byte, or when the element reached is constructed. Bytes after the outermost element are
// left out.
std::optional<Splice> splice(
    std::span<const std::uint8_t> encoding, std::span<const std::uint8_t> path, std::size_t newContentLength);

} // namespace korvelin::platform::der
