// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The streaming faces of the message calls: a message written while its content is read, and a
// received message decrypted and taken apart while it is read.

#include "platform/cms/ByteSource.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace korvelin::platform {

// Signs a content of a length known beforehand and encrypts the signed message for its recipient
// as the content streams through.
class SignAndEncryptStream {
public:
    virtual ~SignAndEncryptStream() = default;

    // The message's first bytes, before those of the content.
    virtual const std::vector<std::uint8_t>& header() const = 0;
    // Encrypts the next piece of the content into `out`, of the same size, and hashes it beside.
    virtual void write(std::span<const std::uint8_t> content, std::span<std::uint8_t> out) = 0;
    // Signs what was written and gives the message's last bytes; nothing on failure, with the
    // last error set (also when the content written was not of the length announced).
    virtual std::optional<std::vector<std::uint8_t>> finish() = 0;
};

// An enveloped message whose recipient's key has been found: reading it gives the decrypted
// content, which is a ContentInfo (a bare SignedData, which the nested form of RFC 5652 holds,
// comes inside one of indefinite length). A read fails when the received bytes cannot be read or
// are not a well-formed message; `readFailed` tells the first from the second, and the last error
// is set.
class DecryptStream : public cms::ByteSource {
public:
    virtual bool readFailed() const = 0;
    // Reads the rest of the message to its end, to find out whether it is whole and well formed.
    virtual bool drain() = 0;
};

}  // namespace korvelin::platform
