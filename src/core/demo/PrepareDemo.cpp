// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/demo/PrepareDemo.h"

#include "core/certificates/CertificateList.h"
#include "platform/certificates/CertificateFactory.h"
#include "platform/cms/ObjectIdentifiers.h"
#include "platform/cms/SignAndEncryptWriter.h"
#include "platform/openssl/GostEngine.h"
#include "platform/secrets/SecretBytes.h"
#include "platform/stores/OpenSslStoreApi.h"
#include "platform/system/CodePageConverter.h"
#include "platform/system/PlatformError.h"
#include "platform/zip/ZipArchiveWriter.h"

#include <openssl/crypto.h>
#include <openssl/obj_mac.h>
#include <openssl/rand.h>

#include <array>
#include <ctime>
#include <fstream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>

namespace korvelin::core {

namespace {

namespace fs = std::filesystem;
using platform::CertificateDraft;
using platform::DistinguishedName;
using platform::IssuedCertificate;

constexpr const char* sampleInputName = "report.txt";
constexpr const char* receivedName = "protocol.vq7";
constexpr const char* protocolPageName = "protocol.htm";
constexpr const char* received2012Name = "protocol2012.vq7";
constexpr const char* protocolPage2012Name = "protocol2012.htm";

struct Person {
    const char* name;
    const char* organisation;
    const char* lrdNumber;
    platform::KeyKind key;
};
constexpr Person you{"Иванов Иван Иванович", "ООО \"Ромашка\"", "7701234567", platform::KeyKind::gost2001};
constexpr Person correspondent{"Петров Пётр Петрович", "АО \"Северный банк\"", "7809876543",
                               platform::KeyKind::gost2001};
constexpr Person you2012{"Иванов Иван Иванович (ГОСТ 2012)", "ООО \"Ромашка\"", "7701234567",
                         platform::KeyKind::gost2012_256};
constexpr Person correspondent2012{"Петров Пётр Петрович (ГОСТ 2012)", "АО \"Северный банк\"", "7809876543",
                                   platform::KeyKind::gost2012_256};

DistinguishedName authorityName()
{
    return {{"CN", "Демонстрационный УЦ"}, {"O", "Корвелин демо"}, {"C", "RU"}};
}

std::string generalizedTime(std::time_t time)
{
    std::tm parts{};
    gmtime_r(&time, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d%H%M%SZ", &parts);
    return text;
}

// Eight random bytes, positive and without a leading zero byte, as DER wants a serial.
std::vector<std::uint8_t> randomSerial()
{
    std::vector<std::uint8_t> serial(8);
    if (RAND_bytes(serial.data(), static_cast<int>(serial.size())) != 1)
        throw DemoError("no random numbers for the serial numbers");
    serial[0] = static_cast<std::uint8_t>((serial[0] & 0x7F) | 0x01);
    return serial;
}

IssuedCertificate issue(const platform::CertificateFactory& factory, const Person& person)
{
    const std::time_t now = std::time(nullptr);
    CertificateDraft draft;
    draft.subject = {{"C", "RU"},
                     {"L", "Москва"},
                     {"O", person.organisation},
                     {"CN", person.name},
                     {"1.2.643.3.141.1.1", person.lrdNumber},
                     {"1.2.643.3.141.1.2", "1"}};
    draft.serial = randomSerial();
    draft.notBefore = generalizedTime(now - 24 * 60 * 60);
    draft.notAfter = generalizedTime(now + 2 * 366 * 24 * 60 * 60);
    draft.keyUsage = "critical,digitalSignature,nonRepudiation,keyEncipherment";
    draft.key = person.key;
    return factory.issue(draft);
}

void writeFile(const fs::path& path, const void* data, std::size_t size)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    file.close();
    if (!file)
        throw DemoError("cannot write " + path.string());
}

void writeFile(const fs::path& path, const std::string& text)
{
    writeFile(path, text.data(), text.size());
}

void createPrivateDirectory(const fs::path& path)
{
    std::error_code error;
    fs::create_directories(path, error);
    if (!error)
        fs::permissions(path, fs::perms::owner_all, error);
    if (error)
        throw DemoError("cannot create " + path.string() + ": " + error.message());
}

// Puts the certificate, and its key when given, into the store the way `korvelin-cli certs import`
// does: the certificate as DER, the key as unencrypted PKCS#8 PEM beside it.
DemoCertificate importCertificate(platform::OpenSslStoreApi& api, const std::string& storeName,
                                  const IssuedCertificate& certificate, bool withKey)
{
    const platform::CertificateContext context(
        std::make_shared<platform::StoredCertificate>(
            platform::StoredCertificate{platform::shareX509(certificate.certificate.get()), {}}),
        0);
    std::optional<platform::SecretBytes> key;
    if (withKey) {
        std::string pem = certificate.pkcs8Pem();
        key.emplace(std::span(reinterpret_cast<const std::uint8_t*>(pem.data()), pem.size()));
        OPENSSL_cleanse(pem.data(), pem.size());
    }

    platform::StoreHandle store = api.openSystemStore(storeName);
    const platform::CertificateAddition added
        = store ? api.addCertificateContext(*store, context, key ? std::optional(key->bytes()) : std::nullopt)
                : platform::CertificateAddition::writeFailed;
    if (added != platform::CertificateAddition::added)
        throw DemoError("cannot add a certificate to store " + storeName);

    platform::CertificateHandle stored = api.enumCertificates(*store, {});
    while (stored && X509_cmp(stored->x509(), certificate.certificate.get()) != 0)
        stored = api.enumCertificates(*store, std::move(stored));
    if (!stored)
        throw DemoError("store " + storeName + " does not list the certificate added to it");
    const CertificateRow row = CertificateRowOf(api, *stored);
    return {storeName, row[columnSubject], row[columnIssuer], row[columnSerial]};
}

std::string protocolPage(const DemoCertificate& sender, const DemoCertificate& recipient)
{
    std::array<char, 32> date{};
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    localtime_r(&now, &parts);
    std::strftime(date.data(), date.size(), "%d.%m.%Y %H:%M", &parts);

    const std::string page
        = "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1251\">"
          "<title>Протокол приёма</title></head><body>\n"
          "<h2>Протокол приёма документов</h2>\n"
          "<p>Отправитель: <b>" + sender.subject + "</b>, АО «Северный банк»<br>\n"
          "Получатель: <b>" + recipient.subject + "</b>, ООО «Ромашка»<br>\n"
          "Сформирован: " + date.data() + "</p>\n"
          "<table border=\"1\" cellpadding=\"4\" cellspacing=\"0\">\n"
          "<tr><th>№</th><th>Документ</th><th>Сумма, руб.</th><th>Результат</th></tr>\n"
          "<tr><td>1</td><td>Платёжное поручение № 15</td><td>12 500,00</td><td>Принят</td></tr>\n"
          "<tr><td>2</td><td>Платёжное поручение № 16</td><td>3 040,50</td><td>Принят</td></tr>\n"
          "<tr><td>3</td><td>Выписка по счёту за месяц</td><td>—</td><td>Отклонён: неверный реквизит</td></tr>\n"
          "</table>\n"
          "<p>Электронная подпись отправителя проверена. Протокол сформирован автоматически.</p>\n"
          "</body></html>\n";
    return platform::utf8ToAnsi(page);
}

// Signed by the correspondent (over the hash that goes with their key, their certificate in the
// message) and encrypted for you (GOST 28147-89), by the streaming writer that signs for the user.
std::vector<std::uint8_t> receivedMessage(const IssuedCertificate& sender, const IssuedCertificate& recipient,
                                          const std::vector<std::uint8_t>& content)
{
    int digestNid = NID_undef;
    EVP_PKEY_get_default_digest_nid(sender.key.get(), &digestNid);
    X509* const senderCertificate[] = {sender.certificate.get()};
    platform::cms::SignAndEncryptSetup setup;
    setup.signerCertificate = sender.certificate.get();
    setup.signerKey = sender.key.get();
    setup.digestAlgorithm = platform::cms::dottedOid(OBJ_nid2obj(digestNid));
    setup.messageCertificates = senderCertificate;
    X509* const recipients[] = {recipient.certificate.get()};
    setup.recipients = recipients;
    setup.provider = platform::GostEngine::activate();
    setup.contentEncryptionAlgorithm = platform::cms::gost28147Oid;
    setup.contentLength = content.size();
    const std::unique_ptr<platform::SignAndEncryptStream> writer = platform::cms::openSignAndEncrypt(setup);
    if (!writer)
        throw DemoError("cannot sign and encrypt the received file");
    std::vector<std::uint8_t> message = writer->header();
    const std::size_t contentStart = message.size();
    message.resize(contentStart + content.size());
    writer->write(content, std::span(message).subspan(contentStart));
    const auto trailer = writer->finish();
    if (!trailer)
        throw DemoError("cannot sign and encrypt the received file");
    message.insert(message.end(), trailer->begin(), trailer->end());
    return message;
}

DemoHome fill(const fs::path& directory)
{
    if (platform::GostEngine::activate() == nullptr)
        throw DemoError("the GOST engine is not installed (Debian package libengine-gost-openssl)");

    DemoHome home;
    home.dataHome = directory;
    home.storesRoot = directory / "korvelin" / "stores";
    createPrivateDirectory(home.storesRoot);
    const fs::path files = directory / "files";
    createPrivateDirectory(files);
    home.sampleInput = files / sampleInputName;
    home.received = files / receivedName;
    home.received2012 = files / received2012Name;

    const platform::CertificateFactory factory(authorityName());
    const IssuedCertificate yourCertificate = issue(factory, you);
    const IssuedCertificate correspondentCertificate = issue(factory, correspondent);
    const IssuedCertificate yourCertificate2012 = issue(factory, you2012);
    const IssuedCertificate correspondentCertificate2012 = issue(factory, correspondent2012);

    platform::OpenSslStoreApi stores(home.storesRoot);
    home.authority = importCertificate(stores, "Root", factory.authority(), false);
    home.authority2012 = importCertificate(stores, "Root", factory.authority2012(), false);
    home.yours = importCertificate(stores, "My", yourCertificate, true);
    home.correspondent = importCertificate(stores, "AddressBook", correspondentCertificate, false);
    home.yours2012 = importCertificate(stores, "My", yourCertificate2012, true);
    home.correspondent2012 = importCertificate(stores, "AddressBook", correspondentCertificate2012, false);

    writeFile(home.sampleInput, "Образец документа для подписи.\n"
                                "Выберите его на странице «Подписать и зашифровать».\n");
    const auto archive = platform::makeZipArchive({{protocolPageName, protocolPage(home.correspondent, home.yours)}});
    const auto message = receivedMessage(correspondentCertificate, yourCertificate, archive);
    writeFile(home.received, message.data(), message.size());
    const auto archive2012
        = platform::makeZipArchive({{protocolPage2012Name, protocolPage(home.correspondent2012, home.yours2012)}});
    const auto message2012 = receivedMessage(correspondentCertificate2012, yourCertificate2012, archive2012);
    writeFile(home.received2012, message2012.data(), message2012.size());
    return home;
}

// Removes what `fill` wrote into a directory that was empty or absent before.
void undo(const fs::path& directory, bool created)
{
    std::error_code ignored;
    if (created) {
        fs::remove_all(directory, ignored);
        return;
    }
    for (const fs::directory_entry& entry : fs::directory_iterator(directory, ignored))
        fs::remove_all(entry.path(), ignored);
}

}  // namespace

DemoHome PrepareDemo(const fs::path& directory)
{
    std::error_code error;
    const fs::path absolute = fs::absolute(directory, error);
    if (error)
        throw DemoError("cannot use " + directory.string() + ": " + error.message());
    bool created = false;
    if (fs::exists(absolute, error)) {
        if (!fs::is_directory(absolute, error))
            throw DemoError(absolute.string() + " is not a directory");
        if (!fs::is_empty(absolute, error) || error)
            throw DemoError(absolute.string() + " is not empty; the demo needs a directory of its own");
    } else {
        createPrivateDirectory(absolute);
        created = true;
    }

    try {
        return fill(absolute);
    } catch (const DemoError&) {
        undo(absolute, created);
        throw;
    } catch (const std::exception& failure) {
        undo(absolute, created);
        throw DemoError(failure.what());
    }
}

}  // namespace korvelin::core
