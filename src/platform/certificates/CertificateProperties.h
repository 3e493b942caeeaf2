// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The facts about a certificate that the certificate viewer shows beyond the list's columns:
// thumbprints, the public key's algorithm, the key usage extension, the certificate version and
// whether it is signed by its own key; and whether two certificates claim one issuer's serial number.

#include "platform/certificates/CertificateContext.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace korvelin::platform {

enum class ThumbprintAlgorithm { sha1, sha256 };

// Bits of the key usage extension, as X.509 numbers them from the most significant bit of the
// first byte (digitalSignature is 0x80, decipherOnly 0x8000).
namespace keyUsage {
inline constexpr std::uint32_t digitalSignature = 0x80;
inline constexpr std::uint32_t nonRepudiation = 0x40;
inline constexpr std::uint32_t keyEncipherment = 0x20;
inline constexpr std::uint32_t dataEncipherment = 0x10;
inline constexpr std::uint32_t keyAgreement = 0x08;
inline constexpr std::uint32_t keyCertSign = 0x04;
inline constexpr std::uint32_t crlSign = 0x02;
inline constexpr std::uint32_t encipherOnly = 0x01;
inline constexpr std::uint32_t decipherOnly = 0x8000;
}  // namespace keyUsage

// The digest of the certificate's DER encoding; empty when it cannot be computed.
std::vector<std::uint8_t> certificateThumbprint(const CertificateContext& certificate, ThumbprintAlgorithm algorithm);

// The SHA-1 digest of an encoding (a certificate's, a revocation list's) in upper-case hexadecimal, as
// the stores name their files; empty for an empty encoding or when it cannot be computed.
std::string sha1ThumbprintText(std::span<const std::uint8_t> der);

// The dotted object identifier of the subject public key's algorithm.
std::optional<std::string> publicKeyAlgorithm(const CertificateContext& certificate);

// The key usage bits; nothing when the certificate has no key usage extension.
std::optional<std::uint32_t> keyUsageBits(const CertificateContext& certificate);

// The certificate's version as it is written in the name of the format: 1, 2 or 3.
int certificateVersion(const CertificateContext& certificate);

// Whether the certificate names itself as its issuer and its signature verifies with its own key:
// a root certificate.
bool isSelfSigned(const CertificateContext& certificate);

// Whether both certificates carry the same serial number from issuers of the same name (compared
// as X.509 compares names: case and inner spaces aside), which an issuer never gives twice.
bool sameIssuerAndSerial(const CertificateContext& first, const CertificateContext& second);

}  // namespace korvelin::platform
