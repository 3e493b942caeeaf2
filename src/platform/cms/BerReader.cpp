// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/cms/BerReader.h"

#include <algorithm>
#include <cstring>

namespace korvelin::platform::cms {

namespace {

constexpr std::uint8_t constructedBit = 0x20;
constexpr int deepestNesting = 64;
constexpr std::size_t minimumRoom = 4096;

}  // namespace

BerReader::BerReader(ByteSource& source, std::size_t bufferSize)
    : source_(source), buffer_(std::max<std::size_t>(bufferSize, 2 * minimumRoom))
{
    frames_.push_back(Frame{});
}

bool BerReader::fail(Failure failure)
{
    if (failure_ == Failure::none)
        failure_ = failure;
    return false;
}

bool BerReader::ensure(std::size_t count)
{
    if (failure_ != Failure::none)
        return false;
    if (end_ - begin_ >= count)
        return true;
    // Reads go into room of a useful size: a source that decrypts wants room beyond the piece it takes.
    if (buffer_.size() - begin_ < count || buffer_.size() - end_ < minimumRoom) {
        std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    while (end_ - begin_ < count && !sourceEnded_) {
        const std::optional<std::size_t> got = source_.read(buffer_.span().subspan(end_));
        if (!got)
            return fail(Failure::source);
        if (*got == 0)
            sourceEnded_ = true;
        end_ += *got;
    }
    return end_ - begin_ >= count;
}

bool BerReader::consume(std::size_t count)
{
    begin_ += count;
    offset_ += count;
    return true;
}

std::optional<BerReader::Header> BerReader::peekHeader()
{
    if (!ensure(2)) {
        fail();
        return std::nullopt;
    }
    Header header;
    header.tag = buffer_[begin_];
    const std::uint8_t first = buffer_[begin_ + 1];
    if ((header.tag & 0x1F) == 0x1F) {
        fail();
        return std::nullopt;
    }
    header.size = 2;
    if (first < 0x80) {
        header.length = first;
    } else if (first == 0x80) {
        if ((header.tag & constructedBit) == 0) {
            fail();
            return std::nullopt;
        }
    } else {
        const std::size_t count = first & 0x7FU;
        if (count > 8 || !ensure(2 + count)) {
            fail();
            return std::nullopt;
        }
        std::uint64_t length = 0;
        for (std::size_t i = 0; i < count; ++i) {
            if (length > (UINT64_MAX >> 8)) {
                fail();
                return std::nullopt;
            }
            length = (length << 8) | buffer_[begin_ + 2 + i];
        }
        header.length = length;
        header.size = 2 + count;
    }
    // A definite element must lie within the nearest container of definite length.
    for (auto frame = frames_.rbegin(); frame != frames_.rend(); ++frame) {
        if (!frame->end)
            continue;
        const std::uint64_t room = *frame->end - offset_;
        if (*frame->end < offset_ || header.size > room || (header.length && *header.length > room - header.size)) {
            fail();
            return std::nullopt;
        }
        break;
    }
    return header;
}

bool BerReader::atEndOfContents()
{
    return ensure(2) && buffer_[begin_] == 0 && buffer_[begin_ + 1] == 0;
}

bool BerReader::atEnd()
{
    if (failure_ != Failure::none)
        return false;
    const Frame& frame = frames_.back();
    if (frame.end) {
        if (offset_ > *frame.end)
            return fail();
        return offset_ == *frame.end;
    }
    if (frame.indefinite)
        return atEndOfContents();
    return !ensure(1) && failure_ == Failure::none;
}

std::optional<std::uint8_t> BerReader::peekTag()
{
    if (atEnd() || failure_ != Failure::none || !ensure(1))
        return std::nullopt;
    return buffer_[begin_];
}

bool BerReader::enter(std::uint8_t tag)
{
    if (atEnd())
        return fail();
    const auto header = peekHeader();
    if (!header || header->tag != tag || (tag & constructedBit) == 0 || frames_.size() > deepestNesting)
        return fail();
    consume(header->size);
    Frame frame;
    if (header->length)
        frame.end = offset_ + *header->length;
    else
        frame.indefinite = true;
    frames_.push_back(frame);
    return true;
}

bool BerReader::leave()
{
    if (frames_.size() < 2 || !atEnd())
        return fail();
    if (frames_.back().indefinite)
        consume(2);
    frames_.pop_back();
    return true;
}

bool BerReader::copyTo(std::vector<std::uint8_t>& raw, std::uint64_t count, std::size_t limit)
{
    if (count > limit || raw.size() > limit - count)
        return fail(Failure::tooLarge);
    while (count > 0) {
        if (!ensure(1))
            return fail();
        const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(count, end_ - begin_));
        raw.insert(raw.end(), buffer_.data() + begin_, buffer_.data() + begin_ + piece);
        consume(piece);
        count -= piece;
    }
    return true;
}

bool BerReader::discard(std::uint64_t count)
{
    while (count > 0) {
        if (!ensure(1))
            return fail();
        const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(count, end_ - begin_));
        consume(piece);
        count -= piece;
    }
    return true;
}

bool BerReader::readElementAt(std::vector<std::uint8_t>* raw, std::size_t limit, int depth)
{
    if (depth > deepestNesting || atEnd())
        return fail();
    const auto header = peekHeader();
    if (!header)
        return false;
    if (header->length) {
        const std::uint64_t whole = header->size + *header->length;
        return raw != nullptr ? copyTo(*raw, whole, limit) : discard(whole);
    }
    if (!(raw != nullptr ? copyTo(*raw, header->size, limit) : discard(header->size)))
        return false;
    Frame frame;
    frame.indefinite = true;
    frames_.push_back(frame);
    while (!atEnd()) {
        if (failure_ != Failure::none || !readElementAt(raw, limit, depth + 1))
            return fail();
    }
    if (failure_ != Failure::none)
        return false;
    frames_.pop_back();
    return raw != nullptr ? copyTo(*raw, 2, limit) : discard(2);
}

bool BerReader::readElement(std::vector<std::uint8_t>& raw, std::size_t limit)
{
    return readElementAt(&raw, limit, 0);
}

bool BerReader::skipElement()
{
    return readElementAt(nullptr, 0, 0);
}

bool BerReader::beginString(std::uint8_t primitiveTag)
{
    if (atEnd())
        return fail();
    const auto header = peekHeader();
    if (!header)
        return false;
    if (header->tag == primitiveTag && header->length) {
        consume(header->size);
        stringDepth_ = frames_.size();
        pieceLeft_ = *header->length;
        inString_ = true;
        return true;
    }
    if (header->tag == (primitiveTag | constructedBit)) {
        stringDepth_ = frames_.size();
        pieceLeft_ = 0;
        inString_ = true;
        return enter(header->tag);
    }
    return fail();
}

std::optional<std::span<const std::uint8_t>> BerReader::stringPiece(std::size_t limit)
{
    if (!inString_ || failure_ != Failure::none) {
        fail();
        return std::nullopt;
    }
    for (;;) {
        if (pieceLeft_ > 0) {
            if (!ensure(1)) {
                fail();
                return std::nullopt;
            }
            const std::size_t count
                = static_cast<std::size_t>(std::min<std::uint64_t>({pieceLeft_, end_ - begin_, limit}));
            const std::span<const std::uint8_t> piece(buffer_.data() + begin_, count);
            consume(count);
            pieceLeft_ -= count;
            return piece;
        }
        if (frames_.size() == stringDepth_) {
            inString_ = false;
            return std::span<const std::uint8_t>();
        }
        if (atEnd()) {
            if (!leave())
                return std::nullopt;
            continue;
        }
        if (failure_ != Failure::none)
            return std::nullopt;
        const auto header = peekHeader();
        if (!header)
            return std::nullopt;
        if (header->tag == 0x04 && header->length) {
            consume(header->size);
            pieceLeft_ = *header->length;
        } else if (header->tag == (0x04 | constructedBit) && frames_.size() - stringDepth_ < 32) {
            if (!enter(header->tag))
                return std::nullopt;
        } else {
            fail();
            return std::nullopt;
        }
    }
}

}  // namespace korvelin::platform::cms
