// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Reads BER (and so DER) element by element from a source, holding one bounded buffer: containers
// of definite and indefinite length, whole elements as their raw encoding, and the content of an
// OCTET STRING in pieces whether it is primitive or constructed.

#include "platform/cms/ByteSource.h"
#include "platform/system/ScratchBuffer.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace korvelin::platform::cms {

class BerReader {
public:
    // tooLarge: an element beyond the limit it was read with.
    enum class Failure { none, source, malformed, tooLarge };

    explicit BerReader(ByteSource& source, std::size_t bufferSize = std::size_t{1} << 20);

    // The identifier octet of the next element of the current container; nothing at its end or
    // on a failure.
    std::optional<std::uint8_t> peekTag();
    // Whether the current container has no more elements.
    bool atEnd();
    // Enters the next element, which must be constructed and have identifier `tag`.
    bool enter(std::uint8_t tag);
    // Leaves the current container, which must be at its end.
    bool leave();
    // Appends the whole encoding of the next element to `raw`; fails beyond `limit` bytes.
    bool readElement(std::vector<std::uint8_t>& raw, std::size_t limit);
    // Passes over the next element.
    bool skipElement();

    // Starts the content of the next element, an OCTET STRING of identifier `primitiveTag`
    // or its constructed form (`primitiveTag | 0x20`) made of OCTET STRINGs.
    bool beginString(std::uint8_t primitiveTag);
    // The next piece of that content, at most `limit` bytes, valid until the next call; empty at
    // its end, nothing on a failure.
    std::optional<std::span<const std::uint8_t>> stringPiece(std::size_t limit);

    Failure failure() const { return failure_; }
    // Marks the data malformed from outside, as when a value read is not acceptable.
    bool fail(Failure failure = Failure::malformed);

private:
    struct Header {
        std::uint8_t tag = 0;
        std::optional<std::uint64_t> length;  // nothing: indefinite
        std::size_t size = 0;                 // of the identifier and length octets
    };
    struct Frame {
        std::optional<std::uint64_t> end;  // absolute offset; nothing: indefinite (or the whole source)
        bool indefinite = false;
    };

    bool ensure(std::size_t count);
    std::optional<Header> peekHeader();
    bool consume(std::size_t count);
    bool copyTo(std::vector<std::uint8_t>& raw, std::uint64_t count, std::size_t limit);
    bool discard(std::uint64_t count);
    bool readElementAt(std::vector<std::uint8_t>* raw, std::size_t limit, int depth);
    bool atEndOfContents();

    ByteSource& source_;
    platform::ScratchBuffer buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    bool sourceEnded_ = false;
    std::uint64_t offset_ = 0;  // of buffer_[begin_] in the source
    std::vector<Frame> frames_;
    Failure failure_ = Failure::none;

    // The OCTET STRING being read: the depth of frames it started at and the primitive piece's rest.
    std::size_t stringDepth_ = 0;
    std::uint64_t pieceLeft_ = 0;
    bool inString_ = false;
};

}  // namespace korvelin::platform::cms
