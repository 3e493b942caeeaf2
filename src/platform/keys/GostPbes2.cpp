// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/keys/GostPbes2.h"

#include "platform/cms/ObjectIdentifiers.h"
#include "platform/gost/CtrAcpkm.h"
#include "platform/gost/CtrAcpkmOmac.h"
#include "platform/gost/Gost28147.h"
#include "platform/gost/StreebogHmac.h"
#include "platform/keys/PasswordWork.h"
#include "platform/secrets/WipedArray.h"

#include <openssl/asn1.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <climits>
#include <memory>
#include <string>
#include <vector>

namespace korvelin::platform {

namespace {

constexpr char pbes2Oid[] = "1.2.840.113549.1.5.13";
constexpr char pbkdf2Oid[] = "1.2.840.113549.1.5.12";
constexpr char hmacStreebog512Oid[] = "1.2.643.7.1.1.4.2";
using cms::kuznyechikCtrAcpkmOid;
using cms::kuznyechikCtrAcpkmOmacOid;
using cms::magmaCtrAcpkmOid;
using cms::magmaCtrAcpkmOmacOid;

struct AlgorFree {
    void operator()(X509_ALGOR* algorithm) const { X509_ALGOR_free(algorithm); }
};
struct Pbe2ParamFree {
    void operator()(PBE2PARAM* parameters) const { PBE2PARAM_free(parameters); }
};
struct Pbkdf2ParamFree {
    void operator()(PBKDF2PARAM* parameters) const { PBKDF2PARAM_free(parameters); }
};
struct OctetStringFree {
    void operator()(ASN1_OCTET_STRING* string) const { ASN1_OCTET_STRING_free(string); }
};
struct ObjectFree {
    void operator()(ASN1_OBJECT* object) const { ASN1_OBJECT_free(object); }
};

std::string oidOf(const X509_ALGOR* algorithm)
{
    return algorithm != nullptr ? cms::dottedOid(algorithm->algorithm) : std::string();
}

// Absent or NULL, as the parameters of the PRF are.
bool hasNoParameters(const X509_ALGOR* algorithm)
{
    return algorithm->parameter == nullptr || ASN1_TYPE_get(algorithm->parameter) == V_ASN1_NULL;
}

// The elements of a SEQUENCE parameter: `first` an OCTET STRING, and after it at most an OBJECT
// IDENTIFIER (`second`, when asked for). Nothing else may follow.
bool readSequenceParameters(const ASN1_TYPE* parameter, std::vector<std::uint8_t>& first, std::string* second)
{
    if (parameter == nullptr || ASN1_TYPE_get(parameter) != V_ASN1_SEQUENCE)
        return false;
    const ASN1_STRING* sequence = parameter->value.sequence;
    const unsigned char* cursor = sequence->data;
    const unsigned char* const end = sequence->data + sequence->length;
    long length = 0;
    int tag = 0;
    int objectClass = 0;
    if (ASN1_get_object(&cursor, &length, &tag, &objectClass, sequence->length) != V_ASN1_CONSTRUCTED
        || tag != V_ASN1_SEQUENCE || objectClass != V_ASN1_UNIVERSAL || cursor + length != end)
        return false;
    const std::unique_ptr<ASN1_OCTET_STRING, OctetStringFree> string(d2i_ASN1_OCTET_STRING(nullptr, &cursor, end - cursor));
    if (string == nullptr)
        return false;
    first.assign(string->data, string->data + string->length);
    if (second != nullptr) {
        const std::unique_ptr<ASN1_OBJECT, ObjectFree> object(d2i_ASN1_OBJECT(nullptr, &cursor, end - cursor));
        if (object == nullptr)
            return false;
        *second = cms::dottedOid(object.get());
    }
    return cursor == end;
}

// PBKDF2-params: an OCTET STRING salt, an iteration count, a key length of 32 if any, and
// HMAC-Streebog-512 as the PRF.
ErrorCode deriveKey(const X509_ALGOR* keyDerivation, std::span<const std::uint8_t> password, gost::Key& key)
{
    if (oidOf(keyDerivation) != pbkdf2Oid)
        return error::unknownAlgorithm;
    const std::unique_ptr<PBKDF2PARAM, Pbkdf2ParamFree> parameters(static_cast<PBKDF2PARAM*>(
        ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBKDF2PARAM), keyDerivation->parameter)));
    if (parameters == nullptr || parameters->salt == nullptr || parameters->salt->type != V_ASN1_OCTET_STRING)
        return error::badData;
    if (parameters->prf == nullptr || oidOf(parameters->prf) != hmacStreebog512Oid)
        return error::unknownAlgorithm;
    if (!hasNoParameters(parameters->prf))
        return error::badData;
    std::int64_t iterations = 0;
    if (ASN1_INTEGER_get_int64(&iterations, parameters->iter) != 1 || iterations < 1 || iterations > INT_MAX
        || pbkdf2Work(iterations, NID_id_GostR3411_2012_512, key.size()) > passwordWorkBudget)
        return error::badData;
    if (parameters->keylength != nullptr && ASN1_INTEGER_get(parameters->keylength) != static_cast<long>(key.size()))
        return error::badData;
    if (password.size() > INT_MAX)
        return error::badData;

    const ASN1_OCTET_STRING* salt = parameters->salt->value.octet_string;
    gost::streebogPbkdf2(gost::StreebogSize::bits512, password,
                         std::span(salt->data, static_cast<std::size_t>(salt->length)),
                         static_cast<std::uint32_t>(iterations), key);
    return error::success;
}

template <typename Cipher>
ErrorCode decryptCtrAcpkm(const gost::Key& key, std::span<const std::uint8_t> ukm, bool withOmac,
                          std::span<const std::uint8_t> ciphertext, SecretBytes& plaintext)
{
    // The sections of content, as for CMS (R 1323565.1.025-2019).
    constexpr std::size_t section = gost::contentSectionSize<Cipher>;
    constexpr std::size_t ivSize = gost::CtrAcpkm<Cipher>::ivSize;
    if (ukm.size() != ivSize + gost::kdfSeedSize)
        return error::badData;
    const auto iv = ukm.template first<ivSize>();
    if (!withOmac) {
        plaintext.resize(ciphertext.size());
        gost::CtrAcpkm<Cipher>(key, iv, section).apply(ciphertext, plaintext.writable());
        return error::success;
    }
    if (ciphertext.size() < Cipher::blockSize)
        return error::badData;

    gost::CtrAcpkmOmacKeys keys;
    gost::deriveCtrAcpkmOmacKeys(key, ukm.template subspan<ivSize, gost::kdfSeedSize>(), keys);

    plaintext.resize(ciphertext.size() - Cipher::blockSize);
    if (!gost::decryptCtrAcpkmOmac<Cipher>(keys, iv, section, ciphertext, plaintext.writable())) {
        plaintext.clear();
        return error::wrongPassword;
    }
    return error::success;
}

// Gost28147-89-Parameters: an 8-byte IV and the parameter set, which says whether CFB meshes the key.
ErrorCode decryptCfb(const gost::Key& key, const ASN1_TYPE* parameter, std::span<const std::uint8_t> ciphertext,
                     SecretBytes& plaintext)
{
    std::vector<std::uint8_t> iv;
    std::string parameterSet;
    if (!readSequenceParameters(parameter, iv, &parameterSet) || iv.size() != gost::Iv().size())
        return error::badData;
    const gost::CipherParameters* parameters = gost::cipherParametersByOid(parameterSet);
    if (parameters == nullptr)
        return error::unknownAlgorithm;
    gost::Iv initial;
    std::copy(iv.begin(), iv.end(), initial.begin());
    plaintext.resize(ciphertext.size());
    gost::CfbDecryptor(*parameters, key, initial).decrypt(ciphertext, plaintext.writable());
    return error::success;
}

ErrorCode decrypt(const X509_ALGOR* encryption, const gost::Key& key, std::span<const std::uint8_t> ciphertext,
                  SecretBytes& plaintext)
{
    const std::string cipher = oidOf(encryption);
    if (cipher == cms::gost28147Oid)
        return decryptCfb(key, encryption->parameter, ciphertext, plaintext);

    const bool kuznyechik = cipher == kuznyechikCtrAcpkmOid || cipher == kuznyechikCtrAcpkmOmacOid;
    const bool magma = cipher == magmaCtrAcpkmOid || cipher == magmaCtrAcpkmOmacOid;
    if (!kuznyechik && !magma)
        return error::unknownAlgorithm;
    const bool withOmac = cipher == kuznyechikCtrAcpkmOmacOid || cipher == magmaCtrAcpkmOmacOid;
    // Gost3412-15-Encryption-Parameters ::= SEQUENCE { ukm OCTET STRING }
    std::vector<std::uint8_t> ukm;
    if (!readSequenceParameters(encryption->parameter, ukm, nullptr))
        return error::badData;
    if (kuznyechik)
        return decryptCtrAcpkm<gost::Kuznyechik>(key, ukm, withOmac, ciphertext, plaintext);
    return decryptCtrAcpkm<gost::Magma>(key, ukm, withOmac, ciphertext, plaintext);
}

// The parameters of a PBES2 AlgorithmIdentifier, given as its whole DER.
ErrorCode pbes2Parameters(std::span<const std::uint8_t> algorithmIdentifier,
                          std::unique_ptr<PBE2PARAM, Pbe2ParamFree>& parameters)
{
    const unsigned char* cursor = algorithmIdentifier.data();
    const std::unique_ptr<X509_ALGOR, AlgorFree> algorithm(
        d2i_X509_ALGOR(nullptr, &cursor, static_cast<long>(algorithmIdentifier.size())));
    if (algorithm == nullptr || cursor != algorithmIdentifier.data() + algorithmIdentifier.size())
        return error::badData;
    if (oidOf(algorithm.get()) != pbes2Oid)
        return error::unknownAlgorithm;
    parameters.reset(
        static_cast<PBE2PARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBE2PARAM), algorithm->parameter)));
    if (parameters == nullptr || parameters->keyfunc == nullptr || parameters->encryption == nullptr)
        return error::badData;
    return error::success;
}

}  // namespace

bool isCtrAcpkmPbes2(std::span<const std::uint8_t> algorithmIdentifier)
{
    std::unique_ptr<PBE2PARAM, Pbe2ParamFree> parameters;
    if (pbes2Parameters(algorithmIdentifier, parameters) != error::success)
        return false;
    const std::string cipher = oidOf(parameters->encryption);
    return cipher == magmaCtrAcpkmOid || cipher == magmaCtrAcpkmOmacOid || cipher == kuznyechikCtrAcpkmOid
           || cipher == kuznyechikCtrAcpkmOmacOid;
}

bool isGost28147Pbes2(std::span<const std::uint8_t> algorithmIdentifier)
{
    std::unique_ptr<PBE2PARAM, Pbe2ParamFree> parameters;
    return pbes2Parameters(algorithmIdentifier, parameters) == error::success
           && oidOf(parameters->encryption) == cms::gost28147Oid;
}

ErrorCode decryptGostPbes2(std::span<const std::uint8_t> algorithmIdentifier, std::span<const std::uint8_t> password,
                           std::span<const std::uint8_t> ciphertext, SecretBytes& plaintext)
{
    plaintext.clear();
    std::unique_ptr<PBE2PARAM, Pbe2ParamFree> parameters;
    if (const ErrorCode read = pbes2Parameters(algorithmIdentifier, parameters); read != error::success)
        return read;

    // The cipher is checked before the costly key derivation.
    const std::string cipher = oidOf(parameters->encryption);
    if (cipher != cms::gost28147Oid && cipher != magmaCtrAcpkmOid && cipher != magmaCtrAcpkmOmacOid
        && cipher != kuznyechikCtrAcpkmOid && cipher != kuznyechikCtrAcpkmOmacOid)
        return error::unknownAlgorithm;
    WipedArray<32> key;
    const ErrorCode derived = deriveKey(parameters->keyfunc, password, key.bytes);
    if (derived != error::success)
        return derived;
    const ErrorCode code = decrypt(parameters->encryption, key.bytes, ciphertext, plaintext);
    if (code != error::success)
        plaintext.clear();
    return code;
}

}  // namespace korvelin::platform
