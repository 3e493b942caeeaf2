// SPDX-License-Identifier: GPL-3.0-or-later
#include "EvpLoops.h"

#include "platform/openssl/OpenSslPointers.h"

#include <memory>
#include <vector>

namespace korvelin::bench {

namespace {

using EvpMdCtxPtr = std::unique_ptr<EVP_MD_CTX, platform::OpenSslFree<EVP_MD_CTX_free>>;
using EvpCipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, platform::OpenSslFree<EVP_CIPHER_CTX_free>>;

void countBytes(benchmark::State& state, std::size_t perIteration)
{
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(perIteration));
}

} // namespace

void runDigest(benchmark::State& state, const EVP_MD* md, std::span<const std::uint8_t> data)
{
    EvpMdCtxPtr context(EVP_MD_CTX_new());
    unsigned char digest[EVP_MAX_MD_SIZE];
    for (auto _ : state) {
        EVP_DigestInit_ex(context.get(), md, nullptr);
        EVP_DigestUpdate(context.get(), data.data(), data.size());
        EVP_DigestFinal_ex(context.get(), digest, nullptr);
        benchmark::DoNotOptimize(digest);
    }
    countBytes(state, data.size());
}

void runCipher(benchmark::State& state, const CipherPass& pass, std::span<const std::uint8_t> data,
    std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv)
{
    // EVP_Encrypt* or EVP_Decrypt* themselves, picked before the loop, rather than the EVP_Cipher* calls
    // that choose between them on each call.
    const auto initCall = pass.encrypt ? EVP_EncryptInit_ex : EVP_DecryptInit_ex;
    const auto updateCall = pass.encrypt ? EVP_EncryptUpdate : EVP_DecryptUpdate;
    const auto finalCall = pass.encrypt ? EVP_EncryptFinal_ex : EVP_DecryptFinal_ex;
    std::vector<std::uint8_t> out(data.size() + 64);
    EvpCipherCtxPtr context(EVP_CIPHER_CTX_new());
    for (auto _ : state) {
        int written = 0;
        int last = 0;
        initCall(context.get(), pass.cipher, nullptr, key.data(), iv.data());
        if (pass.keyMeshing)
            EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_KEY_MESH, *pass.keyMeshing, nullptr);
        updateCall(context.get(), out.data(), &written, data.data(), static_cast<int>(data.size()));
        if (pass.finish)
            finalCall(context.get(), out.data() + written, &last);
        benchmark::DoNotOptimize(out.data());
    }
    countBytes(state, data.size());
}

} // namespace korvelin::bench
