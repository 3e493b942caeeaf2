// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// How much a received message may hold beside its content: the parts that are read whole and
// handed to OpenSSL, whose parse takes about 100 bytes for each element they hold at any depth.
// Each bound is generous for real messages; together they keep a check within 64 MiB whatever it
// receives.

#include <cstddef>

namespace korvelin::platform::cms {

// The elements directly inside one part, and its whole encoding.
struct PartBound {
    std::size_t elements;
    std::size_t bytes;
};

namespace bounds {

// A few chains of a few certificates each, each certificate a few kilobytes.
inline constexpr PartBound certificates{256, std::size_t{2} << 20};
// Revocation lists of two or three megabytes together (their entries within allElements), rarely
// more than a few lists.
inline constexpr PartBound revocationLists{16, std::size_t{3} << 20};
// One signer, a few co-signers at most; their attributes with time stamps and their certificates.
inline constexpr PartBound signers{64, std::size_t{1} << 20};
// One set of attributes (of a signer, or the unprotected ones of an enveloped message).
inline constexpr PartBound attributes{256, std::size_t{1} << 20};
// A message for a few thousand correspondents at most (key agreement entries: each one they name).
inline constexpr PartBound recipients{10000, std::size_t{2} << 20};
// One or two digest algorithms; a signer per algorithm at most.
inline constexpr PartBound digestAlgorithms{64, std::size_t{64} << 10};
// The parts of one message together (the enveloped one, then the signed one inside, each on its
// own): a revocation list at its bound, or the certificates and signers at theirs.
inline constexpr std::size_t allParts = std::size_t{3} << 20;
// The elements at every depth of the parts of one message together: some 30 MiB once parsed; room
// for a revocation list of 40 000 entries with a reason each, or for every certificate at its bound.
inline constexpr std::size_t allElements = 300000;

}  // namespace bounds

}  // namespace korvelin::platform::cms
