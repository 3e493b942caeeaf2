// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/gost/BlockKernels.h"

#include "platform/gost/Gost28147.h"
#include "platform/gost/Gost3411_94.h"
#include "platform/gost/KernelChoice.h"
#include "platform/gost/Kuznyechik.h"
#include "platform/gost/Streebog.h"
#include "platform/gost/SubstitutionTables.h"
#include "platform/gost/TableRounds.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <type_traits>

namespace korvelin::gost {

// Expands GOST substitution boxes into lookup tables and settles which kernel, portable or
// AVX-512, runs each cipher and hash primitive. A kernel list per primitive starts with the
// portable kernel. The first request for a primitive's kernel hands that list, the request read
// from the environment and a timing job to the chooser, and the answer is kept in a function
// static for the rest of the process. Because these statics depend on one another, listing kernel
// names must stay independent of choosing a kernel.
void expandSubstitution(const SubstitutionBoxes& sboxes, std::uint32_t (&tables)[4][256])
{
    for (unsigned j = 0; j < 4; ++j) {
        for (unsigned b = 0; b < 256; ++b) {
            const std::uint32_t low = sboxes.box[2 * j][b & 0x0f];
            const std::uint32_t high = sboxes.box[2 * j + 1][b >> 4];
            const std::uint32_t substituted = (low | (high << 4)) << (8 * j);
            // A left rotation by 11. With j = 3 and box outputs low = 5, high = 0xA, substituted
            // is 0xA5000000; the left shift drops all of it and the right shift brings it back as
            // 0x528.
            tables[j][b] = (substituted << 11) | (substituted >> 21);
        }
    }
}

void expandHashTables(const SubstitutionBoxes& sboxes, HashTables& tables)
{
    // Box i substitutes bits 4i to 4i + 3; a table covers `boxes` boxes from `firstBox` on, each
    // entry rotl11 of their outputs in place, the rest zero, built one box at a time.
    const auto fill = [&](std::uint32_t* table, int firstBox, int boxes) {
        // Sized for three boxes, 12 index bits. The single zero at entry 0 is the starting point
        // that the first box is OR-ed onto.
        std::uint32_t substituted[1 << 12] = { 0 };
        std::size_t filled = 1;
        for (int box = firstBox; box < firstBox + boxes; ++box) {
            // Entries below `filled` hold the boxes before this one; group 0 is extended last, in place.
            for (std::size_t group = 16; group-- > 0;) {
                const std::uint32_t output = static_cast<std::uint32_t>(sboxes.box[box][group]) << (4 * box);
                // The newest box takes the highest index digit. With firstBox 0, box 1, filled 16,
                // group 3 and lower 5, entry 0x35 becomes box 0's output for 5 OR box 1's output
                // for 3 shifted left by 4.
                for (std::size_t lower = 0; lower < filled; ++lower)
                    substituted[group * filled + lower] = substituted[lower] | output;
            }
            filled *= 16;
        }
        for (std::size_t index = 0; index < filled; ++index)
            table[index] = (substituted[index] << 11) | (substituted[index] >> 21);
    };
    // The three tables cover input bits 0 to 11, 12 to 23 and 24 to 31, so they need room for
    // 4096, 4096 and 256 entries. Their outputs occupy separate bits, so combining one entry from
    // each gives the whole rotated word.
    fill(tables.low, 0, 3);
    fill(tables.middle, 3, 3);
    fill(tables.high, 6, 2);
    tables.sboxes = sboxes;
}

namespace {

// One primitive as the chooser sees it.
template <typename KernelType> struct Primitive {
    std::string_view id; // as KORVELIN_GOST_KERNEL names it
    std::string_view title; // as --version names it
    // A function rather than a span, because the list is built at run time while the Primitive
    // objects are constexpr.
    std::span<const KernelType> (*kernels)();
    // A job of a few microseconds, with data of its own, that times a kernel.
    void (*timingJob)(const KernelType& kernel);
};

// Puts the portable kernel first and keeps the order of the rest. Empty spans add nothing, so the
// result has at least one kernel to choose.
template <typename KernelType>
std::vector<KernelType> joined(const KernelType& portable, std::initializer_list<std::span<const KernelType>> others)
{
    std::vector<KernelType> all { portable };
    for (const std::span<const KernelType>& more : others)
        all.insert(all.end(), more.begin(), more.end());
    return all;
}

// The data of the timing jobs: what the kernels see in use, a kilobyte of varied bytes under the
// parameter sets the messages use.
struct TimingData {
    TimingData()
    {
        std::uint32_t word = 0x9E3779B9;
        for (std::uint8_t& byte : bytes) {
            // The fixed seed gives each run the same bytes. The top byte is taken because the low
            // bits of such a generator repeat quickly: the lowest one merely alternates.
            word = word * 1664525 + 1013904223;
            byte = static_cast<std::uint8_t>(word >> 24);
        }
        const SharedSubstitution substitution = sharedSubstitution(cryptoProA().sboxes);
        // The key is the first 32 of the bytes generated above, so the generator loop has to come
        // first.
        for (int i = 0; i < 8; ++i)
            schedule.key[i] = rounds::loadWord(bytes + 4 * i);
        schedule.tables = substitution.tables;
        schedule.sboxes = substitution.sboxes;
        // Only the address is kept, so the shared tables must live as long as this static object.
        hashTables = &sharedHashTables(cryptoProHashParameters().sboxes);
    }

    alignas(64) std::uint8_t bytes[1024];
    KeySchedule schedule {};
    const HashTables* hashTables;
};

// Filled on the first call. The jobs share this input but write results to buffers of their own.
TimingData& timingData()
{
    static TimingData data;
    return data;
}

// 128 blocks: the meshing segment CFB decryption encrypts at once.
void timeBlocks(const BlockKernel& kernel)
{
    TimingData& data = timingData();
    alignas(64) std::uint8_t out[1024];
    // 128 blocks of 8 bytes fill both 1024-byte buffers exactly; a larger count needs larger
    // buffers.
    kernel.run(data.schedule, data.bytes, out, 128);
}

// A chain of 16 blocks.
void timeCfbEncryption(const CfbEncryptionKernel& kernel)
{
    TimingData& data = timingData();
    alignas(64) std::uint8_t out[128];
    std::uint8_t feedback[8] = {};
    kernel.run(data.schedule, feedback, data.bytes, out, 16);
}

// 16 blocks of the hash: much fewer would favour the kernels that set up least per call.
void timeHash(const HashKernel& kernel)
{
    TimingData& data = timingData();
    HashState state {};
    kernel.run(state, *data.hashTables, data.bytes, 16);
}

// 16 blocks of GOST R 34.11-2012.
void timeStreebog(const StreebogKernel& kernel)
{
    StreebogState state {};
    kernel.compressBlocks(state, timingData().bytes, 16);
}

// 16 blocks of Kuznyechik's OMAC chain.
void timeKuznyechikChain(const KuznyechikChainKernel& kernel)
{
    KuznyechikRoundKeys keys;
    // Generated bytes stand in for round keys, so no key expansion is timed. The chain then reads
    // 256 bytes after them, and both parts must fit in the 1024.
    std::memcpy(keys.words, timingData().bytes, sizeof keys.words);
    std::uint8_t state[16] = {};
    kernel.run(keys, state, timingData().bytes + sizeof keys.words, 16);
}

// 64 blocks of Kuznyechik, as counter mode encrypts them at once.
void timeKuznyechikBlocks(const KuznyechikBlocksKernel& kernel)
{
    KuznyechikRoundKeys keys;
    std::memcpy(keys.words, timingData().bytes, sizeof keys.words);
    alignas(64) std::uint8_t out[1024];
    kernel.run(keys, timingData().bytes, out, 64);
}

// Static storage lets these objects be template arguments by reference, which gives each primitive
// its own instance of chosen().
constexpr Primitive<BlockKernel> blocksPrimitive { "gost89-blocks", "GOST 28147-89 blocks", blockKernels, timeBlocks };
constexpr Primitive<CfbEncryptionKernel> cfbEncryptionPrimitive { "gost89-cfb-encryption",
    "GOST 28147-89 CFB encryption", cfbEncryptionKernels, timeCfbEncryption };
constexpr Primitive<HashKernel> hashPrimitive { "gost94-hash", "GOST R 34.11-94", hashKernels, timeHash };
constexpr Primitive<StreebogKernel> streebogPrimitive { "streebog", "GOST R 34.11-2012", streebogKernels, timeStreebog };
constexpr Primitive<KuznyechikChainKernel> kuznyechikChainPrimitive { "kuznyechik-chain", "Kuznyechik OMAC chain",
    kuznyechikChainKernels, timeKuznyechikChain };
constexpr Primitive<KuznyechikBlocksKernel> kuznyechikBlocksPrimitive { "kuznyechik-blocks", "Kuznyechik blocks",
    kuznyechikBlocksKernels, timeKuznyechikBlocks };

// Every primitive, for the environment's names and for kernelsInUse.
struct AnyPrimitive {
    std::string_view id;
    // Plain function pointers leave out the kernel type, so primitives with different kernel types
    // fit in one array.
    std::vector<std::string_view> (*kernelNames)();
    KernelInUse (*inUse)();
};

template <typename KernelType> struct Choice {
    // The lists given to the chooser are static and never change once built, so a pointer into
    // them stays valid.
    const KernelType* kernel;
    bool forced;
};

// Declared early because chosen() calls it, while its definition needs the primitives array, whose
// entries refer back to chosen() through inUse().
const KernelRequest& environmentRequest();

// The static is initialised once per primitive, even when several threads ask first at the same
// moment; the others wait for the choice to finish.
template <const auto& primitive> const auto& chosen()
{
    static const auto choice = [] {
        const auto [kernel, forced] = chooseFastest(primitive.id, primitive.kernels(), environmentRequest(),
            [](const auto& candidate) { primitive.timingJob(candidate); });
        return Choice<std::remove_cvref_t<decltype(*kernel)>> { kernel, forced };
    }();
    return choice;
}

// Must not call chosen(): environmentRequest() runs this while initialising its own static, and
// chosen() would enter that same initialisation again.
template <const auto& primitive> std::vector<std::string_view> kernelNames()
{
    std::vector<std::string_view> names;
    for (const auto& kernel : primitive.kernels())
        names.push_back(kernel.name);
    return names;
}

// Makes the choice first if nothing has asked for this primitive's kernel yet.
template <const auto& primitive> KernelInUse inUse()
{
    const auto& choice = chosen<primitive>();
    return { primitive.title, choice.kernel->name, choice.forced };
}

// Being constexpr, it lets the array below be filled before any static initialiser runs.
template <const auto& primitive> constexpr AnyPrimitive any()
{
    return { primitive.id, kernelNames<primitive>, inUse<primitive> };
}

// A new primitive joins with a line here and an accessor as chosenHashKernel below.
const AnyPrimitive primitives[] = { any<hashPrimitive>(), any<blocksPrimitive>(), any<cfbEncryptionPrimitive>(),
    any<streebogPrimitive>(), any<kuznyechikChainPrimitive>(), any<kuznyechikBlocksPrimitive>() };

// The environment is read once, at the first choice, so later changes to the variables have no
// effect and a warning is printed at most once.
const KernelRequest& environmentRequest()
{
    static const KernelRequest request = [] {
        std::vector<PrimitiveKernelNames> known;
        for (const AnyPrimitive& primitive : primitives)
            known.push_back({ primitive.id, primitive.kernelNames() });
        std::string warning;
        KernelRequest parsed = KernelRequest::parse(
            std::getenv("KORVELIN_GOST_PORTABLE"), std::getenv("KORVELIN_GOST_KERNEL"), known, warning);
        if (!warning.empty())
            std::fprintf(stderr, "%s\n", warning.c_str());
        return parsed;
    }();
    return request;
}

} // namespace

std::span<const BlockKernel> blockKernels()
{
    static const std::vector<BlockKernel> all = joined(portableBlockKernel(), { avx512BlockKernels() });
    return all;
}

std::span<const CfbEncryptionKernel> cfbEncryptionKernels()
{
    static const std::vector<CfbEncryptionKernel> all
        = joined(portableCfbEncryptionKernel(), { avx512CfbEncryptionKernels() });
    return all;
}

std::span<const HashKernel> hashKernels()
{
    static const std::vector<HashKernel> all = joined(portableHashKernel(), { avx512HashKernels() });
    return all;
}

std::span<const StreebogKernel> streebogKernels()
{
    const StreebogKernel* vector = avx512StreebogKernel();
    // A null pointer becomes an empty span, which leaves the portable kernel alone in the list.
    static const std::vector<StreebogKernel> all
        = joined(portableStreebogKernel(), { std::span<const StreebogKernel>(vector, vector != nullptr ? 1 : 0) });
    return all;
}

std::span<const KuznyechikChainKernel> kuznyechikChainKernels()
{
    static const std::vector<KuznyechikChainKernel> all
        = joined(portableKuznyechikChainKernel(), { avx512KuznyechikChainKernels() });
    return all;
}

const KuznyechikChainKernel& chosenKuznyechikChainKernel()
{
    return *chosen<kuznyechikChainPrimitive>().kernel;
}

std::span<const KuznyechikBlocksKernel> kuznyechikBlocksKernels()
{
    static const std::vector<KuznyechikBlocksKernel> all
        = joined(portableKuznyechikBlocksKernel(), { avx512KuznyechikBlocksKernels() });
    return all;
}

const KuznyechikBlocksKernel& chosenKuznyechikBlocksKernel()
{
    return *chosen<kuznyechikBlocksPrimitive>().kernel;
}

const StreebogKernel& activeStreebogKernel()
{
    return *chosen<streebogPrimitive>().kernel;
}

const BlockKernel& chosenBlockKernel()
{
    return *chosen<blocksPrimitive>().kernel;
}

const CfbEncryptionKernel& chosenCfbEncryptionKernel()
{
    return *chosen<cfbEncryptionPrimitive>().kernel;
}

const HashKernel& chosenHashKernel()
{
    return *chosen<hashPrimitive>().kernel;
}

// Reports in the order of the primitives array and completes every choice still open, so an early
// call runs the chooser for all of them.
std::vector<KernelInUse> kernelsInUse()
{
    std::vector<KernelInUse> all;
    for (const AnyPrimitive& primitive : primitives)
        all.push_back(primitive.inUse());
    return all;
}

} // namespace korvelin::gost
