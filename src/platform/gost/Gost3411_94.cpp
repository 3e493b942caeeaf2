// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/gost/Gost3411_94.h"

#include "platform/gost/SecureWipe.h"
#include "platform/gost/SubstitutionTables.h"

#include <algorithm>
#include <cstring>

namespace korvelin::gost {

namespace {

// RFC 4357 (id-GostR3411-94-CryptoProParamSet) and RFC 5831 (the test parameters); rows K1 to K8.
const HashParameters cryptoProParameters { { {
    { 10, 4, 5, 6, 8, 1, 3, 7, 13, 12, 14, 0, 9, 2, 11, 15 },
    { 5, 15, 4, 0, 2, 13, 11, 9, 1, 7, 6, 3, 12, 14, 10, 8 },
    { 7, 15, 12, 14, 9, 4, 1, 0, 3, 11, 5, 2, 6, 10, 8, 13 },
    { 4, 10, 7, 12, 0, 15, 2, 8, 14, 1, 6, 5, 13, 11, 9, 3 },
    { 7, 6, 4, 11, 9, 12, 2, 10, 1, 8, 0, 14, 15, 13, 3, 5 },
    { 7, 6, 2, 4, 13, 9, 15, 0, 10, 1, 5, 11, 8, 14, 12, 3 },
    { 13, 14, 4, 1, 7, 0, 5, 10, 3, 12, 8, 15, 6, 2, 9, 11 },
    { 1, 3, 10, 9, 5, 11, 4, 15, 8, 6, 7, 14, 13, 0, 2, 12 },
} } };

const HashParameters testParameters { { {
    { 4, 10, 9, 2, 13, 8, 0, 14, 6, 11, 1, 12, 7, 15, 5, 3 },
    { 14, 11, 4, 12, 6, 13, 15, 10, 2, 3, 8, 1, 0, 7, 5, 9 },
    { 5, 8, 1, 13, 10, 3, 4, 2, 14, 15, 12, 7, 6, 0, 9, 11 },
    { 7, 13, 10, 1, 0, 8, 9, 15, 14, 4, 6, 12, 11, 2, 5, 3 },
    { 6, 12, 7, 1, 5, 15, 13, 8, 4, 10, 9, 14, 0, 3, 11, 2 },
    { 4, 11, 10, 0, 7, 2, 1, 13, 3, 6, 8, 5, 9, 12, 15, 14 },
    { 13, 11, 4, 1, 3, 15, 5, 9, 0, 10, 14, 7, 6, 8, 2, 12 },
    { 1, 15, 13, 0, 5, 7, 10, 4, 9, 2, 3, 14, 6, 11, 8, 12 },
} } };

void store64(std::uint8_t* bytes, std::uint64_t value)
{
    std::memcpy(bytes, &value, sizeof value);
}

} // namespace

const HashParameters& cryptoProHashParameters()
{
    return cryptoProParameters;
}

const HashParameters& testHashParameters()
{
    return testParameters;
}

Gost3411_94::Gost3411_94(const HashParameters& parameters, const HashKernel& kernel)
    : kernel_(&kernel)
    , tables_(&sharedHashTables(parameters.sboxes))
{
    std::memcpy(state_.hash, parameters.startValue.data(), sizeof state_.hash);
}

Gost3411_94::~Gost3411_94()
{
    secureWipe(&state_, sizeof state_);
    secureWipe(pending_, sizeof pending_);
}

void Gost3411_94::update(std::span<const std::uint8_t> data)
{
    if (data.empty())
        return;
    const std::uint8_t* from = data.data();
    std::size_t left = data.size();
    const std::uint64_t before = bytes_;
    bytes_ += left;
    bytesHigh_ += static_cast<std::uint64_t>(bytes_ < before);

    if (pendingSize_ > 0) {
        const std::size_t taken = std::min(left, sizeof pending_ - pendingSize_);
        std::memcpy(pending_ + pendingSize_, from, taken);
        pendingSize_ += taken;
        from += taken;
        left -= taken;
        if (pendingSize_ < sizeof pending_)
            return;
        kernel_->run(state_, *tables_, pending_, 1);
        pendingSize_ = 0;
    }
    if (left >= 32) {
        kernel_->run(state_, *tables_, from, left / 32);
        from += left - left % 32;
        left %= 32;
    }
    std::memcpy(pending_, from, left);
    pendingSize_ = left;
}

Digest Gost3411_94::final()
{
    const bool empty = bytes_ == 0 && bytesHigh_ == 0;
    if (pendingSize_ > 0 || empty) {
        // The engine hashes an empty message as one block of zero bytes that adds nothing to
        // the length.
        std::memset(pending_ + pendingSize_, 0, sizeof pending_ - pendingSize_);
        kernel_->run(state_, *tables_, pending_, 1);
        pendingSize_ = 0;
    }
    // The length and then the sum go through the compression as two more blocks; what it adds to
    // the sum on the way is not used.
    const std::uint64_t length[4] = { bytes_ << 3, (bytes_ >> 61) | (bytesHigh_ << 3), bytesHigh_ >> 61, 0 };
    std::uint8_t lastBlocks[64];
    for (int i = 0; i < 4; ++i) {
        store64(lastBlocks + 8 * i, length[i]);
        store64(lastBlocks + 32 + 8 * i, state_.sum[i]);
    }
    kernel_->run(state_, *tables_, lastBlocks, 2);
    secureWipe(lastBlocks, sizeof lastBlocks);
    Digest digest;
    std::memcpy(digest.data(), state_.hash, digest.size());
    return digest;
}

} // namespace korvelin::gost
