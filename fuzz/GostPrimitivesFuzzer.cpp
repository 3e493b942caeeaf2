// SPDX-License-Identifier: GPL-3.0-or-later
// Our GOST 28147-89 CFB and GOST R 34.11-94 against the GOST engine on arbitrary input. The input
// gives the parameter set, the key, the IV, the sizes of the pieces our side is fed in and how far
// the message is drawn out past key meshing boundaries; the rest is the message. Every kernel of each primitive this
// CPU runs must give the engine's ciphertext, its plaintext back, and its digest; any difference is a crash.

#include "FuzzEngine.h"
#include "gost/GostEngineReference.h"

#include "platform/gost/BlockKernels.h"
#include "platform/gost/Gost28147.h"
#include "platform/gost/Gost3411_94.h"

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

constexpr std::string_view parameterSetOids[] = {
    "1.2.643.2.2.31.0",
    "1.2.643.2.2.31.1",
    "1.2.643.2.2.31.2",
    "1.2.643.2.2.31.3",
    "1.2.643.2.2.31.4",
    "1.2.643.7.1.2.5.1.1",
};

struct Case {
    std::string_view oid;
    gost::Key key {};
    gost::Iv iv {};
    std::array<std::size_t, 4> pieces {};
    Bytes message;
};

// The header: one byte for the set, 32 of key, 8 of IV, 4 of piece sizes and one that repeats the
// message over up to four more meshing segments, so short inputs reach them too.
Case caseOf(const std::uint8_t* data, std::size_t size)
{
    std::array<std::uint8_t, 46> header {};
    const std::size_t headerSize = std::min(size, header.size());
    std::copy_n(data, headerSize, header.begin());
    Case input;
    input.oid = parameterSetOids[header[0] % std::size(parameterSetOids)];
    std::copy_n(header.begin() + 1, 32, input.key.begin());
    std::copy_n(header.begin() + 33, 8, input.iv.begin());
    for (std::size_t i = 0; i < input.pieces.size(); ++i) {
        // Mostly small pieces, now and then one of several meshing segments.
        const std::size_t code = header[41 + i];
        input.pieces[i] = code < 240 ? code + 1 : (code - 239) * 1021;
    }
    const std::size_t given = size - headerSize;
    input.message.assign(data + headerSize, data + size);
    input.message.resize(given + (header[45] % 5) * 1021);
    for (std::size_t i = given; given > 0 && i < input.message.size(); ++i)
        input.message[i] = input.message[i % given];
    return input;
}

void fail(const char* what, std::string_view kernel, std::string_view oid)
{
    std::fprintf(stderr, "%s differs from the engine's (kernel %.*s, parameter set %.*s)\n", what,
        static_cast<int>(kernel.size()), kernel.data(), static_cast<int>(oid.size()), oid.data());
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

void check(const Case& input)
{
    const gost::CipherParameters* parameters = gost::cipherParametersByOid(input.oid);
    if (parameters == nullptr)
        fail("the parameter set", "none", input.oid);
    const Bytes& plain = input.message;
    const Bytes cipher = test::engineCfb(input.oid, input.key, input.iv, plain, true);
    const Bytes digest = test::engineHash(plain);

    for (const gost::CfbEncryptionKernel& kernel : gost::cfbEncryptionKernels()) {
        Bytes encrypted(plain.size());
        gost::CfbEncryptor encryptor(*parameters, input.key, input.iv, kernel);
        inPieces(plain.size(), input.pieces, [&](std::size_t offset, std::size_t size) {
            encryptor.encrypt(std::span(plain).subspan(offset, size), std::span(encrypted).subspan(offset, size));
        });
        if (encrypted != cipher)
            fail("CFB encryption", kernel.name, input.oid);
    }

    for (const gost::BlockKernel& kernel : gost::blockKernels()) {
        Bytes decrypted = cipher;
        gost::CfbDecryptor decryptor(*parameters, input.key, input.iv, kernel);
        inPieces(decrypted.size(), input.pieces, [&](std::size_t offset, std::size_t size) {
            const auto piece = std::span(decrypted).subspan(offset, size);
            decryptor.decrypt(piece, piece);
        });
        if (decrypted != plain)
            fail("CFB decryption", kernel.name, input.oid);
    }

    for (const gost::HashKernel& kernel : gost::hashKernels()) {
        gost::Gost3411_94 hash(gost::cryptoProHashParameters(), kernel);
        inPieces(plain.size(), input.pieces,
            [&](std::size_t offset, std::size_t size) { hash.update(std::span(plain).subspan(offset, size)); });
        const gost::Digest ours = hash.final();
        if (!std::equal(ours.begin(), ours.end(), digest.begin(), digest.end()))
            fail("GOST R 34.11-94", kernel.name, input.oid);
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
