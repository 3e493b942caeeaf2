// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/cms/ContentEncryptor.h"

#include "platform/cms/DerWriter.h"
#include "platform/gost/CtrAcpkm.h"
#include "platform/gost/CtrAcpkmOmac.h"
#include "platform/gost/Omac.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/rand.h>

#include <array>

namespace korvelin::platform::cms {

namespace {

using Bytes = std::vector<std::uint8_t>;

class Gost28147CfbEncryptor final : public ContentEncryptor {
public:
    Gost28147CfbEncryptor(const gost::CipherParameters& parameters, const gost::Key& key, const gost::Iv& iv)
        : cipher_(parameters, key, iv)
    {
    }
    void encrypt(std::span<const std::uint8_t> plain, std::span<std::uint8_t> out) override
    {
        cipher_.encrypt(plain, out);
    }
    std::size_t attributesSize() const override { return 0; }
    Bytes attributes() override { return {}; }

private:
    gost::CfbEncryptor cipher_;
};

// [1] IMPLICIT SET OF Attribute with the one attribute { contentMacAttributeOid, SET { OCTET STRING mac } }.
Bytes macAttributes(std::span<const std::uint8_t> encryptedMac)
{
    const Bytes type = der::element(0x06, der::objectIdentifier(contentMacAttributeOid));
    const Bytes values = der::element(0x31, der::element(0x04, encryptedMac));
    return der::element(0xA1, der::element(0x30, der::join({type, values})));
}

// The MAC is of the plain content, and is encrypted by the keystream that follows the content's.
template <typename Cipher> class CtrAcpkmOmacEncryptor final : public ContentEncryptor {
public:
    CtrAcpkmOmacEncryptor(const gost::Key& encryptionKey, const gost::Key& macKey,
                          std::span<const std::uint8_t, gost::CtrAcpkm<Cipher>::ivSize> iv, std::size_t sectionSize)
        : ctr_(encryptionKey, iv, sectionSize), omac_(macKey)
    {
    }
    void encrypt(std::span<const std::uint8_t> plain, std::span<std::uint8_t> out) override
    {
        omac_.update(plain);
        ctr_.apply(plain, out);
    }
    std::size_t attributesSize() const override { return macAttributes(typename Cipher::Block{}).size(); }
    Bytes attributes() override
    {
        typename Cipher::Block mac = omac_.final();
        ctr_.apply(mac, mac);
        Bytes element = macAttributes(mac);
        OPENSSL_cleanse(mac.data(), mac.size());
        return element;
    }

private:
    gost::CtrAcpkm<Cipher> ctr_;
    gost::Omac<Cipher> omac_;
};


template <typename Cipher>
std::optional<CtrAcpkmOmacEncryption> open(std::string_view cipherOid, const gost::Key& key)
{
    constexpr std::size_t ivSize = gost::CtrAcpkm<Cipher>::ivSize;
    // Gost3412-15-Encryption-Parameters ::= SEQUENCE { ukm OCTET STRING }, the IV then the KDF seed.
    std::array<std::uint8_t, ivSize + gost::kdfSeedSize> ukm;
    if (RAND_bytes(ukm.data(), static_cast<int>(ukm.size())) != 1)
        return std::nullopt;
    gost::CtrAcpkmOmacKeys keys;
    gost::deriveCtrAcpkmOmacKeys(key, std::span(ukm).template subspan<ivSize, gost::kdfSeedSize>(), keys);
    CtrAcpkmOmacEncryption result;
    result.encryptor = std::make_unique<CtrAcpkmOmacEncryptor<Cipher>>(keys.encryption, keys.mac,
                                                                       std::span(ukm).template first<ivSize>(), gost::contentSectionSize<Cipher>);
    const Bytes identifier = der::element(0x06, der::objectIdentifier(cipherOid));
    const Bytes parameters = der::element(0x30, der::element(0x04, ukm));
    result.algorithm = der::element(0x30, der::join({identifier, parameters}));
    return result;
}

}  // namespace

std::unique_ptr<ContentEncryptor> gost28147CfbEncryptor(const gost::CipherParameters& parameters, const gost::Key& key,
                                                        const gost::Iv& iv)
{
    return std::make_unique<Gost28147CfbEncryptor>(parameters, key, iv);
}

std::optional<CtrAcpkmOmacEncryption> ctrAcpkmOmacEncryption(std::string_view cipherOid, const gost::Key& key)
{
    if (cipherOid == kuznyechikCtrAcpkmOmacOid)
        return open<gost::Kuznyechik>(cipherOid, key);
    if (cipherOid == magmaCtrAcpkmOmacOid)
        return open<gost::Magma>(cipherOid, key);
    return std::nullopt;
}

}  // namespace korvelin::platform::cms
