// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A digest of a message's content, by the algorithm a message names: GOST R 34.11-94 and
// GOST R 34.11-2012 by our own implementation, any other through OpenSSL.

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace korvelin::platform::cms {

class ContentDigest {
public:
    virtual ~ContentDigest() = default;

    virtual void update(std::span<const std::uint8_t> data) = 0;
    virtual std::vector<std::uint8_t> final() = 0;

    // Nothing for an algorithm neither we nor OpenSSL know.
    static std::unique_ptr<ContentDigest> forAlgorithm(std::string_view dottedOid);
};

inline constexpr char gostR3411_94[] = "1.2.643.2.2.9";
inline constexpr char gostR3411_2012_256[] = "1.2.643.7.1.1.2.2";
inline constexpr char gostR3411_2012_512[] = "1.2.643.7.1.1.2.3";

}  // namespace korvelin::platform::cms
