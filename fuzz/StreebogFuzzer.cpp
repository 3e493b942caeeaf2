// SPDX-License-Identifier: GPL-3.0-or-later
// Our GOST R 34.11-2012 against the GOST engine on arbitrary input. The first four bytes give the
// sizes of the pieces our side is fed in, the fifth how many blocks past the input the message is
// drawn out, so that short inputs reach the longer runs of blocks too; the rest is the message.
// Every kernel this CPU runs must give the engine's 256- and 512-bit digests; any difference is a crash.

#include "FuzzEngine.h"
#include "gost/StreebogEngineReference.h"

#include "platform/gost/Streebog.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <span>
#include <string_view>
#include <vector>

namespace {

using namespace korvelin;
using Bytes = std::vector<std::uint8_t>;

struct Case {
    std::array<std::size_t, 4> pieces {};
    Bytes message;
};

Case caseOf(const std::uint8_t* data, std::size_t size)
{
    std::array<std::uint8_t, 5> header {};
    const std::size_t headerSize = std::min(size, header.size());
    std::copy_n(data, headerSize, header.begin());
    Case input;
    for (std::size_t i = 0; i < input.pieces.size(); ++i) {
        // Mostly pieces of up to a few blocks, now and then one of many.
        const std::size_t code = header[i];
        input.pieces[i] = code < 240 ? code + 1 : (code - 239) * 1021;
    }
    const std::size_t given = size - headerSize;
    input.message.assign(data + headerSize, data + size);
    input.message.resize(given + (header[4] % 64) * 67);
    for (std::size_t i = given; given > 0 && i < input.message.size(); ++i)
        input.message[i] = input.message[i % given];
    return input;
}

void check(const Case& input)
{
    const std::span<const std::uint8_t> message(input.message);
    for (const gost::StreebogSize size : { gost::StreebogSize::bits256, gost::StreebogSize::bits512 }) {
        const Bytes expected = test::engineStreebog(static_cast<std::size_t>(size), message);
        for (const gost::StreebogKernel& kernel : gost::streebogKernels()) {
            gost::Streebog hash(size, kernel);
            std::size_t offset = 0;
            for (std::size_t i = 0; offset < message.size(); ++i) {
                const std::size_t piece = std::min(input.pieces[i % input.pieces.size()], message.size() - offset);
                hash.update(message.subspan(offset, piece));
                offset += piece;
            }
            Bytes digest(hash.digestSize());
            hash.final(digest);
            if (digest != expected) {
                std::fprintf(stderr, "the %zu-bit digest differs from the engine's (kernel %.*s)\n", 8 * digest.size(),
                    static_cast<int>(kernel.name.size()), kernel.name.data());
                std::abort();
            }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::gostEngine();
    try {
        check(caseOf(data, size));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "the GOST engine failed: %s\n", error.what());
        std::abort();
    }
    return 0;
}
