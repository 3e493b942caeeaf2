// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The GOST engine's GOST R 34.11-2012 and its HMAC and PBKDF2, as the reference our Streebog is
// checked against.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace korvelin::test {

// The engine's md_gost12_256 (`digestSize` 32) or md_gost12_512 (64), in the bytes EVP_DigestFinal
// gives; the data goes to it in pieces of the sizes `pieces` repeats.
std::vector<std::uint8_t> engineStreebog(
    std::size_t digestSize, std::span<const std::uint8_t> data, std::span<const std::size_t> pieces = {});

// OpenSSL's HMAC over the engine's digest.
std::vector<std::uint8_t> engineStreebogHmac(
    std::size_t digestSize, std::span<const std::uint8_t> key, std::span<const std::uint8_t> data);

// OpenSSL's PKCS5_PBKDF2_HMAC over the engine's digest.
std::vector<std::uint8_t> engineStreebogPbkdf2(std::size_t digestSize, std::span<const std::uint8_t> password,
    std::span<const std::uint8_t> salt, int iterations, std::size_t length);

} // namespace korvelin::test
