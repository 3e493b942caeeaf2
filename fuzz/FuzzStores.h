// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The certificate stores the check target runs against: the user ("Получатель", key in "My") and a
// correspondent ("Отправитель", key in "AddressBook"), GOST R 34.10-2001 keys made at run time.

#include "core/providers/ProviderDiscovery.h"
#include "platform/crypto/OpenSslMessageApi.h"
#include "platform/crypto/OpenSslProviderApi.h"
#include "platform/fs/PosixFileSystem.h"
#include "platform/stores/OpenSslStoreApi.h"
#include "support/TemporaryDirectory.h"

#include <filesystem>
#include <optional>
#include <string>

namespace korvelin::fuzz {

// Makes the two key pairs and writes them as the stores of the data home `dataHome`.
void makeStores(const std::filesystem::path& dataHome);

// The process's stores: the data home that KORVELIN_FUZZ_HOME names (made by korvelin-fuzz-seeds,
// so that the seed messages are addressed to its keys), else a fresh pair in a temporary home.
// XDG_DATA_HOME points there for the life of the process.
class FuzzStores {
public:
    FuzzStores();

    platform::OpenSslProviderApi providers;
    platform::OpenSslStoreApi stores;
    platform::PosixFileSystem files;
    platform::OpenSslMessageApi messages{stores};

    // `content` signed by the correspondent and encrypted for the user, by our own sign call.
    std::optional<platform::Bytes> signAndEncrypt(std::span<const std::uint8_t> content);
    // `inner` encrypted for the user.
    std::optional<platform::Bytes> encryptForUser(std::span<const std::uint8_t> inner);
    // `signedData` encrypted for the user as a bare SignedData (RFC 5652's nested form: the
    // encrypted content's type id-signedData).
    std::optional<platform::Bytes> encryptNestedForUser(std::span<const std::uint8_t> signedData);

    // Messages as `openssl cms` makes them, by OpenSSL's CMS: `content` signed by the correspondent
    // (`-sign -nodetach`, with or without `-noattr`), and `inner` encrypted for the user
    // (`-encrypt -gost89`); streamed (`-stream`) gives indefinite lengths and contents in pieces.
    std::optional<platform::Bytes> peerSign(std::span<const std::uint8_t> content, bool signedAttributes,
                                            bool streamed);
    std::optional<platform::Bytes> peerEncrypt(std::span<const std::uint8_t> inner, bool streamed);

private:
    std::optional<test::TemporaryDirectory> temporaryHome_;
    std::optional<core::ProviderEntry> gostProvider_;
};

}  // namespace korvelin::fuzz
