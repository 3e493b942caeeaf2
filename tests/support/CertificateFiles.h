// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Files to import, made by the `openssl` command with the GOST engine as other programs make them:
// PKCS#12 key containers and PKCS#7 certificate bags.

#include "support/CertificateFactory.h"
#include "support/OpenSslPeer.h"

#include <openssl/evp.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace korvelin::test {

// A key container `name` in the peer's scratch folder made by `openssl pkcs12 -export`: `owner`'s
// certificate and key, then the `chain` certificates; `protection` adds options (-keypbe, -macalg…).
std::filesystem::path MakeKeyContainer(const OpenSslPeer& peer, const std::string& name,
                                       const IssuedCertificate& owner, const std::vector<const IssuedCertificate*>& chain,
                                       const std::string& password, const std::vector<std::string>& protection = {});

// A certificate bag `name` made by `openssl crl2pkcs7` in `form` (DER or PEM).
std::filesystem::path MakeCertificateBag(const OpenSslPeer& peer, const std::string& name,
                                         const std::vector<const IssuedCertificate*>& certificates,
                                         const std::string& form = "DER");

// The protection of a key container made in the process with OpenSSL's PKCS#12 calls.
struct ContainerShape {
    int keyBags = 1;             // copies of one shrouded bag of the owner's key
    int keyIterations = 2048;    // of each key's PBES2 (PBKDF2 on HMAC-SHA-256, AES-256-CBC)
    bool keysInEncryptedPart = false;  // the key bags in a part under the password (PBES2 as the keys')
    int macIterations = 2048;
    const EVP_MD* macDigest = nullptr;  // SHA-256 when not given
};

// The DER of a key container: `owner`'s certificate, then the key bags `shape` asks for. The key
// bags are copies of one, so that making the container costs one derivation whatever their number.
std::vector<std::uint8_t> MakeKeyContainerOfShape(const IssuedCertificate& owner, const std::string& password,
                                                  const ContainerShape& shape);

// The DER of container `der` with its MAC asking for `iterations` (the MAC itself stays as it was).
std::vector<std::uint8_t> WithMacIterations(const std::vector<std::uint8_t>& der, std::int64_t iterations);

// The DER of a protected PKCS#8 key (PBES2, AES-256-CBC, PBKDF2 on HMAC-SHA-256) that asks for
// `iterations`; its ciphertext is no key, since making a real one would cost those iterations.
std::vector<std::uint8_t> KeyFileAskingIterations(std::int64_t iterations);

}  // namespace korvelin::test
