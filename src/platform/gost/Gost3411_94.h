// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// GOST R 34.11-94, incremental, with the digest bytes in the order the GOST engine gives them.

#include "platform/gost/BlockKernels.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace korvelin::gost {

using Digest = std::array<std::uint8_t, 32>;

// The hash's substitution boxes and starting value.
struct HashParameters {
    SubstitutionBoxes sboxes;
    std::array<std::uint8_t, 32> startValue {};
};

const HashParameters& cryptoProHashParameters(); // 1.2.643.2.2.30.1, what CMS uses
const HashParameters& testHashParameters(); // 1.2.643.2.2.30.0, the examples of RFC 5831

class Gost3411_94 {
public:
    explicit Gost3411_94(
        const HashParameters& parameters = cryptoProHashParameters(), const HashKernel& kernel = chosenHashKernel());
    ~Gost3411_94();
    Gost3411_94(const Gost3411_94&) = delete;
    Gost3411_94& operator=(const Gost3411_94&) = delete;

    void update(std::span<const std::uint8_t> data);
    // The digest of everything given; the object is spent afterwards.
    Digest final();

private:
    const HashKernel* kernel_;
    const HashTables* tables_;
    HashState state_ {};
    std::uint64_t bytes_ = 0; // the message length, modulo 2^64 bytes
    std::uint64_t bytesHigh_ = 0; // and the bytes above it, in units of 2^64
    std::uint8_t pending_[32];
    std::size_t pendingSize_ = 0;
};

} // namespace korvelin::gost
