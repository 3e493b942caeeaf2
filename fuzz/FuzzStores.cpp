// SPDX-License-Identifier: GPL-3.0-or-later
#include "FuzzStores.h"

#include "FuzzEngine.h"

#include "core/providers/ProviderDiscovery.h"
#include "oracle/CmsMessages.h"
#include "support/CertificateFactory.h"

#include <openssl/cms.h>
#include <openssl/objects.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

namespace korvelin::fuzz {

namespace {

// Stores one person as a pair of files that share `baseName`: the certificate in DER as `.cer` and
// its private key in PEM as `.key`.
void put(const std::filesystem::path& dataHome, const std::string& store, const std::string& baseName,
         const test::IssuedCertificate& certificate)
{
    const auto directory = dataHome / "korvelin" / "stores" / store;
    // An output stream doesn't create missing directories, so the whole path has to exist before
    // either file is opened.
    std::filesystem::create_directories(directory);
    const auto der = certificate.der();
    std::ofstream(directory / (baseName + ".cer"), std::ios::binary)
        .write(reinterpret_cast<const char*>(der.data()), static_cast<std::streamsize>(der.size()));
    const auto keyFile = directory / (baseName + ".key");
    // The temporary stream is flushed and closed at the end of this statement, so the key is
    // written out before its mode is narrowed to the owner.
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
    // A store that did not open gives an empty handle too, so callers need only test the
    // certificate.
    if (!store)
        return {};
    return stores.enumCertificates(*store, {});
}

// What a CMS message encodes to: DER, or BER as a stream with the content read from `content`.
std::optional<platform::Bytes> encoded(CMS_ContentInfo* message, BIO* content, int flags)
{
    platform::BioPtr out(BIO_new(BIO_s_mem()));
    // With CMS_STREAM the content is read and processed during this write, so `content` must still
    // be unread. Without it the message is already complete and `content` is not used.
    const bool written = out
        && ((flags & CMS_STREAM) != 0 ? i2d_CMS_bio_stream(out.get(), message, content, flags) == 1
                                      : i2d_CMS_bio(out.get(), message) == 1);
    if (!written)
        return std::nullopt;
    // The pointer leads into the BIO's own memory, so the bytes are copied out before `out` frees
    // it.
    char* data = nullptr;
    const long length = BIO_get_mem_data(out.get(), &data);
    return platform::Bytes(data, data + length);
}

// The BIO reads the caller's memory without copying it, so `bytes` must outlive it. An empty span
// may carry a null pointer, for which OpenSSL returns no BIO; callers test for that.
platform::BioPtr memoryBio(std::span<const std::uint8_t> bytes)
{
    return platform::BioPtr(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
}

}  // namespace

// Each store gets a single certificate, which is why taking the first one later finds the right
// person.
void makeStores(const std::filesystem::path& dataHome)
{
    const test::CertificateFactory factory;
    put(dataHome, "My", "me", person(factory, "Получатель", {0x21}));
    put(dataHome, "AddressBook", "sender", person(factory, "Отправитель", {0x10}));
}

FuzzStores::FuzzStores()
{
    const char* given = std::getenv("KORVELIN_FUZZ_HOME");
    // The named home counts only if it already has a `korvelin` directory: for `/tmp/seeds`,
    // `/tmp/seeds/korvelin` must exist. Otherwise fresh keys are made, and messages addressed to
    // other keys will not decrypt.
    if (given != nullptr && std::filesystem::is_directory(std::filesystem::path(given) / "korvelin")) {
        ::setenv("XDG_DATA_HOME", given, 1);
    } else {
        // Kept in a member because later calls open the stores inside this directory.
        temporaryHome_.emplace();
        makeStores(temporaryHome_->path());
        ::setenv("XDG_DATA_HOME", temporaryHome_->path().c_str(), 1);
    }
    gostEngine();
    // The first provider found is kept. With none, only `signAndEncrypt` is affected and returns
    // nothing; the other methods do not consult it.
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
    // These parameters hold raw pointers, so the handles above must stay in scope until the call
    // returns.
    const platform::SignParameters sign{signer.get(), platform::gostR3411_94Oid, {signer.get()}};
    const platform::EncryptParameters encrypt{provider.get(), platform::gost28147Oid};
    const platform::CertificateContext* recipients[] = {user.get()};
    return messages.signAndEncrypt(sign, encrypt, recipients, content);
}

// Goes through `oracle::envelop` instead of `messages`, so it needs neither the correspondent's
// certificate nor a provider.
std::optional<platform::Bytes> FuzzStores::encryptForUser(std::span<const std::uint8_t> inner)
{
    const platform::StoreHandle my = stores.openSystemStore("My");
    const platform::CertificateHandle user = firstOf(stores, my);
    if (!user)
        return std::nullopt;
    X509* const recipients[] = {user->x509()};
    return oracle::envelop(inner, recipients, gostEngineCipher());
}

std::optional<platform::Bytes> FuzzStores::encryptNestedForUser(std::span<const std::uint8_t> signedData)
{
    const platform::StoreHandle my = stores.openSystemStore("My");
    const platform::CertificateHandle user = firstOf(stores, my);
    if (!user)
        return std::nullopt;
    X509* const recipients[] = {user->x509()};
    return oracle::envelop(signedData, recipients, gostEngineCipher(), oracle::InnerForm::bareSignedData);
}

}  // namespace korvelin::fuzz

namespace korvelin::fuzz {

std::optional<platform::Bytes> FuzzStores::peerSign(std::span<const std::uint8_t> content, bool signedAttributes,
                                                    bool streamed)
{
    const platform::StoreHandle book = stores.openSystemStore("AddressBook");
    const platform::CertificateHandle signer = firstOf(stores, book);
    // A missing signer leaves the key null as well, so the one test of `key` below covers both.
    platform::EvpPkeyPtr key = signer ? stores.acquirePrivateKey(*signer) : platform::EvpPkeyPtr();
    platform::BioPtr input = memoryBio(content);
    if (!key || !input)
        return std::nullopt;
    // CMS_BINARY keeps arbitrary bytes from being converted as text. CMS_DETACHED is not set, so
    // the content travels inside the message. With CMS_STREAM, CMS_sign leaves the content unread
    // for `encoded`.
    const int flags = CMS_BINARY | (signedAttributes ? 0 : CMS_NOATTR) | (streamed ? CMS_STREAM : 0);
    platform::CmsContentInfoPtr message(CMS_sign(signer->x509(), key.get(), nullptr, input.get(), flags));
    if (!message)
        return std::nullopt;
    return encoded(message.get(), input.get(), flags);
}

std::optional<platform::Bytes> FuzzStores::peerEncrypt(std::span<const std::uint8_t> inner, bool streamed)
{
    const platform::StoreHandle my = stores.openSystemStore("My");
    const platform::CertificateHandle user = firstOf(stores, my);
    const EVP_CIPHER* cipher = gostEngineCipher();
    platform::BioPtr input = memoryBio(inner);
    if (!user || cipher == nullptr || !input)
        return std::nullopt;
    const int flags = CMS_BINARY | (streamed ? CMS_STREAM : 0);
    // CMS_PARTIAL keeps the message open, so that the recipient can be added and its key context
    // adjusted before anything is encrypted.
    platform::CmsContentInfoPtr message(CMS_encrypt(nullptr, input.get(), cipher, flags | CMS_PARTIAL));
    // CMS_KEY_PARAM creates the recipient's key context now; without it there would be none for
    // the control call below.
    CMS_RecipientInfo* recipient
        = message ? CMS_add1_recipient_cert(message.get(), user->x509(), CMS_BINARY | CMS_KEY_PARAM) : nullptr;
    // The key transport is told the content cipher, as the openssl command tells it.
    const int cipherSet = recipient == nullptr ? 0
                                               : EVP_PKEY_CTX_ctrl(CMS_RecipientInfo_get0_pkey_ctx(recipient), -1, -1,
                                                                   EVP_PKEY_CTRL_CIPHER, NID_id_Gost28147_89, nullptr);
    // A result of -2 means the key method does not know this control, which is accepted; 0 or -1
    // ends the call. A null message or recipient gives 0, so CMS_final is not reached with one. A
    // streamed message is finalised while `encoded` writes it.
    if ((cipherSet <= 0 && cipherSet != -2)
        || (!streamed && CMS_final(message.get(), input.get(), nullptr, flags) != 1))
        return std::nullopt;
    return encoded(message.get(), input.get(), flags);
}

}  // namespace korvelin::fuzz
