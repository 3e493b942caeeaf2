// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The object identifiers the messages are made of, and the dotted text of one that OpenSSL holds or
// that an encoding carries.

#include <openssl/types.h>

#include <cstdint>
#include <span>
#include <string>

namespace korvelin::platform::cms {

inline constexpr char dataOid[] = "1.2.840.113549.1.7.1";
inline constexpr char signedDataOid[] = "1.2.840.113549.1.7.2";
inline constexpr char envelopedDataOid[] = "1.2.840.113549.1.7.3";
inline constexpr char gost28147Oid[] = "1.2.643.2.2.21";
// Magma and Kuznyechik in CTR-ACPKM, without and with the OMAC of the content, and the unprotected
// attribute that carries that OMAC, encrypted, in CMS.
inline constexpr char magmaCtrAcpkmOid[] = "1.2.643.7.1.1.5.1.1";
inline constexpr char magmaCtrAcpkmOmacOid[] = "1.2.643.7.1.1.5.1.2";
inline constexpr char kuznyechikCtrAcpkmOid[] = "1.2.643.7.1.1.5.2.1";
inline constexpr char kuznyechikCtrAcpkmOmacOid[] = "1.2.643.7.1.1.5.2.2";
inline constexpr char contentMacAttributeOid[] = "1.2.643.7.1.0.6.1.1";
inline constexpr char magmaKexp15Oid[] = "1.2.643.7.1.1.7.1.1";
inline constexpr char kuznyechikKexp15Oid[] = "1.2.643.7.1.1.7.2.1";
// The GOST 28147-89 key wraps of RFC 4357: without and with the CryptoPro key diversification.
inline constexpr char gost28147NoneKeyWrapOid[] = "1.2.643.2.2.13.0";
inline constexpr char gost28147CryptoProKeyWrapOid[] = "1.2.643.2.2.13.1";

// Empty when it cannot be had.
std::string dottedOid(const ASN1_OBJECT* object);
// Of the encoded OBJECT IDENTIFIER element; empty when it is none.
std::string dottedOid(std::span<const std::uint8_t> element);

}  // namespace korvelin::platform::cms
