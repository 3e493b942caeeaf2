// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Recipient entries of an enveloped message built from fuzz input, for keys of each GOST kind:
// key transport (GOST R 34.10 and KExp15) and key agreement (the GOST 28147-89 wraps and KExp15).
// The input is a choice byte, the key's kind and the entry's shape, then the entry's fields, each
// a length byte and its bytes, so that a mutation changes one field's size or value while the
// entry around it stays well formed; one shape takes the rest of the input as the entry's DER.

#include "platform/certificates/CertificateFactory.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

namespace korvelin::fuzz {

using Bytes = std::vector<std::uint8_t>;

enum class EntryShape : std::uint8_t {
    transportGost,             // fields: encrypted key, MAC, parameter set, ephemeral key, UKM
    transportKexp15Magma,      // fields: exported key, ephemeral key, UKM
    transportKexp15Kuznyechik,
    agreementCryptoPro28147,   // fields: originator key, UKM, parameter set, encrypted key, MAC
    agreementPlain28147,
    agreementKexp15Magma,      // fields: originator key, UKM, exported key
    agreementKexp15Kuznyechik,
    rawEntry,                  // the rest of the input: a RecipientInfo
};
inline constexpr int entryShapes = 8;

struct EntryInput {
    platform::KeyKind kind = platform::KeyKind::gost2001;
    EntryShape shape = EntryShape::transportGost;
    std::vector<Bytes> fields;  // public keys as SubjectPublicKeyInfo, identifiers as their content
};

inline constexpr std::array<platform::KeyKind, 3> recipientKinds = {
    platform::KeyKind::gost2001, platform::KeyKind::gost2012_256, platform::KeyKind::gost2012_512};

EntryInput decodeInput(std::span<const std::uint8_t> input);
Bytes encodeInput(const EntryInput& entry);

// The RecipientInfo the input describes, naming `recipient` by issuer and serial number.
Bytes recipientInfo(const EntryInput& entry, X509* recipient);
// A whole received message with that entry alone, its content encrypted with GOST 28147-89.
Bytes envelopeAround(std::span<const std::uint8_t> recipientInfo);

// The recipients' certificates and keys, one of each kind: those kept in
// KORVELIN_FUZZ_HOME/recipients (made by korvelin-fuzz-seeds, so that the seeds are entries for
// them), else fresh ones.
class FuzzRecipientKeys {
public:
    FuzzRecipientKeys();
    // Makes the keys and keeps them in `dataHome`/recipients.
    static void make(const std::filesystem::path& dataHome);

    const platform::IssuedCertificate& of(platform::KeyKind kind) const;

private:
    explicit FuzzRecipientKeys(const char* keptHome);

    std::vector<platform::IssuedCertificate> keys_;
};

}  // namespace korvelin::fuzz
