#pragma once

// The GOST engine as the reference our GOST primitives are checked against: its GOST 28147-89 CFB
// with key meshing and its GOST R 34.11-94.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace korvelin::test {

// False when the GOST engine is not installed.
bool gostEngineAvailable();

// CFB encryption (or decryption) under the parameter set `dottedOid`, given as the message's
// algorithm parameters name it, so the engine takes that set's key meshing; `keyMeshing` overrides
// it. The data goes to the engine in pieces of the sizes `pieces` repeats.
std::vector<std::uint8_t> engineCfb(std::string_view dottedOid, std::span<const std::uint8_t> key,
    std::span<const std::uint8_t> iv, std::span<const std::uint8_t> data, bool encrypt,
    std::optional<bool> keyMeshing = std::nullopt, std::span<const std::size_t> pieces = {});

// GOST R 34.11-94 with the CryptoPro parameters, in the bytes EVP_DigestFinal gives.
std::vector<std::uint8_t> engineHash(std::span<const std::uint8_t> data, std::span<const std::size_t> pieces = {});

} // namespace korvelin::test
