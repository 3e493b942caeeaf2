// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/cms/FramedSignedData.h"

#include "platform/cms/DerWriter.h"
#include "platform/cms/ObjectIdentifiers.h"

#include <algorithm>
#include <array>

namespace korvelin::platform::cms {

namespace {

// ContentInfo { contentType id-signedData, [0] EXPLICIT content }, both of indefinite length, so
// that nothing of the content's length needs to be known.
std::vector<std::uint8_t> contentInfoHeader()
{
    constexpr std::array<std::uint8_t, 2> sequence{0x30, 0x80};
    constexpr std::array<std::uint8_t, 2> explicitContent{0xA0, 0x80};
    return der::join({sequence, der::element(0x06, der::objectIdentifier(signedDataOid)), explicitContent});
}

constexpr std::array<std::uint8_t, 4> contentInfoEnds{0x00, 0x00, 0x00, 0x00};

// Copies what is left of `from` after `done` bytes into `buffer`.
std::size_t copyRest(std::span<const std::uint8_t> from, std::size_t& done, std::span<std::uint8_t> buffer)
{
    const std::size_t count = std::min(buffer.size(), from.size() - done);
    std::copy_n(from.begin() + static_cast<std::ptrdiff_t>(done), count, buffer.begin());
    done += count;
    return count;
}

}  // namespace

FramedSignedData::FramedSignedData(std::unique_ptr<DecryptStream> bareSignedData)
    : content_(std::move(bareSignedData)), header_(contentInfoHeader())
{
}

std::optional<std::size_t> FramedSignedData::read(std::span<std::uint8_t> buffer)
{
    // An empty buffer is the content's to refuse; a count of 0 would say the end.
    if (buffer.empty())
        return content_->read(buffer);
    if (headerRead_ < header_.size())
        return copyRest(header_, headerRead_, buffer);
    if (!contentEnded_) {
        const auto count = content_->read(buffer);
        if (!count || *count > 0)
            return count;
        contentEnded_ = true;
    }
    return copyRest(contentInfoEnds, endsRead_, buffer);
}

}  // namespace korvelin::platform::cms
