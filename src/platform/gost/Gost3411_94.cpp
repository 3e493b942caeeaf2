#include "platform/gost/Gost3411_94.h"

#include "platform/gost/SecureWipe.h"
#include "platform/gost/SubstitutionTables.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// The constant C3 of the key generation, as little-endian 64-bit words.
constexpr std::uint64_t c3[4] = { 0xff00ff00ff00ff00, 0x00ff00ff00ff00ff, 0xff0000ff00ffff00, 0xff00ffff000000ff };

std::uint64_t load64(const std::uint8_t* bytes)
{
    std::uint64_t value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

void store64(std::uint8_t* bytes, std::uint64_t value)
{
    std::memcpy(bytes, &value, sizeof value);
}

// A(y4 || y3 || y2 || y1) = (y1 ^ y2) || y4 || y3 || y2.
inline void transformA(std::uint64_t y[4])
{
    const std::uint64_t top = y[0] ^ y[1];
    y[0] = y[1];
    y[1] = y[2];
    y[2] = y[3];
    y[3] = top;
}

// P as the key it makes: key word k is byte k of each of the four 64-bit words, from the first.
inline void transformP(const std::uint64_t w[4], std::uint32_t key[8])
{
#if defined(__SSE2__)
    // Interleaving bytes, then byte pairs, is the transposition.
    const __m128i even = _mm_set_epi64x(static_cast<long long>(w[2]), static_cast<long long>(w[0]));
    const __m128i odd = _mm_set_epi64x(static_cast<long long>(w[3]), static_cast<long long>(w[1]));
    const __m128i low = _mm_unpacklo_epi8(even, odd);
    const __m128i high = _mm_unpackhi_epi8(even, odd);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(key), _mm_unpacklo_epi16(low, high));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(key + 4), _mm_unpackhi_epi16(low, high));
#else
    constexpr std::uint64_t evenBytes = 0x00ff00ff00ff00ff;
    constexpr std::uint64_t evenPairs = 0x0000ffff0000ffff;
    // 16-bit slot m of `even01` holds byte 2m of w[0] and of w[1]; `odd01` the bytes 2m + 1.
    const std::uint64_t even01 = (w[0] & evenBytes) | ((w[1] & evenBytes) << 8);
    const std::uint64_t odd01 = ((w[0] >> 8) & evenBytes) | (w[1] & ~evenBytes);
    const std::uint64_t even23 = (w[2] & evenBytes) | ((w[3] & evenBytes) << 8);
    const std::uint64_t odd23 = ((w[2] >> 8) & evenBytes) | (w[3] & ~evenBytes);
    const std::uint64_t words04 = (even01 & evenPairs) | ((even23 & evenPairs) << 16);
    const std::uint64_t words26 = ((even01 >> 16) & evenPairs) | (even23 & ~evenPairs);
    const std::uint64_t words15 = (odd01 & evenPairs) | ((odd23 & evenPairs) << 16);
    const std::uint64_t words37 = ((odd01 >> 16) & evenPairs) | (odd23 & ~evenPairs);
    key[0] = static_cast<std::uint32_t>(words04);
    key[4] = static_cast<std::uint32_t>(words04 >> 32);
    key[2] = static_cast<std::uint32_t>(words26);
    key[6] = static_cast<std::uint32_t>(words26 >> 32);
    key[1] = static_cast<std::uint32_t>(words15);
    key[5] = static_cast<std::uint32_t>(words15 >> 32);
    key[3] = static_cast<std::uint32_t>(words37);
    key[7] = static_cast<std::uint32_t>(words37 >> 32);
#endif
}

// ψ shifts the sixteen 16-bit words y16..y1 down by one and puts y1 ^ y2 ^ y3 ^ y4 ^ y13 ^ y16 on
// top. Repeated, it runs a linear recurrence on the words, x[n + 16] = x[n] ^ x[n + 1] ^ x[n + 2] ^
// x[n + 3] ^ x[n + 12] ^ x[n + 15], and ψ^k(Y) is the window x[k + 1..k + 16] of the sequence that
// starts with Y. So ψ^k is the sum of the ψ^j, j < 16, that z^k reduces to modulo the recurrence's
// polynomial: sixteen more words of the sequence and a few windows of them, instead of k steps
// one after the other. The words are handled four to a 64-bit lane, x[1..4] in lane 0.

// The lane after lanes[0..3] of the sequence: one XOR of the known terms of four new words, then a
// prefix XOR that feeds each new word into the next through the x[n + 15] term.
inline std::uint64_t nextLane(std::uint64_t lane0, std::uint64_t lane1, std::uint64_t lane3)
{
    const std::uint64_t low = lane0 ^ (lane0 >> 16);
    const std::uint64_t shiftedUp = lane1 << 16;
    const std::uint64_t older = low ^ (low >> 32) ^ shiftedUp ^ (shiftedUp << 16) ^ (shiftedUp << 32);
    std::uint64_t next = (older ^ lane3) ^ (lane3 >> 48);
    next ^= next << 16;
    next ^= next << 32;
    return next;
}

// The sequence that starts with y, 32 words.
struct Sequence {
    [[gnu::always_inline]] explicit Sequence(const std::uint64_t y[4])
        : lane { y[0], y[1], y[2], y[3] }
    {
        lane[4] = nextLane(lane[0], lane[1], lane[3]);
        lane[5] = nextLane(lane[1], lane[2], lane[4]);
        lane[6] = nextLane(lane[2], lane[3], lane[5]);
        lane[7] = nextLane(lane[3], lane[4], lane[6]);
    }
    std::uint64_t lane[8];
};

// The window of a sequence of lanes that starts `words` words (1 to 3) into lane `i`.
template <int words> inline std::uint64_t window(std::uint64_t lane, std::uint64_t nextLane)
{
    return (lane >> (16 * words)) | (nextLane << (64 - 16 * words));
}

// ψ^61 = ψ^1 ^ ψ^3 ^ ψ^7 ^ ψ^10 ^ ψ^11 ^ ψ^13 ^ ψ^14 ^ ψ^15, its windows grouped by the offset
// within a lane.
inline void psi61(std::uint64_t y[4])
{
    const Sequence x(y);
    std::uint64_t byOne[5]; // ψ^1, ψ^13
    std::uint64_t byTwo[5]; // ψ^10, ψ^14
    std::uint64_t byThree[5]; // ψ^3, ψ^7, ψ^11, ψ^15
#pragma GCC unroll 5
    for (int i = 0; i < 5; ++i) {
        byOne[i] = x.lane[i] ^ x.lane[i + 3];
        byTwo[i] = x.lane[i + 2] ^ x.lane[i + 3];
        byThree[i] = x.lane[i] ^ x.lane[i + 1] ^ byTwo[i];
    }
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) {
        y[i] = window<1>(byOne[i], byOne[i + 1]) ^ window<2>(byTwo[i], byTwo[i + 1])
            ^ window<3>(byThree[i], byThree[i + 1]);
    }
}

// ψ^74 = ψ^1 ^ ψ^5 ^ ψ^6 ^ ψ^7 ^ ψ^9 ^ ψ^10 ^ ψ^11 ^ ψ^12 ^ ψ^13 ^ ψ^14 ^ ψ^15.
inline void psi74(std::uint64_t y[4])
{
    const Sequence x(y);
    std::uint64_t byTwoOrThree[5]; // ψ^6, ψ^10, ψ^14 and ψ^7, ψ^11, ψ^15
    std::uint64_t byOne[5]; // ψ^1, ψ^5, ψ^9, ψ^13
#pragma GCC unroll 5
    for (int i = 0; i < 5; ++i) {
        byTwoOrThree[i] = x.lane[i + 1] ^ x.lane[i + 2] ^ x.lane[i + 3];
        byOne[i] = x.lane[i] ^ byTwoOrThree[i];
    }
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) {
        y[i] = x.lane[i + 3] ^ window<1>(byOne[i], byOne[i + 1]) ^ window<2>(byTwoOrThree[i], byTwoOrThree[i + 1])
            ^ window<3>(byTwoOrThree[i], byTwoOrThree[i + 1]);
    }
}

inline void psi(std::uint64_t y[4])
{
    const std::uint64_t fold = y[0] ^ (y[0] >> 16);
    const std::uint64_t top = (fold ^ (fold >> 32) ^ y[3] ^ (y[3] >> 48)) & 0xffff;
    y[0] = (y[0] >> 16) | (y[1] << 48);
    y[1] = (y[1] >> 16) | (y[2] << 48);
    y[2] = (y[2] >> 16) | (y[3] << 48);
    y[3] = (y[3] >> 16) | (top << 48);
}

void add256(std::uint64_t sum[4], const std::uint64_t addend[4])
{
    std::uint64_t carry = 0;
    for (int i = 0; i < 4; ++i) {
        const std::uint64_t partial = sum[i] + carry;
        const std::uint64_t total = partial + addend[i];
        carry = static_cast<std::uint64_t>(partial < carry) + static_cast<std::uint64_t>(total < partial);
        sum[i] = total;
    }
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

Gost3411_94::Gost3411_94(const HashParameters& parameters, const BlockKernels& kernels)
    : kernels_(&kernels)
{
    for (int i = 0; i < 4; ++i)
        hash_[i] = load64(parameters.startValue.data() + 8 * i);
    const SharedSubstitution substitution = sharedSubstitution(parameters.sboxes);
    for (KeySchedule& schedule : schedules_) {
        schedule.tables = substitution.tables;
        schedule.sboxes = substitution.sboxes;
    }
}

Gost3411_94::~Gost3411_94()
{
    secureWipe(hash_, sizeof hash_);
    secureWipe(checksum_, sizeof checksum_);
    secureWipe(pending_, sizeof pending_);
    for (KeySchedule& schedule : schedules_)
        secureWipe(schedule.key, sizeof schedule.key);
}

void Gost3411_94::step(const std::uint64_t block[4])
{
    KeySchedule* schedules = schedules_;
    std::uint64_t u[4] = { hash_[0], hash_[1], hash_[2], hash_[3] };
    std::uint64_t v[4] = { block[0], block[1], block[2], block[3] };
    for (int j = 0; j < 4; ++j) {
        if (j > 0) {
            transformA(u);
            if (j == 2) {
                for (int i = 0; i < 4; ++i)
                    u[i] ^= c3[i];
            }
            transformA(v);
            transformA(v);
        }
        const std::uint64_t w[4] = { u[0] ^ v[0], u[1] ^ v[1], u[2] ^ v[2], u[3] ^ v[3] };
        transformP(w, schedules[j].key);
    }

    // H' = ψ^61(H ^ ψ(M ^ ψ^12(S))) = ψ^61(H ^ ψ(M)) ^ ψ^74(S): the first half needs no
    // encryption and is made while the encryptions run.
    std::uint64_t early[4] = { block[0], block[1], block[2], block[3] };
    psi(early);
    for (int i = 0; i < 4; ++i)
        early[i] ^= hash_[i];
    psi61(early);

    std::uint8_t in[4][8];
    std::uint8_t out[4][8];
    for (int i = 0; i < 4; ++i)
        store64(in[i], hash_[i]);
    const KeySchedule* const keys[4] = { &schedules[0], &schedules[1], &schedules[2], &schedules[3] };
    kernels_->encryptFour(keys, in, out);

    std::uint64_t mix[4];
    for (int i = 0; i < 4; ++i)
        mix[i] = load64(out[i]);
    psi74(mix);
    for (int i = 0; i < 4; ++i)
        mix[i] ^= early[i];
    std::memcpy(hash_, mix, sizeof hash_);
}

void Gost3411_94::absorb(const std::uint8_t* block)
{
    const std::uint64_t words[4] = { load64(block), load64(block + 8), load64(block + 16), load64(block + 24) };
    step(words);
    add256(checksum_, words);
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
        absorb(pending_);
        pendingSize_ = 0;
    }
    for (; left >= 32; left -= 32, from += 32)
        absorb(from);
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
        absorb(pending_);
        pendingSize_ = 0;
    }
    const std::uint64_t length[4] = { bytes_ << 3, (bytes_ >> 61) | (bytesHigh_ << 3), bytesHigh_ >> 61, 0 };
    step(length);
    const std::uint64_t checksum[4] = { checksum_[0], checksum_[1], checksum_[2], checksum_[3] };
    step(checksum);
    Digest digest;
    for (int i = 0; i < 4; ++i)
        store64(digest.data() + 8 * i, hash_[i]);
    return digest;
}

} // namespace korvelin::gost
