#include "platform/gost/BlockKernels.h"

#include <cstdlib>
#include <cstring>

namespace korvelin::gost {

void expandSubstitution(const SubstitutionBoxes& sboxes, std::uint32_t (&tables)[4][256])
{
    for (unsigned j = 0; j < 4; ++j) {
        for (unsigned b = 0; b < 256; ++b) {
            const std::uint32_t low = sboxes.box[2 * j][b & 0x0f];
            const std::uint32_t high = sboxes.box[2 * j + 1][b >> 4];
            const std::uint32_t substituted = (low | (high << 4)) << (8 * j);
            tables[j][b] = (substituted << 11) | (substituted >> 21);
        }
    }
}

namespace {

bool portableForced()
{
    const char* value = std::getenv("KORVELIN_GOST_PORTABLE");
    return value != nullptr && std::strcmp(value, "1") == 0;
}

const BlockKernels& chooseKernels()
{
    if (!portableForced()) {
        if (const BlockKernels* fast = avx512Kernels())
            return *fast;
    }
    return portableKernels();
}

} // namespace

const BlockKernels& activeKernels()
{
    static const BlockKernels& chosen = chooseKernels();
    return chosen;
}

} // namespace korvelin::gost
