// SPDX-License-Identifier: GPL-3.0-or-later
// Our Kuznyechik and Magma with CTR-ACPKM and OMAC against the GOST engine on arbitrary input. The
// input gives the cipher and the section size, the key, the IV and the sizes of the pieces our side
// is fed in; the rest is the message. ECB both ways on its whole blocks (encryption also several
// blocks at a time, as counter mode does), CTR-ACPKM and OMAC must give
// the engine's bytes, the several blocks and OMAC on every kernel this CPU runs; any difference is
// a crash.

#include "FuzzEngine.h"
#include "gost/GostEngineReference.h"

#include "platform/gost/CtrAcpkm.h"
#include "platform/gost/Kuznyechik.h"
#include "platform/gost/Magma.h"
#include "platform/gost/Omac.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <span>
#include <vector>

namespace {

using namespace korvelin;
using Bytes = std::vector<std::uint8_t>;

struct Case {
    bool kuznyechik = true;
    std::size_t section = 0;  // 0: plain CTR
    gost::Key key {};
    std::array<std::uint8_t, 8> iv {};
    std::array<std::size_t, 4> pieces {};
    Bytes message;
};

// The header: one byte for the cipher (bit 0) and the section (the rest: none, or 1 to 127 blocks),
// 32 of key, 8 of IV (Magma takes 4) and 4 of piece sizes.
Case caseOf(const std::uint8_t* data, std::size_t size)
{
    std::array<std::uint8_t, 45> header {};
    const std::size_t headerSize = std::min(size, header.size());
    std::copy_n(data, headerSize, header.begin());
    Case input;
    input.kuznyechik = (header[0] & 1) != 0;
    input.section = static_cast<std::size_t>(header[0] >> 1) * (input.kuznyechik ? 16 : 8);
    std::copy_n(header.begin() + 1, 32, input.key.begin());
    std::copy_n(header.begin() + 33, 8, input.iv.begin());
    for (std::size_t i = 0; i < input.pieces.size(); ++i)
        input.pieces[i] = std::size_t { header[41 + i] } + 1;
    input.message.assign(data + headerSize, data + size);
    return input;
}

[[noreturn]] void fail(const char* what, const Case& input)
{
    std::fprintf(stderr, "%s differs from the engine's (%s, section %zu, %zu bytes)\n", what,
        input.kuznyechik ? "Kuznyechik" : "Magma", input.section, input.message.size());
    std::abort();
}

// Calls `feed(offset, size)` over `total` bytes cut as `pieces` repeats.
template <typename Feed> void inPieces(std::size_t total, const std::array<std::size_t, 4>& pieces, Feed feed)
{
    std::size_t offset = 0;
    for (std::size_t i = 0; offset < total; ++i) {
        const std::size_t size = std::min(pieces[i % pieces.size()], total - offset);
        feed(offset, size);
        offset += size;
    }
}

template <typename Cipher> void check(const Case& input, const char* ctrName, const char* macName)
{
    const Bytes& plain = input.message;
    const std::span<const std::uint8_t, gost::CtrAcpkm<Cipher>::ivSize> iv(
        input.iv.data(), gost::CtrAcpkm<Cipher>::ivSize);

    const Bytes blocks(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(plain.size() / Cipher::blockSize * Cipher::blockSize));
    const Bytes engineEncrypted = input.kuznyechik ? test::engineCipher("kuznyechik-ecb", input.key, {}, blocks, true)
                                                   : test::engineMagmaEcb(input.key, blocks, true);
    const Cipher cipher(input.key);
    Bytes ours(blocks.size());
    for (std::size_t offset = 0; offset < blocks.size(); offset += Cipher::blockSize)
        cipher.encryptBlock(blocks.data() + offset, ours.data() + offset);
    if (ours != engineEncrypted)
        fail("ECB encryption", input);
    for (const typename Cipher::Kernels& kernels : Cipher::everyKernels()) {
        Bytes together(blocks.size());
        Cipher(input.key, kernels).encryptBlocks(blocks.data(), together.data(), blocks.size() / Cipher::blockSize);
        if (together != engineEncrypted)
            fail("ECB encryption of several blocks at a time", input);
    }
    for (std::size_t offset = 0; offset < blocks.size(); offset += Cipher::blockSize)
        cipher.decryptBlock(ours.data() + offset, ours.data() + offset);
    if (ours != blocks)
        fail("ECB decryption", input);

    const std::optional<std::size_t> section = input.section != 0 ? std::optional(input.section) : std::nullopt;
    const Bytes engineStream = test::engineCipher(ctrName, input.key, iv, plain, true, section);
    Bytes stream = plain;
    gost::CtrAcpkm<Cipher> ctr(input.key, iv, input.section);
    inPieces(stream.size(), input.pieces, [&](std::size_t offset, std::size_t size) {
        const auto piece = std::span(stream).subspan(offset, size);
        ctr.apply(piece, piece);
    });
    if (stream != engineStream)
        fail("CTR-ACPKM", input);

    const Bytes engineMac = test::engineOmac(macName, input.key, plain);
    for (const typename Cipher::Kernels& kernels : Cipher::everyKernels()) {
        gost::Omac<Cipher> omac(input.key, kernels);
        inPieces(plain.size(), input.pieces,
            [&](std::size_t offset, std::size_t size) { omac.update(std::span(plain).subspan(offset, size)); });
        const auto mac = omac.final();
        if (!std::equal(mac.begin(), mac.end(), engineMac.begin(), engineMac.end()))
            fail("OMAC", input);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::gostEngine();
    try {
        const Case input = caseOf(data, size);
        if (input.kuznyechik)
            check<gost::Kuznyechik>(input, "kuznyechik-ctr-acpkm", "kuznyechik-mac");
        else
            check<gost::Magma>(input, "magma-ctr-acpkm", "magma-mac");
    } catch (const std::exception& error) {
        std::fprintf(stderr, "the GOST engine failed: %s\n", error.what());
        std::abort();
    }
    return 0;
}
