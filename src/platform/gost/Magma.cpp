// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/gost/Magma.h"

#include "platform/gost/SecureWipe.h"
#include "platform/gost/SubstitutionTables.h"
#include "platform/gost/TableRounds.h"

namespace korvelin::gost {

namespace {

constexpr char tc26ZOid[] = "1.2.643.7.1.2.5.1.1";

// The standard's words are big-endian: its first byte is the most significant.
std::uint32_t loadBigEndian(const std::uint8_t* bytes)
{
    return __builtin_bswap32(rounds::loadWord(bytes));
}

void storeBigEndian(std::uint8_t* bytes, std::uint32_t word)
{
    rounds::storeWord(bytes, __builtin_bswap32(word));
}

} // namespace

Magma::Magma(const Key& key)
    : tables_(sharedSubstitution(cipherParametersByOid(tc26ZOid)->sboxes).tables)
{
    for (int i = 0; i < 8; ++i)
        key_[i] = loadBigEndian(key.data() + 4 * i);
}

Magma::~Magma()
{
    secureWipe(key_, sizeof key_);
}

// The block is a1 || a0; the first round takes a0 with K1, as GOST 28147-89's takes N1 with X0.
void Magma::encryptBlock(const std::uint8_t* in, std::uint8_t* out) const
{
    std::uint32_t n1 = loadBigEndian(in + 4);
    std::uint32_t n2 = loadBigEndian(in);
    rounds::encryptWords(tables_, key_, n1, n2);
    storeBigEndian(out, n1);
    storeBigEndian(out + 4, n2);
}

void Magma::encryptBlocks(const std::uint8_t* in, std::uint8_t* out, std::size_t blocks) const
{
    constexpr std::size_t lanes = 4;
    for (; blocks >= lanes; blocks -= lanes, in += lanes * blockSize, out += lanes * blockSize) {
        std::uint32_t n1[lanes];
        std::uint32_t n2[lanes];
        for (std::size_t lane = 0; lane < lanes; ++lane) {
            n1[lane] = loadBigEndian(in + lane * blockSize + 4);
            n2[lane] = loadBigEndian(in + lane * blockSize);
        }
        // K1 … K8 three times, then K8 … K1; each round across the lanes.
        for (int step = 0; step < 32; step += 2) {
            const int first = step < 24 ? step % 8 : 31 - step;
            const int second = step < 24 ? first + 1 : first - 1;
            for (std::size_t lane = 0; lane < lanes; ++lane)
                n2[lane] = rounds::round(tables_, n2[lane], n1[lane] + key_[first]);
            for (std::size_t lane = 0; lane < lanes; ++lane)
                n1[lane] = rounds::round(tables_, n1[lane], n2[lane] + key_[second]);
        }
        for (std::size_t lane = 0; lane < lanes; ++lane) {
            storeBigEndian(out + lane * blockSize, n1[lane]);
            storeBigEndian(out + lane * blockSize + 4, n2[lane]);
        }
        secureWipe(n1, sizeof n1);
        secureWipe(n2, sizeof n2);
    }
    for (; blocks > 0; --blocks, in += blockSize, out += blockSize)
        encryptBlock(in, out);
}

void Magma::decryptBlock(const std::uint8_t* in, std::uint8_t* out) const
{
    std::uint32_t n1 = loadBigEndian(in + 4);
    std::uint32_t n2 = loadBigEndian(in);
    rounds::decryptWords(tables_, key_, n1, n2);
    storeBigEndian(out, n1);
    storeBigEndian(out + 4, n2);
}

} // namespace korvelin::gost
