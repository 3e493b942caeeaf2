// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/gost/Gost28147.h"

#include "platform/gost/SecureWipe.h"
#include "platform/gost/SubstitutionTables.h"
#include "platform/gost/TableRounds.h"

#include <algorithm>
#include <cstring>

namespace korvelin::gost {

namespace {

// RFC 4357 and RFC 7836; the rows are K1 to K8, K1 substituting the least significant 4 bits.
const CipherParameters parameterSets[] = {
    { "1.2.643.2.2.31.0",
        { { { 4, 2, 15, 5, 9, 1, 0, 8, 14, 3, 11, 12, 13, 7, 10, 6 },
            { 12, 9, 15, 14, 8, 1, 3, 10, 2, 7, 4, 13, 6, 0, 11, 5 },
            { 13, 8, 14, 12, 7, 3, 9, 10, 1, 5, 2, 4, 6, 15, 0, 11 },
            { 14, 9, 11, 2, 5, 15, 7, 1, 0, 13, 12, 6, 10, 4, 3, 8 },
            { 3, 14, 5, 9, 6, 8, 0, 13, 10, 11, 7, 12, 2, 1, 15, 4 },
            { 8, 15, 6, 11, 1, 9, 12, 5, 13, 3, 7, 10, 0, 14, 2, 4 },
            { 9, 11, 12, 0, 3, 6, 7, 5, 4, 8, 14, 15, 1, 10, 2, 13 },
            { 12, 6, 5, 2, 11, 0, 9, 13, 3, 14, 7, 10, 15, 4, 1, 8 } } },
        true },
    { "1.2.643.2.2.31.1",
        { { { 9, 6, 3, 2, 8, 11, 1, 7, 10, 4, 14, 15, 12, 0, 13, 5 },
            { 3, 7, 14, 9, 8, 10, 15, 0, 5, 2, 6, 12, 11, 4, 13, 1 },
            { 14, 4, 6, 2, 11, 3, 13, 8, 12, 15, 5, 10, 0, 7, 1, 9 },
            { 14, 7, 10, 12, 13, 1, 3, 9, 0, 2, 11, 4, 15, 8, 5, 6 },
            { 11, 5, 1, 9, 8, 13, 15, 0, 14, 4, 2, 3, 12, 7, 10, 6 },
            { 3, 10, 13, 12, 1, 2, 0, 11, 7, 5, 9, 4, 8, 15, 14, 6 },
            { 1, 13, 2, 9, 7, 10, 6, 0, 8, 12, 4, 5, 15, 3, 11, 14 },
            { 11, 10, 15, 5, 0, 12, 14, 8, 6, 2, 3, 9, 1, 7, 13, 4 } } },
        true },
    { "1.2.643.2.2.31.2",
        { { { 8, 4, 11, 1, 3, 5, 0, 9, 2, 14, 10, 12, 13, 6, 7, 15 },
            { 0, 1, 2, 10, 4, 13, 5, 12, 9, 7, 3, 15, 11, 8, 6, 14 },
            { 14, 12, 0, 10, 9, 2, 13, 11, 7, 5, 8, 15, 3, 6, 1, 4 },
            { 7, 5, 0, 13, 11, 6, 1, 2, 3, 10, 12, 15, 4, 14, 9, 8 },
            { 2, 7, 12, 15, 9, 5, 10, 11, 1, 4, 0, 13, 6, 8, 14, 3 },
            { 8, 3, 2, 6, 4, 13, 14, 11, 12, 1, 7, 15, 10, 0, 9, 5 },
            { 5, 2, 10, 11, 9, 1, 12, 3, 7, 4, 13, 0, 6, 15, 8, 14 },
            { 0, 4, 11, 14, 8, 3, 7, 1, 10, 2, 9, 6, 15, 13, 5, 12 } } },
        true },
    { "1.2.643.2.2.31.3",
        { { { 1, 11, 12, 2, 9, 13, 0, 15, 4, 5, 8, 14, 10, 7, 6, 3 },
            { 0, 1, 7, 13, 11, 4, 5, 2, 8, 14, 15, 12, 9, 10, 6, 3 },
            { 8, 2, 5, 0, 4, 9, 15, 10, 3, 7, 12, 13, 6, 14, 1, 11 },
            { 3, 6, 0, 1, 5, 13, 10, 8, 11, 2, 9, 7, 14, 15, 12, 4 },
            { 8, 13, 11, 0, 4, 5, 1, 2, 9, 3, 12, 14, 6, 15, 10, 7 },
            { 12, 9, 11, 1, 8, 14, 2, 4, 7, 3, 6, 5, 10, 0, 15, 13 },
            { 10, 9, 6, 8, 13, 14, 2, 0, 15, 3, 5, 11, 4, 1, 12, 7 },
            { 7, 4, 0, 5, 10, 2, 15, 14, 12, 6, 1, 11, 13, 9, 3, 8 } } },
        true },
    { "1.2.643.2.2.31.4",
        { { { 15, 12, 2, 10, 6, 4, 5, 0, 7, 9, 14, 13, 1, 11, 8, 3 },
            { 11, 6, 3, 4, 12, 15, 14, 2, 7, 13, 8, 0, 5, 10, 9, 1 },
            { 1, 12, 11, 0, 15, 14, 6, 5, 10, 13, 4, 8, 9, 3, 7, 2 },
            { 1, 5, 14, 12, 10, 7, 0, 13, 6, 2, 11, 4, 9, 3, 15, 8 },
            { 0, 12, 8, 9, 13, 2, 10, 11, 7, 3, 6, 5, 4, 14, 15, 1 },
            { 8, 0, 15, 3, 2, 5, 14, 11, 1, 10, 4, 7, 12, 9, 13, 6 },
            { 3, 0, 6, 15, 1, 14, 9, 2, 13, 8, 12, 4, 11, 10, 5, 7 },
            { 1, 10, 6, 8, 15, 11, 0, 4, 12, 3, 5, 9, 7, 13, 2, 14 } } },
        true },
    { "1.2.643.7.1.2.5.1.1",
        { { { 12, 4, 6, 2, 10, 5, 11, 9, 14, 8, 13, 7, 0, 3, 15, 1 },
            { 6, 8, 2, 3, 9, 10, 5, 12, 1, 14, 4, 7, 11, 13, 0, 15 },
            { 11, 3, 5, 8, 2, 15, 10, 13, 14, 1, 7, 4, 12, 9, 6, 0 },
            { 12, 8, 2, 1, 13, 4, 15, 6, 7, 0, 10, 5, 3, 14, 9, 11 },
            { 7, 15, 5, 10, 8, 1, 6, 13, 0, 9, 3, 14, 11, 4, 2, 12 },
            { 5, 13, 15, 6, 9, 2, 12, 10, 11, 7, 8, 1, 4, 3, 14, 0 },
            { 8, 14, 2, 5, 6, 9, 1, 12, 15, 4, 11, 0, 13, 10, 3, 7 },
            { 1, 7, 14, 13, 0, 5, 8, 3, 4, 15, 10, 6, 9, 12, 11, 2 } } },
        true },
};

// RFC 4357, 2.3.2: the meshing constant C.
constexpr std::uint8_t meshingConstant[32] = {
    0x69,
    0x00,
    0x72,
    0x22,
    0x64,
    0xC9,
    0x04,
    0x23,
    0x8D,
    0x3A,
    0xDB,
    0x96,
    0x46,
    0xE9,
    0x2A,
    0xC4,
    0x18,
    0xFE,
    0xAC,
    0x94,
    0x00,
    0xED,
    0x07,
    0x12,
    0xC0,
    0x86,
    0xDC,
    0xC2,
    0xEF,
    0x4C,
    0xA9,
    0x2B,
};

constexpr std::size_t meshingBlocks = 1024 / 8;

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

} // namespace

const CipherParameters* cipherParametersByOid(std::string_view dottedOid)
{
    for (const CipherParameters& parameters : parameterSets) {
        if (parameters.oid == dottedOid)
            return &parameters;
    }
    return nullptr;
}

const CipherParameters& cryptoProA()
{
    return parameterSets[1];
}

namespace detail {

CfbState::CfbState(const CipherParameters& parameters, const Key& key, const Iv& iv, const BlockKernel* blocks,
    const CfbEncryptionKernel* cfbEncryption)
    : blocks(blocks)
    , cfbEncryption(cfbEncryption)
    , keyMeshing(parameters.keyMeshing)
{
    for (int i = 0; i < 8; ++i)
        schedule.key[i] = rounds::loadWord(key.data() + 4 * i);
    const SharedSubstitution substitution = sharedSubstitution(parameters.sboxes);
    schedule.tables = substitution.tables;
    schedule.sboxes = substitution.sboxes;
    std::memcpy(feedback, iv.data(), sizeof feedback);
}

CfbState::~CfbState()
{
    secureWipe(schedule.key, sizeof schedule.key);
    secureWipe(feedback, sizeof feedback);
    secureWipe(keystream, sizeof keystream);
}

void CfbState::meshIfDue()
{
    if (blocksUnderKey < meshingBlocks)
        return;
    blocksUnderKey = 0;
    if (!keyMeshing)
        return;
    std::uint8_t newKey[32];
    for (int i = 0; i < 4; ++i)
        rounds::decryptBlock(schedule.tables, schedule.key, meshingConstant + 8 * i, newKey + 8 * i);
    for (int i = 0; i < 8; ++i)
        schedule.key[i] = rounds::loadWord(newKey + 4 * i);
    secureWipe(newKey, sizeof newKey);
    rounds::encryptBlock(schedule.tables, schedule.key, feedback, feedback);
}

void CfbState::nextKeystream()
{
    meshIfDue();
    rounds::encryptBlock(schedule.tables, schedule.key, feedback, keystream);
    ++blocksUnderKey;
    used = 0;
}

} // namespace detail

CfbEncryptor::CfbEncryptor(
    const CipherParameters& parameters, const Key& key, const Iv& iv, const CfbEncryptionKernel& kernel)
    : state_(parameters, key, iv, nullptr, &kernel)
{
}

CfbEncryptor::~CfbEncryptor() = default;

void CfbEncryptor::encrypt(std::span<const std::uint8_t> in, std::span<std::uint8_t> out)
{
    detail::CfbState& s = state_;
    const std::uint8_t* from = in.data();
    std::uint8_t* to = out.data();
    std::size_t left = std::min(in.size(), out.size());

    for (; s.used < 8 && left > 0; --left) {
        const std::uint8_t c = *from++ ^ s.keystream[s.used];
        s.feedback[s.used++] = c;
        *to++ = c;
    }

    // Whole blocks, up to each meshing point.
    while (left >= 8) {
        s.meshIfDue();
        const std::size_t blocks = std::min(left / 8, meshingBlocks - s.blocksUnderKey);
        s.cfbEncryption->run(s.schedule, s.feedback, from, to, blocks);
        s.blocksUnderKey += blocks;
        from += 8 * blocks;
        to += 8 * blocks;
        left -= 8 * blocks;
    }

    if (left > 0) {
        s.nextKeystream();
        for (; left > 0; --left) {
            const std::uint8_t c = *from++ ^ s.keystream[s.used];
            s.feedback[s.used++] = c;
            *to++ = c;
        }
    }
}

CfbDecryptor::CfbDecryptor(const CipherParameters& parameters, const Key& key, const Iv& iv, const BlockKernel& kernel)
    : state_(parameters, key, iv, &kernel, nullptr)
{
}

CfbDecryptor::~CfbDecryptor() = default;

void CfbDecryptor::decrypt(std::span<const std::uint8_t> in, std::span<std::uint8_t> out)
{
    detail::CfbState& s = state_;
    const std::uint8_t* from = in.data();
    std::uint8_t* to = out.data();
    std::size_t left = std::min(in.size(), out.size());

    for (; s.used < 8 && left > 0; --left) {
        const std::uint8_t c = *from++;
        *to++ = c ^ s.keystream[s.used];
        s.feedback[s.used++] = c;
    }

    // Whole blocks: every keystream block of one key encrypts a block already known, so they are
    // made side by side.
    alignas(64) std::uint8_t inputs[meshingBlocks * 8];
    std::size_t inputsUsed = 0;
    while (left >= 8) {
        s.meshIfDue();
        const std::size_t blocks = std::min(left / 8, meshingBlocks - s.blocksUnderKey);
        const std::size_t bytes = 8 * blocks;
        std::memcpy(inputs, s.feedback, 8);
        std::memcpy(inputs + 8, from, bytes - 8);
        std::memcpy(s.feedback, from + bytes - 8, 8);
        s.blocks->run(s.schedule, inputs, inputs, blocks);
        inputsUsed = std::max(inputsUsed, bytes);
        for (std::size_t i = 0; i < bytes; i += 8)
            store64(to + i, load64(from + i) ^ load64(inputs + i));
        s.blocksUnderKey += blocks;
        from += bytes;
        to += bytes;
        left -= bytes;
    }
    secureWipe(inputs, inputsUsed);

    if (left > 0) {
        s.nextKeystream();
        for (; left > 0; --left) {
            const std::uint8_t c = *from++;
            *to++ = c ^ s.keystream[s.used];
            s.feedback[s.used++] = c;
        }
    }
}

} // namespace korvelin::gost
