// SPDX-License-Identifier: GPL-3.0-or-later
// The holders of keys leave nothing of them behind: whatever in an object depends on its key is
// zero once the object is destroyed, seen on storage the test owns.

#include "platform/secrets/WipedArray.h"
#include "platform/gost/CtrAcpkm.h"
#include "platform/gost/Gost28147.h"
#include "platform/gost/Kuznyechik.h"
#include "platform/gost/Magma.h"
#include "platform/gost/Omac.h"
#include "platform/gost/StreebogHmac.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <new>
#include <vector>

namespace korvelin::gost {
namespace {

// Storage for one object, filled with a pattern before the object is made in it.
template <typename T>
struct Storage {
    alignas(T) std::array<std::uint8_t, sizeof(T)> bytes;
    Storage() { bytes.fill(0xA5); }
    T* object() { return std::launder(reinterpret_cast<T*>(bytes.data())); }
};

Key keyOf(std::uint8_t first)
{
    Key key;
    for (std::size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<std::uint8_t>(first + 37 * i);
    return key;
}

// Makes an object of T with `key` in `place` and puts it to work, so that every key-dependent
// part of it holds something.
using Make = std::function<void(void* place, const Key& key)>;

// Two objects made alike but for their keys differ where the key matters: each such byte must be
// zero once the object is gone.
template <typename T>
void expectKeyWipedOnDestruction(const Make& make)
{
    Storage<T> first;
    Storage<T> second;
    make(first.bytes.data(), keyOf(0x11));
    make(second.bytes.data(), keyOf(0x7C));
    std::vector<std::size_t> keyed;
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        if (first.bytes[i] != second.bytes[i])
            keyed.push_back(i);
    }
    // At least a key's worth of bytes depends on the key, or the test shows nothing.
    ASSERT_GE(keyed.size(), 32u);
    first.object()->~T();
    second.object()->~T();
    for (const std::size_t i : keyed)
        ASSERT_EQ(first.bytes[i], 0) << "byte " << i << " of " << sizeof(T) << " kept after destruction";
}

TEST(SecretWipe, CiphersAndModesZeroTheirKeysWhenDestroyed)
{
    const Iv iv{1, 2, 3, 4, 5, 6, 7, 8};
    std::array<std::uint8_t, 100> data{};
    const std::array<std::uint8_t, 8> halfBlock{9, 8, 7, 6, 5, 4, 3, 2};
    const std::array<std::uint8_t, 4> quarterBlock{9, 8, 7, 6};

    {
        SCOPED_TRACE("GOST 28147-89 CFB encryption");
        expectKeyWipedOnDestruction<CfbEncryptor>([&](void* place, const Key& key) {
            auto* cipher = new (place) CfbEncryptor(cryptoProA(), key, iv);
            std::array<std::uint8_t, 100> out{};
            cipher->encrypt(data, out);
        });
    }
    {
        SCOPED_TRACE("GOST 28147-89 CFB decryption");
        expectKeyWipedOnDestruction<CfbDecryptor>([&](void* place, const Key& key) {
            auto* cipher = new (place) CfbDecryptor(cryptoProA(), key, iv);
            std::array<std::uint8_t, 100> out{};
            cipher->decrypt(data, out);
        });
    }
    {
        SCOPED_TRACE("the key derived from a container's password");
        expectKeyWipedOnDestruction<platform::WipedArray<32>>([](void* place, const Key& key) {
            auto* derived = new (place) platform::WipedArray<32>;
            derived->bytes = key;
        });
    }
    {
        SCOPED_TRACE("Kuznyechik");
        expectKeyWipedOnDestruction<Kuznyechik>([](void* place, const Key& key) { new (place) Kuznyechik(key); });
    }
    {
        SCOPED_TRACE("Magma");
        expectKeyWipedOnDestruction<Magma>([](void* place, const Key& key) { new (place) Magma(key); });
    }
    {
        SCOPED_TRACE("Kuznyechik CTR-ACPKM");
        expectKeyWipedOnDestruction<CtrAcpkm<Kuznyechik>>([&](void* place, const Key& key) {
            auto* mode = new (place) CtrAcpkm<Kuznyechik>(key, halfBlock, 32);
            std::array<std::uint8_t, 100> out{};
            mode->apply(data, out);
        });
    }
    {
        SCOPED_TRACE("Magma CTR-ACPKM");
        expectKeyWipedOnDestruction<CtrAcpkm<Magma>>([&](void* place, const Key& key) {
            auto* mode = new (place) CtrAcpkm<Magma>(key, quarterBlock, 16);
            std::array<std::uint8_t, 100> out{};
            mode->apply(data, out);
        });
    }
    {
        SCOPED_TRACE("Kuznyechik OMAC");
        expectKeyWipedOnDestruction<Omac<Kuznyechik>>([&](void* place, const Key& key) {
            auto* mac = new (place) Omac<Kuznyechik>(key);
            mac->update(data);
        });
    }
    {
        SCOPED_TRACE("Magma OMAC");
        expectKeyWipedOnDestruction<Omac<Magma>>([&](void* place, const Key& key) {
            auto* mac = new (place) Omac<Magma>(key);
            mac->update(data);
        });
    }
}

// A hash of key material, and HMAC with its padded keys and the state of the message under way.
TEST(SecretWipe, StreebogAndItsHmacZeroWhatTheyHeldWhenDestroyed)
{
    std::array<std::uint8_t, 100> data{};
    {
        SCOPED_TRACE("Streebog over a key");
        expectKeyWipedOnDestruction<Streebog>([&](void* place, const Key& key) {
            auto* hash = new (place) Streebog(StreebogSize::bits512);
            hash->update(key);
            hash->update(data);
        });
    }
    {
        SCOPED_TRACE("HMAC-Streebog-512");
        expectKeyWipedOnDestruction<StreebogHmac>([&](void* place, const Key& key) {
            auto* hmac = new (place) StreebogHmac(StreebogSize::bits512, key);
            std::array<std::uint8_t, 64> mac{};
            hmac->update(data);
            hmac->final(mac);
            hmac->update(data);
        });
    }
}

}  // namespace
}  // namespace korvelin::gost
