// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/gost/StreebogHmac.h"

#include "platform/gost/SecureWipe.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace korvelin::gost {

namespace {

constexpr std::uint8_t innerPad = 0x36;
constexpr std::uint8_t outerPad = 0x5c;

// The key as one block: hashed first when longer than a block, then padded with zeros.
struct KeyBlock {
    std::uint8_t bytes[Streebog::blockSize] {};

    KeyBlock(StreebogSize size, std::span<const std::uint8_t> key, const StreebogKernel& kernel)
    {
        if (key.size() > sizeof bytes) {
            Streebog hash(size, kernel);
            hash.update(key);
            hash.final(std::span(bytes).first(hash.digestSize()));
        } else {
            std::copy(key.begin(), key.end(), bytes);
        }
    }
    ~KeyBlock() { secureWipe(bytes, sizeof bytes); }

    // A hash with the key XOR `pad` hashed into it.
    Streebog keyed(StreebogSize size, std::uint8_t pad, const StreebogKernel& kernel) const
    {
        std::uint8_t padded[Streebog::blockSize];
        for (std::size_t i = 0; i < sizeof padded; ++i)
            padded[i] = bytes[i] ^ pad;
        Streebog hash(size, kernel);
        hash.update(padded);
        secureWipe(padded, sizeof padded);
        return hash;
    }
};

} // namespace

StreebogHmac::StreebogHmac(StreebogSize size, std::span<const std::uint8_t> key, const StreebogKernel& kernel)
    : keyedInner_(KeyBlock(size, key, kernel).keyed(size, innerPad, kernel))
    , keyedOuter_(KeyBlock(size, key, kernel).keyed(size, outerPad, kernel))
    , inner_(keyedInner_)
{
}

void StreebogHmac::update(std::span<const std::uint8_t> data)
{
    inner_.update(data);
}

void StreebogHmac::final(std::span<std::uint8_t> mac)
{
    if (mac.size() != macSize())
        throw std::invalid_argument("HMAC: the MAC buffer is not of the MAC's size");
    std::uint8_t innerDigest[Streebog::blockSize];
    const std::span innerSpan = std::span(innerDigest).first(macSize());
    inner_.final(innerSpan);
    Streebog outer = keyedOuter_;
    outer.update(innerSpan);
    outer.final(mac);
    secureWipe(innerDigest, sizeof innerDigest);
    inner_ = keyedInner_;
}

void streebogPbkdf2(StreebogSize size, std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
    std::uint32_t iterations, std::span<std::uint8_t> derived, const StreebogKernel& kernel)
{
    if (iterations == 0)
        throw std::invalid_argument("PBKDF2: no iterations");
    StreebogHmac prf(size, password, kernel);
    const std::size_t blockSize = prf.macSize();
    std::uint8_t u[Streebog::blockSize];
    std::uint8_t t[Streebog::blockSize];
    const std::span uSpan = std::span(u).first(blockSize);
    // T_i = U_1 ^ … ^ U_c, U_1 = PRF(P, S || INT(i)), U_j = PRF(P, U_(j-1)); the blocks T_1, T_2, …
    // fill the output, the last one cut short.
    for (std::uint32_t index = 1; !derived.empty(); ++index) {
        const std::uint8_t counter[4]
            = { static_cast<std::uint8_t>(index >> 24), static_cast<std::uint8_t>(index >> 16),
                  static_cast<std::uint8_t>(index >> 8), static_cast<std::uint8_t>(index) };
        prf.update(salt);
        prf.update(counter);
        prf.final(uSpan);
        std::copy(uSpan.begin(), uSpan.end(), t);
        for (std::uint32_t j = 1; j < iterations; ++j) {
            prf.update(uSpan);
            prf.final(uSpan);
            for (std::size_t i = 0; i < blockSize; ++i)
                t[i] ^= u[i];
        }
        const std::size_t taken = std::min(blockSize, derived.size());
        std::copy_n(t, taken, derived.begin());
        derived = derived.subspan(taken);
    }
    secureWipe(u, sizeof u);
    secureWipe(t, sizeof t);
}

bool kdfTreeStreebog256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> label,
                        std::span<const std::uint8_t> seed, std::span<std::uint8_t> out)
{
    constexpr std::size_t block = 32;
    const std::size_t blocks = out.size() / block;
    if (out.size() % block != 0 || blocks == 0 || blocks > 255)
        return false;

    // L, the length in bits, big-endian without leading zero bytes.
    std::vector<std::uint8_t> lengthBytes;
    for (std::size_t bits = out.size() * 8; bits != 0; bits >>= 8)
        lengthBytes.insert(lengthBytes.begin(), static_cast<std::uint8_t>(bits & 0xff));
    std::vector<std::uint8_t> input;
    input.push_back(0);
    input.insert(input.end(), label.begin(), label.end());
    input.push_back(0);
    input.insert(input.end(), seed.begin(), seed.end());
    input.insert(input.end(), lengthBytes.begin(), lengthBytes.end());

    StreebogHmac hmac(StreebogSize::bits256, key);
    for (std::size_t i = 0; i < blocks; ++i) {
        input[0] = static_cast<std::uint8_t>(i + 1);
        hmac.update(input);
        hmac.final(out.subspan(i * block, block));
    }
    return true;
}

} // namespace korvelin::gost
