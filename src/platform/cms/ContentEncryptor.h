// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Encrypts a message's content as it is written: GOST 28147-89 in CFB, or Kuznyechik or Magma in
// CTR-ACPKM with an OMAC of the content that goes, encrypted, into the message's unprotected
// attributes, as the GOST engine's CMS writes them.

#include "platform/cms/ObjectIdentifiers.h"
#include "platform/gost/CtrAcpkmOmac.h"
#include "platform/gost/Gost28147.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace korvelin::platform::cms {

class ContentEncryptor {
public:
    virtual ~ContentEncryptor() = default;

    // Encrypts the next piece of the content into `out`, of the same size.
    virtual void encrypt(std::span<const std::uint8_t> plain, std::span<std::uint8_t> out) = 0;
    // The size of the unprotected attributes element, known from the start: 0 when there is none.
    virtual std::size_t attributesSize() const = 0;
    // After the last piece: the message's [1] unprotected attributes element, empty when there is none.
    virtual std::vector<std::uint8_t> attributes() = 0;
};

std::unique_ptr<ContentEncryptor> gost28147CfbEncryptor(const gost::CipherParameters& parameters, const gost::Key& key,
                                                        const gost::Iv& iv);

struct CtrAcpkmOmacEncryption {
    std::vector<std::uint8_t> algorithm;  // the AlgorithmIdentifier, with the UKM it chose
    std::unique_ptr<ContentEncryptor> encryptor;
};

// Kuznyechik or Magma CTR-ACPKM-OMAC (`cipherOid`) under the content-encryption key `key`: a random
// IV and KDF seed, the encryption and MAC keys from KDF_TREE over the key and the seed, a new key
// every 256 KiB (Kuznyechik) or 8 KiB (Magma). Nothing for another cipher, or when the system's
// random generator fails.
std::optional<CtrAcpkmOmacEncryption> ctrAcpkmOmacEncryption(std::string_view cipherOid, const gost::Key& key);

}  // namespace korvelin::platform::cms
