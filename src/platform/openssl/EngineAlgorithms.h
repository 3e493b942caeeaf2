// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What an engine offers, in the terms of the crypto service's providers: algorithm identifiers
// (ALG_ID), provider types, and one algorithm as a provider lists it.

#include <cstdint>
#include <string>

namespace korvelin::platform {

using AlgorithmId = std::uint32_t;

namespace alg {
inline constexpr AlgorithmId gostR3410_2001 = 0x2E23;        // CALG_GR3410EL
inline constexpr AlgorithmId gostR3410_2012_256 = 0x2E49;    // CALG_GR3410_12_256
inline constexpr AlgorithmId gostR3410_2012_512 = 0x2E3D;    // CALG_GR3410_12_512
inline constexpr AlgorithmId gost2001KeyExchange = 0xAA24;   // CALG_DH_EL_SF
inline constexpr AlgorithmId gost28147 = 0x661E;             // CALG_G28147
inline constexpr AlgorithmId gost28147Mac = 0x801F;          // CALG_G28147_MAC
inline constexpr AlgorithmId magma = 0x6630;                 // CALG_GR3412_2015_M
inline constexpr AlgorithmId kuznyechik = 0x6631;            // CALG_GR3412_2015_K
inline constexpr AlgorithmId gostR3411_94 = 0x801E;          // CALG_GR3411
inline constexpr AlgorithmId gostR3411_2012_256 = 0x8021;    // CALG_GR3411_2012_256
inline constexpr AlgorithmId gostR3411_2012_512 = 0x8022;    // CALG_GR3411_2012_512
}  // namespace alg

using ProviderType = std::uint32_t;

namespace providerType {
inline constexpr ProviderType generalPurpose = 1;  // PROV_RSA_FULL
inline constexpr ProviderType gost2001 = 75;       // PROV_GOST_2001_DH
inline constexpr ProviderType gost2012 = 80;       // PROV_GOST_2012_256
}  // namespace providerType

// One algorithm as a provider lists it (the leading fields of PROV_ENUMALGS_EX).
struct AlgorithmRecord {
    AlgorithmId id = 0;
    std::string name;
};

}  // namespace korvelin::platform
