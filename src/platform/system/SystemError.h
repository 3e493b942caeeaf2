// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Platform error codes, numbered as the system's own, and the calling thread's last error.

#include <cstdint>

namespace korvelin::platform {

using ErrorCode = std::uint32_t;

namespace error {
inline constexpr ErrorCode success = 0;
inline constexpr ErrorCode fileNotFound = 2;
inline constexpr ErrorCode pathNotFound = 3;
inline constexpr ErrorCode accessDenied = 5;
inline constexpr ErrorCode invalidHandle = 6;
inline constexpr ErrorCode notEnoughMemory = 8;
inline constexpr ErrorCode invalidData = 13;
inline constexpr ErrorCode writeFault = 29;
inline constexpr ErrorCode readFault = 30;
inline constexpr ErrorCode sharingViolation = 32;
inline constexpr ErrorCode wrongDisk = 34;
inline constexpr ErrorCode handleEof = 38;
inline constexpr ErrorCode brokenPipe = 109;  // ERROR_BROKEN_PIPE: a FIFO or pipe whose reader has gone
inline constexpr ErrorCode invalidParameter = 87;
inline constexpr ErrorCode diskFull = 112;
inline constexpr ErrorCode insufficientBuffer = 122;
inline constexpr ErrorCode alreadyExists = 183;
inline constexpr ErrorCode fileTooLarge = 223;
inline constexpr ErrorCode noMoreItems = 259;
inline constexpr ErrorCode cancelled = 1223;

inline constexpr ErrorCode badData = 0x80090005;          // NTE_BAD_DATA
inline constexpr ErrorCode badSignature = 0x80090006;     // NTE_BAD_SIGNATURE
inline constexpr ErrorCode badAlgorithm = 0x80090008;     // NTE_BAD_ALGID
inline constexpr ErrorCode badFlags = 0x80090009;         // NTE_BAD_FLAGS
inline constexpr ErrorCode noKey = 0x8009000D;            // NTE_NO_KEY
inline constexpr ErrorCode badKeyset = 0x80090016;        // NTE_BAD_KEYSET
inline constexpr ErrorCode providerTypeNotDefined = 0x80090017;  // NTE_PROV_TYPE_NOT_DEF
inline constexpr ErrorCode keysetNotDefined = 0x80090019;  // NTE_KEYSET_NOT_DEF
inline constexpr ErrorCode providerLoadFailed = 0x8009001D;  // NTE_PROVIDER_DLL_FAIL
inline constexpr ErrorCode internalFailure = 0x80090020;  // NTE_FAIL
inline constexpr ErrorCode unknownAlgorithm = 0x80091002; // CRYPT_E_UNKNOWN_ALGO
inline constexpr ErrorCode hashValue = 0x80091007;        // CRYPT_E_HASH_VALUE
inline constexpr ErrorCode invalidMessageType = 0x80091004;  // CRYPT_E_INVALID_MSG_TYPE
inline constexpr ErrorCode invalidIndex = 0x80091008;     // CRYPT_E_INVALID_INDEX
inline constexpr ErrorCode signerNotFound = 0x8009100E;   // CRYPT_E_SIGNER_NOT_FOUND
inline constexpr ErrorCode badEncode = 0x80092002;        // CRYPT_E_BAD_ENCODE
inline constexpr ErrorCode notFound = 0x80092004;         // CRYPT_E_NOT_FOUND
inline constexpr ErrorCode unexpectedMessageType = 0x8009200A;  // CRYPT_E_UNEXPECTED_MSG_TYPE
inline constexpr ErrorCode noKeyProperty = 0x8009200B;    // CRYPT_E_NO_KEY_PROPERTY
inline constexpr ErrorCode noDecryptCertificate = 0x8009200C;  // CRYPT_E_NO_DECRYPT_CERT
inline constexpr ErrorCode noSigner = 0x8009200E;         // CRYPT_E_NO_SIGNER
inline constexpr ErrorCode asn1EndOfData = 0x80093102;    // CRYPT_E_ASN1_EOD
inline constexpr ErrorCode asn1Corrupt = 0x80093103;      // CRYPT_E_ASN1_CORRUPT
inline constexpr ErrorCode asn1BadTag = 0x8009310B;       // CRYPT_E_ASN1_BADTAG
// SCARD_W_WRONG_CHV: what the GOST providers report when a key container's password is wrong.
inline constexpr ErrorCode wrongPassword = 0x8010006B;
}  // namespace error

// The last error set on this thread by a platform call (the GetLastError stand-in).
ErrorCode lastError() noexcept;
void setLastError(ErrorCode code) noexcept;

}  // namespace korvelin::platform
