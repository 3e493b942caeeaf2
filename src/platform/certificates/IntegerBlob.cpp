// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/certificates/IntegerBlob.h"

#include <algorithm>
#include <span>

namespace korvelin::platform {

namespace {

// The bytes that carry the value: sign-extension bytes at the most significant end are dropped.
std::span<const std::uint8_t> significantBytes(const IntegerBlob& blob)
{
    std::size_t length = blob.size();
    while (length > 1) {
        const std::uint8_t top = blob[length - 1];
        const bool nextIsNegative = (blob[length - 2] & 0x80U) != 0;
        if ((top == 0x00 && !nextIsNegative) || (top == 0xFF && nextIsNegative))
            --length;
        else
            break;
    }
    if (length == 1 && blob[0] == 0x00)
        length = 0;
    return {blob.data(), length};
}

}  // namespace

bool compareIntegerBlobs(const IntegerBlob& first, const IntegerBlob& second)
{
    const auto a = significantBytes(first);
    const auto b = significantBytes(second);
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace korvelin::platform
