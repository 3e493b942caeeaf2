// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The decrypted content of an enveloped message in RFC 5652's nested form, whose encrypted content
// is of type id-signedData and so a bare SignedData, given as it streams inside the ContentInfo
// that the signed-message reader takes: the ContentInfo's header before it, its ends after it.

#include "platform/cms/MessageStreams.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace korvelin::platform::cms {

class FramedSignedData final : public DecryptStream {
public:
    explicit FramedSignedData(std::unique_ptr<DecryptStream> bareSignedData);

    std::optional<std::size_t> read(std::span<std::uint8_t> buffer) override;
    bool readFailed() const override { return content_->readFailed(); }
    bool drain() override { return content_->drain(); }

private:
    std::unique_ptr<DecryptStream> content_;
    std::vector<std::uint8_t> header_;
    std::size_t headerRead_ = 0;
    bool contentEnded_ = false;
    std::size_t endsRead_ = 0;
};

}  // namespace korvelin::platform::cms
