// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A message rebuilt from the raw elements read around its content, with indefinite lengths and
// without the content, for OpenSSL to check and take apart.

#include "platform/openssl/OpenSslPointers.h"

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

namespace korvelin::platform::cms {

// ContentInfo { `type`, [0] SEQUENCE { `before`..., SEQUENCE { `inner`... }, `after`... } }.
// Nothing when OpenSSL does not accept it, with the last error set from its reason.
CmsContentInfoPtr parseSynthetic(std::string_view type, std::initializer_list<std::span<const std::uint8_t>> before,
                                 std::initializer_list<std::span<const std::uint8_t>> inner,
                                 std::initializer_list<std::span<const std::uint8_t>> after);

}  // namespace korvelin::platform::cms
