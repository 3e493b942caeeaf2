// The engine interface is deprecated in OpenSSL 3 but is the only way the GOST engine offers its ciphers.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "FuzzStores.h"

#include "core/providers/ProviderDiscovery.h"
#include "platform/crypto/CmsMessages.h"
#include "platform/crypto/GostEngine.h"
#include "support/CertificateFactory.h"

#include <openssl/engine.h>
#include <openssl/objects.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace korvelin::fuzz {

namespace {

void put(const std::filesystem::path& dataHome, const std::string& store, const std::string& baseName,
         const test::IssuedCertificate& certificate)
{
    const auto directory = dataHome / "korvelin" / "stores" / store;
    std::filesystem::create_directories(directory);
    const auto der = certificate.der();
    std::ofstream(directory / (baseName + ".cer"), std::ios::binary)
        .write(reinterpret_cast<const char*>(der.data()), static_cast<std::streamsize>(der.size()));
    const auto keyFile = directory / (baseName + ".key");
    std::ofstream(keyFile, std::ios::binary) << certificate.pkcs8Pem();
    ::chmod(keyFile.c_str(), 0600);
}

test::IssuedCertificate person(const test::CertificateFactory& factory, const std::string& commonName,
                               std::vector<std::uint8_t> serial)
{
    test::CertificateDraft draft;
    draft.subject = {{"CN", commonName}, {"O", "Корвелин"}, {"1.2.643.3.141.1.1", "1234"}};
    draft.serial = std::move(serial);
    return factory.issue(draft);
}

// The first certificate of a store.
platform::CertificateHandle firstOf(platform::StoreApi& stores, const platform::StoreHandle& store)
{
    if (!store)
        return {};
    return stores.enumCertificates(*store, {});
}

}  // namespace

void makeStores(const std::filesystem::path& dataHome)
{
    const test::CertificateFactory factory;
    put(dataHome, "My", "me", person(factory, "Получатель", {0x21}));
    put(dataHome, "AddressBook", "sender", person(factory, "Отправитель", {0x10}));
}

FuzzStores::FuzzStores()
{
    const char* given = std::getenv("KORVELIN_FUZZ_HOME");
    if (given != nullptr && std::filesystem::is_directory(std::filesystem::path(given) / "korvelin")) {
        ::setenv("XDG_DATA_HOME", given, 1);
    } else {
        temporaryHome_.emplace();
        makeStores(temporaryHome_->path());
        ::setenv("XDG_DATA_HOME", temporaryHome_->path().c_str(), 1);
    }
    if (platform::GostEngine::activate() == nullptr)
        throw std::runtime_error("the GOST engine is not installed");
    const auto gost = core::FillProviders(providers);
    if (!gost.empty())
        gostProvider_ = gost.front();
}

std::optional<platform::Bytes> FuzzStores::signAndEncrypt(std::span<const std::uint8_t> content)
{
    const platform::StoreHandle book = stores.openSystemStore("AddressBook");
    const platform::StoreHandle my = stores.openSystemStore("My");
    const platform::CertificateHandle signer = firstOf(stores, book);
    const platform::CertificateHandle user = firstOf(stores, my);
    if (!signer || !user || !gostProvider_)
        return std::nullopt;
    const auto provider = core::AcquireProvider(providers, gostProvider_->name, gostProvider_->type);
    const platform::SignParameters sign{signer.get(), platform::gostR3411_94Oid, {signer.get()}};
    const platform::EncryptParameters encrypt{provider.get(), platform::gost28147Oid};
    const platform::CertificateContext* recipients[] = {user.get()};
    return messages.signAndEncrypt(sign, encrypt, recipients, content);
}

std::optional<platform::Bytes> FuzzStores::encryptForUser(std::span<const std::uint8_t> inner)
{
    const platform::StoreHandle my = stores.openSystemStore("My");
    const platform::CertificateHandle user = firstOf(stores, my);
    if (!user)
        return std::nullopt;
    X509* const recipients[] = {user->x509()};
    return platform::cms::envelop(inner, recipients,
                                  ENGINE_get_cipher(platform::GostEngine::activate(), NID_id_Gost28147_89));
}

}  // namespace korvelin::fuzz
