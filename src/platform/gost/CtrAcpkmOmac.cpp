// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/gost/CtrAcpkmOmac.h"

#include "platform/gost/SecureWipe.h"
#include "platform/gost/StreebogHmac.h"

#include <algorithm>

namespace korvelin::gost {

CtrAcpkmOmacKeys::~CtrAcpkmOmacKeys()
{
    secureWipe(encryption.data(), encryption.size());
    secureWipe(mac.data(), mac.size());
}

void deriveCtrAcpkmOmacKeys(const Key& key, std::span<const std::uint8_t, kdfSeedSize> seed, CtrAcpkmOmacKeys& keys)
{
    static constexpr std::uint8_t label[] = { 'k', 'd', 'f', ' ', 't', 'r', 'e', 'e' };
    std::uint8_t derived[2 * sizeof(Key)];
    kdfTreeStreebog256(key, label, seed, derived);
    std::copy_n(derived, keys.encryption.size(), keys.encryption.begin());
    std::copy_n(derived + keys.encryption.size(), keys.mac.size(), keys.mac.begin());
    secureWipe(derived, sizeof derived);
}

template <typename Cipher>
std::vector<std::uint8_t> encryptCtrAcpkmOmac(const CtrAcpkmOmacKeys& keys,
    std::span<const std::uint8_t, CtrAcpkm<Cipher>::ivSize> iv, std::size_t sectionSize,
    std::span<const std::uint8_t> plain)
{
    Omac<Cipher> omac(keys.mac);
    omac.update(plain);
    typename Cipher::Block tag = omac.final();
    std::vector<std::uint8_t> ciphertext(plain.size() + Cipher::blockSize);
    CtrAcpkm<Cipher> ctr(keys.encryption, iv, sectionSize);
    ctr.apply(plain, std::span(ciphertext).first(plain.size()));
    ctr.apply(tag, std::span(ciphertext).subspan(plain.size()));
    secureWipe(tag.data(), tag.size());
    return ciphertext;
}

template <typename Cipher>
bool decryptCtrAcpkmOmac(const CtrAcpkmOmacKeys& keys, std::span<const std::uint8_t, CtrAcpkm<Cipher>::ivSize> iv,
    std::size_t sectionSize, std::span<const std::uint8_t> ciphertext, std::span<std::uint8_t> plain)
{
    if (ciphertext.size() < Cipher::blockSize || plain.size() != ciphertext.size() - Cipher::blockSize) {
        secureWipe(plain.data(), plain.size());
        return false;
    }
    CtrAcpkm<Cipher> ctr(keys.encryption, iv, sectionSize);
    ctr.apply(ciphertext.first(plain.size()), plain);
    typename Cipher::Block carried;
    ctr.apply(ciphertext.last(Cipher::blockSize), carried);

    Omac<Cipher> omac(keys.mac);
    omac.update(plain);
    typename Cipher::Block expected = omac.final();
    std::uint8_t difference = 0;
    for (std::size_t i = 0; i < Cipher::blockSize; ++i)
        difference |= static_cast<std::uint8_t>(expected[i] ^ carried[i]);
    secureWipe(expected.data(), expected.size());
    if (difference != 0) {
        secureWipe(plain.data(), plain.size());
        return false;
    }
    return true;
}

template std::vector<std::uint8_t> encryptCtrAcpkmOmac<Kuznyechik>(const CtrAcpkmOmacKeys&,
    std::span<const std::uint8_t, 8>, std::size_t, std::span<const std::uint8_t>);
template std::vector<std::uint8_t> encryptCtrAcpkmOmac<Magma>(const CtrAcpkmOmacKeys&,
    std::span<const std::uint8_t, 4>, std::size_t, std::span<const std::uint8_t>);
template bool decryptCtrAcpkmOmac<Kuznyechik>(const CtrAcpkmOmacKeys&, std::span<const std::uint8_t, 8>,
    std::size_t, std::span<const std::uint8_t>, std::span<std::uint8_t>);
template bool decryptCtrAcpkmOmac<Magma>(const CtrAcpkmOmacKeys&, std::span<const std::uint8_t, 4>,
    std::size_t, std::span<const std::uint8_t>, std::span<std::uint8_t>);

} // namespace korvelin::gost
