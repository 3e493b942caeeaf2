// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The timed loops of the engine rows: one EVP digest or cipher pass over the whole buffer per
// iteration, with every context and buffer made before the loop.

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdint>
#include <optional>
#include <span>

namespace korvelin::bench {

// Per iteration: EVP_DigestInit_ex, one EVP_DigestUpdate over `data`, EVP_DigestFinal_ex.
void runDigest(benchmark::State& state, const EVP_MD* md, std::span<const std::uint8_t> data);

struct CipherPass {
    const EVP_CIPHER* cipher = nullptr;
    bool encrypt = true;
    // Set by EVP_CTRL_KEY_MESH after the key, as the CTR-ACPKM ciphers take their section size.
    std::optional<int> keyMeshing = std::nullopt;
    // EVP_EncryptFinal_ex or EVP_DecryptFinal_ex after the update.
    bool finish = true;
};

// Per iteration: the init with `key` and `iv`, the key meshing control when asked, one update over
// `data`, and the final when asked; encryption or decryption as `pass` says.
void runCipher(benchmark::State& state, const CipherPass& pass, std::span<const std::uint8_t> data,
    std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv);

} // namespace korvelin::bench
