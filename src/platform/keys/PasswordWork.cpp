// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/keys/PasswordWork.h"

#include "platform/openssl/GostEngine.h"

#include <openssl/evp.h>
#include <openssl/objects.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>
#include <memory>

namespace korvelin::platform {

namespace {

constexpr PasswordWork saturated = std::numeric_limits<PasswordWork>::max();

// One iteration of each digest for one block, as HMAC-SHA-1 iterations: measured with
// PKCS5_PBKDF2_HMAC (SHA-256 1.1, SHA-512 2.3, Streebog-256 12, Streebog-512 15.6, GOST R 34.11-94
// 36; a PKCS#12 KDF iteration, one hash instead of two, costs about half as much and is counted the
// same), rounded up; SHA-256 allows for machines without its instructions.
struct DigestCost {
    int nid;
    PasswordWork weight;
    std::size_t size;  // the digest's output, in bytes
};

constexpr std::array digestCosts{
    DigestCost{NID_md5, 1, 16},
    DigestCost{NID_sha1, 1, 20},
    DigestCost{NID_sha224, 2, 28},
    DigestCost{NID_sha256, 2, 32},
    DigestCost{NID_sha384, 3, 48},
    DigestCost{NID_sha512, 3, 64},
    DigestCost{NID_sha512_224, 3, 28},
    DigestCost{NID_sha512_256, 3, 32},
    DigestCost{NID_id_GostR3411_2012_256, 16, 32},
    DigestCost{NID_id_GostR3411_2012_512, 20, 64},
    DigestCost{NID_id_GostR3411_94, 45, 32},
};

// A digest not known here: weighed as the costliest, its blocks as the shortest.
constexpr DigestCost unknownDigest{NID_undef, 45, 16};

// One N·r·p of scrypt, likewise measured (2.9).
constexpr PasswordWork scryptWeight = 5;

// The key the import protects anew: PBKDF2 with HMAC-SHA-256 for AES-256.
constexpr std::size_t protectionKeyLength = 32;

// OpenSSL derives a GOST MAC's key with PBKDF2, 96 bytes of which the last 32 are the key.
constexpr std::size_t gostMacDerivation = 96;

const DigestCost& costOf(int digestNid)
{
    const auto found = std::find_if(digestCosts.begin(), digestCosts.end(),
                                    [&](const DigestCost& cost) { return cost.nid == digestNid; });
    return found != digestCosts.end() ? *found : unknownDigest;
}

PasswordWork multiplyWork(PasswordWork first, PasswordWork second)
{
    PasswordWork product = 0;
    return __builtin_mul_overflow(first, second, &product) ? saturated : product;
}

// An iteration count as OpenSSL takes it: absent, zero or negative as one; one that does not fit
// a 64-bit integer as beyond any budget.
PasswordWork iterationsOf(const ASN1_INTEGER* count)
{
    if (count == nullptr)
        return 1;
    std::int64_t value = 0;
    if (ASN1_INTEGER_get_int64(&value, count) != 1)
        return saturated;
    return value < 1 ? 1 : static_cast<PasswordWork>(value);
}

PasswordWork blocksOf(std::size_t length, std::size_t blockSize)
{
    return (length + blockSize - 1) / blockSize;
}

PasswordWork derivationWork(PasswordWork iterations, int digestNid, std::size_t length)
{
    const DigestCost& cost = costOf(digestNid);
    return multiplyWork(multiplyWork(iterations, cost.weight), blocksOf(length, cost.size));
}

struct Pbe2ParamFree {
    void operator()(PBE2PARAM* parameters) const { PBE2PARAM_free(parameters); }
};
struct Pbkdf2ParamFree {
    void operator()(PBKDF2PARAM* parameters) const { PBKDF2PARAM_free(parameters); }
};
struct ScryptParamFree {
    void operator()(SCRYPT_PARAMS* parameters) const { SCRYPT_PARAMS_free(parameters); }
};
struct PbeParamFree {
    void operator()(PBEPARAM* parameters) const { PBEPARAM_free(parameters); }
};

template <typename T, typename Free>
std::unique_ptr<T, Free> unpack(const ASN1_ITEM* item, const ASN1_TYPE* parameter)
{
    if (parameter == nullptr)
        return nullptr;
    return std::unique_ptr<T, Free>(static_cast<T*>(ASN1_TYPE_unpack_sequence(item, parameter)));
}

// The key length of a PBES2 cipher; a cipher not known here as the longest GOST key.
std::size_t cipherKeyLength(const X509_ALGOR* encryption)
{
    constexpr std::size_t gostKeyLength = 32;
    if (encryption == nullptr)
        return gostKeyLength;
    GostEngine::activate();
    const EVP_CIPHER* cipher = EVP_get_cipherbyobj(encryption->algorithm);
    const int length = cipher != nullptr ? EVP_CIPHER_get_key_length(cipher) : 0;
    return length > 0 ? static_cast<std::size_t>(length) : gostKeyLength;
}

PasswordWork pbkdf2SchemeWork(const ASN1_TYPE* parameter, std::size_t keyLength)
{
    const auto derivation = unpack<PBKDF2PARAM, Pbkdf2ParamFree>(ASN1_ITEM_rptr(PBKDF2PARAM), parameter);
    if (derivation == nullptr)
        return 0;
    int digestNid = NID_sha1;  // the PRF when none is named: HMAC-SHA-1
    if (derivation->prf != nullptr) {
        const int prf = OBJ_obj2nid(derivation->prf->algorithm);
        if (EVP_PBE_find(EVP_PBE_TYPE_PRF, prf, nullptr, &digestNid, nullptr) != 1)
            digestNid = NID_undef;
    }
    return derivationWork(iterationsOf(derivation->iter), digestNid, keyLength);
}

PasswordWork scryptSchemeWork(const ASN1_TYPE* parameter)
{
    const auto derivation = unpack<SCRYPT_PARAMS, ScryptParamFree>(ASN1_ITEM_rptr(SCRYPT_PARAMS), parameter);
    if (derivation == nullptr)
        return 0;
    PasswordWork work = scryptWeight;
    for (const ASN1_INTEGER* factor :
         {derivation->costParameter, derivation->blockSize, derivation->parallelizationParameter})
        work = multiplyWork(work, iterationsOf(factor));
    return work;
}

PasswordWork pbes2Work(const ASN1_TYPE* parameter)
{
    const auto scheme = unpack<PBE2PARAM, Pbe2ParamFree>(ASN1_ITEM_rptr(PBE2PARAM), parameter);
    if (scheme == nullptr || scheme->keyfunc == nullptr)
        return 0;
    switch (OBJ_obj2nid(scheme->keyfunc->algorithm)) {
    case NID_id_pbkdf2:
        return pbkdf2SchemeWork(scheme->keyfunc->parameter, cipherKeyLength(scheme->encryption));
    case NID_id_scrypt:
        return scryptSchemeWork(scheme->keyfunc->parameter);
    default:
        return 0;  // no other key derivation is known to OpenSSL or to us
    }
}

bool isPkcs12Pbe(int nid)
{
    return nid == NID_pbe_WithSHA1And128BitRC4 || nid == NID_pbe_WithSHA1And40BitRC4
           || nid == NID_pbe_WithSHA1And3_Key_TripleDES_CBC || nid == NID_pbe_WithSHA1And2_Key_TripleDES_CBC
           || nid == NID_pbe_WithSHA1And128BitRC2_CBC || nid == NID_pbe_WithSHA1And40BitRC2_CBC;
}

// PKCS#12 PBE derives the key and the IV apart; PBES1 hashes one block as often as asked.
PasswordWork pbeWork(int nid, const ASN1_TYPE* parameter)
{
    int cipherNid = NID_undef;
    int digestNid = NID_undef;
    if (EVP_PBE_find(EVP_PBE_TYPE_OUTER, nid, &cipherNid, &digestNid, nullptr) != 1)
        return 0;
    const auto scheme = unpack<PBEPARAM, PbeParamFree>(ASN1_ITEM_rptr(PBEPARAM), parameter);
    if (scheme == nullptr)
        return 0;
    const PasswordWork iterations = iterationsOf(scheme->iter);
    if (!isPkcs12Pbe(nid))
        return derivationWork(iterations, digestNid, 1);
    const EVP_CIPHER* cipher = EVP_get_cipherbynid(cipherNid);
    const int keyLength = cipher != nullptr ? EVP_CIPHER_get_key_length(cipher) : 32;
    const int ivLength = cipher != nullptr ? EVP_CIPHER_get_iv_length(cipher) : 16;
    return addWork(derivationWork(iterations, digestNid, static_cast<std::size_t>(std::max(keyLength, 1))),
                   ivLength > 0 ? derivationWork(iterations, digestNid, static_cast<std::size_t>(ivLength)) : 0);
}

}  // namespace

PasswordWork iterationWeight(int digestNid)
{
    return costOf(digestNid).weight;
}

PasswordWork pbkdf2Work(std::int64_t iterations, int digestNid, std::size_t keyLength)
{
    return derivationWork(iterations < 1 ? 1 : static_cast<PasswordWork>(iterations), digestNid, keyLength);
}

PasswordWork schemeWork(const X509_ALGOR* algorithm)
{
    if (algorithm == nullptr)
        return 0;
    const int nid = OBJ_obj2nid(algorithm->algorithm);
    if (nid == NID_pbes2)
        return pbes2Work(algorithm->parameter);
    return pbeWork(nid, algorithm->parameter);
}

PasswordWork macWork(const PKCS12* container)
{
    if (PKCS12_mac_present(container) != 1)
        return 0;
    const X509_ALGOR* digest = nullptr;
    const ASN1_INTEGER* iterations = nullptr;
    PKCS12_get0_mac(nullptr, &digest, nullptr, &iterations, container);
    const int digestNid = digest != nullptr ? OBJ_obj2nid(digest->algorithm) : NID_undef;
    const bool gost = digestNid == NID_id_GostR3411_94 || digestNid == NID_id_GostR3411_2012_256
                      || digestNid == NID_id_GostR3411_2012_512;
    // OpenSSL takes the legacy PKCS#12 KDF for a GOST MAC when this is set.
    const bool pbkdf2 = gost && std::getenv("LEGACY_GOST_PKCS12") == nullptr;
    const std::size_t length = pbkdf2 ? gostMacDerivation : costOf(digestNid).size;
    return derivationWork(iterationsOf(iterations), digestNid, length);
}

PasswordWork protectionWork()
{
    return derivationWork(PKCS5_DEFAULT_ITER, NID_sha256, protectionKeyLength);
}

PasswordWork addWork(PasswordWork first, PasswordWork second)
{
    PasswordWork sum = 0;
    return __builtin_add_overflow(first, second, &sum) ? saturated : sum;
}

}  // namespace korvelin::platform
