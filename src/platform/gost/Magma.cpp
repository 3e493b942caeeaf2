// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/gost/Magma.h"

#include "platform/gost/SecureWipe.h"
#include "platform/gost/SubstitutionTables.h"
#include "platform/gost/TableRounds.h"

#include <algorithm>
#include <cstring>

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

// Magma's block with its eight bytes reversed is GOST 28147-89's block of the same words (n1 first,
// little-endian), and GOST 28147-89's result reversed is Magma's: so GOST 28147-89's kernels,
// under the big-endian key words, run Magma on reversed blocks.
void reverseBlocks(const std::uint8_t* in, std::uint8_t* out, std::size_t blocks)
{
    for (std::size_t i = 0; i < blocks; ++i) {
        std::uint64_t word;
        std::memcpy(&word, in + 8 * i, sizeof word);
        word = __builtin_bswap64(word);
        std::memcpy(out + 8 * i, &word, sizeof word);
    }
}

// Blocks reversed at a time into a buffer on the stack.
constexpr std::size_t batchBlocks = 64;

} // namespace

std::string Magma::Kernels::name() const
{
    return "chain " + std::string(chain->name) + ", blocks " + std::string(blocks->name);
}

Magma::Kernels Magma::chosenKernels()
{
    return { &chosenCfbEncryptionKernel(), &chosenBlockKernel() };
}

std::vector<Magma::Kernels> Magma::everyKernels()
{
    const std::span<const CfbEncryptionKernel> chains = cfbEncryptionKernels();
    const std::span<const BlockKernel> blocks = blockKernels();
    std::vector<Kernels> all;
    for (std::size_t i = 0; i < std::max(chains.size(), blocks.size()); ++i)
        all.push_back({ &chains[std::min(i, chains.size() - 1)], &blocks[std::min(i, blocks.size() - 1)] });
    return all;
}

Magma::Magma(const Key& key, const Kernels& kernels)
    : kernels_(kernels)
{
    const SharedSubstitution substitution = sharedSubstitution(cipherParametersByOid(tc26ZOid)->sboxes);
    schedule_.tables = substitution.tables;
    schedule_.sboxes = substitution.sboxes;
    for (int i = 0; i < 8; ++i)
        schedule_.key[i] = loadBigEndian(key.data() + 4 * i);
}

Magma::~Magma()
{
    secureWipe(schedule_.key, sizeof schedule_.key);
}

// The block is a1 || a0; the first round takes a0 with K1, as GOST 28147-89's takes N1 with X0.
void Magma::encryptBlock(const std::uint8_t* in, std::uint8_t* out) const
{
    std::uint32_t n1 = loadBigEndian(in + 4);
    std::uint32_t n2 = loadBigEndian(in);
    rounds::encryptWords(schedule_.tables, schedule_.key, n1, n2);
    storeBigEndian(out, n1);
    storeBigEndian(out + 4, n2);
}

void Magma::encryptBlocks(const std::uint8_t* in, std::uint8_t* out, std::size_t blocks) const
{
    alignas(64) std::uint8_t batch[batchBlocks * blockSize];
    while (blocks > 0) {
        const std::size_t count = std::min(blocks, batchBlocks);
        reverseBlocks(in, batch, count);
        kernels_.blocks->run(schedule_, batch, batch, count);
        reverseBlocks(batch, out, count);
        in += count * blockSize;
        out += count * blockSize;
        blocks -= count;
    }
    secureWipe(batch, sizeof batch);
}

// With t_i = s_i ⊕ d_(i+1), the chain s_i = E(s_(i-1) ⊕ d_i) is t_i = E(t_(i-1)) ⊕ d_(i+1): CFB
// encryption of the blocks after the first, from t_0, with one more encryption at the end.
void Magma::chainBlocks(std::uint8_t* state, const std::uint8_t* blocks, std::size_t count) const
{
    if (count == 0)
        return;
    std::uint8_t feedback[8];
    for (std::size_t i = 0; i < blockSize; ++i)
        feedback[i] = state[blockSize - 1 - i] ^ blocks[blockSize - 1 - i];
    blocks += blockSize;
    --count;
    alignas(64) std::uint8_t batch[batchBlocks * blockSize];
    while (count > 0) {
        const std::size_t batchCount = std::min(count, batchBlocks);
        reverseBlocks(blocks, batch, batchCount);
        kernels_.chain->run(schedule_, feedback, batch, batch, batchCount);
        blocks += batchCount * blockSize;
        count -= batchCount;
    }
    rounds::encryptBlock(schedule_.tables, schedule_.key, feedback, feedback);
    reverseBlocks(feedback, state, 1);
    secureWipe(feedback, sizeof feedback);
    secureWipe(batch, sizeof batch);
}

void Magma::decryptBlock(const std::uint8_t* in, std::uint8_t* out) const
{
    std::uint32_t n1 = loadBigEndian(in + 4);
    std::uint32_t n2 = loadBigEndian(in);
    rounds::decryptWords(schedule_.tables, schedule_.key, n1, n2);
    storeBigEndian(out, n1);
    storeBigEndian(out + 4, n2);
}

} // namespace korvelin::gost
