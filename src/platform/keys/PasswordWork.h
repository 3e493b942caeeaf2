// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The work that the password-based protection of a key container or key file asks for, so that one
// budget bounds how long a password try may take: every key derivation (a container's MAC, each
// encrypted part, each protected key, each key the import protects anew) counted as its iterations
// weighted by the cost of one iteration of its hash, summed over the whole file.

#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <cstdint>
#include <functional>
#include <stop_token>

namespace korvelin::platform {

// The unit of work: one iteration of PBKDF2 with HMAC-SHA-1 for one block of output.
using PasswordWork = std::uint64_t;

// What one password try may cost: under a second of one core (an iteration of HMAC-SHA-1 takes
// 0.22 µs), a hundred thousand iterations of HMAC-Streebog-512. A container of OpenSSL (2048
// iterations of HMAC-SHA-256 for its MAC and each part) asks for some 12 000, one of the GOST
// documents (2000 of HMAC-Streebog-512) for 125 000 to 250 000.
inline constexpr PasswordWork passwordWorkBudget = 4'000'000;

// The weight of one iteration with the digest `digestNid` for one block of its output: its cost
// relative to HMAC-SHA-1 as measured, rounded up. A digest not known here weighs as the costliest.
PasswordWork iterationWeight(int digestNid);

// The work of one PBKDF2 derivation of `keyLength` bytes on HMAC with `digestNid`.
PasswordWork pbkdf2Work(std::int64_t iterations, int digestNid, std::size_t keyLength);

// The work of deriving the key (and IV) of the PKCS#12 or PKCS#5 scheme `algorithm` (PKCS#12 PBE,
// PBES1, PBES2 with PBKDF2 or scrypt) once. Parameters that do not parse, and schemes that derive
// nothing, cost nothing: their decryption fails before any derivation. A count beyond any sensible
// number saturates.
PasswordWork schemeWork(const X509_ALGOR* algorithm);

// The work of checking the MAC of `container` once; nothing without a MAC.
PasswordWork macWork(const PKCS12* container);

// The work of protecting a key anew with the container's password, as the import does for a key
// that came unprotected or that the store cannot read back in its own protection.
PasswordWork protectionWork();

// The sum of two amounts of work, saturating.
PasswordWork addWork(PasswordWork first, PasswordWork second);

// How a reading of password-protected content is steered: how much work one password try may take,
// progress in work done of the work known so far (both in units of work), and a request to cancel
// that is honoured between derivations (one derivation, done by OpenSSL, cannot be interrupted).
struct PasswordWorkControl {
    PasswordWork budget = passwordWorkBudget;
    std::function<void(PasswordWork done, PasswordWork total)> progress;
    std::stop_token cancel;
};

}  // namespace korvelin::platform
