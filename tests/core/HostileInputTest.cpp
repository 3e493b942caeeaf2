// SPDX-License-Identifier: GPL-3.0-or-later
// The engine interface is deprecated in OpenSSL 3 but is the only way the GOST engine offers its ciphers.
#define OPENSSL_SUPPRESS_DEPRECATED

// Received files that an attacker or a broken sender could make, each with the outcome the check
// must reach: the status text, the page shown or the error of the protocol display, and nothing
// left open or written outside the received file's folder.

#include "core/check/CheckSignature.h"
#include "core/protocol/ShowProtocol.h"
#include "core/providers/ProviderDiscovery.h"
#include "core/status/StatusText.h"
#include "platform/cms/MessageBounds.h"
#include "oracle/CmsMessages.h"
#include "platform/openssl/GostEngine.h"
#include "platform/crypto/OpenSslMessageApi.h"
#include "platform/crypto/OpenSslProviderApi.h"
#include "platform/stores/OpenSslStoreApi.h"
#include "platform/fs/PosixFileSystem.h"
#include "platform/system/PlatformError.h"
#include "support/HostileMessages.h"
#include "support/OpenSslPeer.h"
#include "support/TemporaryDirectory.h"
#include "support/TestStoreHome.h"
#include "support/ZipWriter.h"

#include <gtest/gtest.h>

#include <openssl/cms.h>
#include <openssl/engine.h>
#include <openssl/objects.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>

namespace korvelin::core {
namespace {

using platform::Bytes;
using test::KeyFile;

using test::integer;
using test::oid;
using test::sequence;
using test::set;

// An enveloped message whose recipients are key transport entries for certificates nobody holds.
std::string envelopeWithRecipients(const std::string& issuerDer, int recipients)
{
    // Serials count up from 0x10000, so the entries differ from each other and from the fixture's
    // 0x21, 0x10 and 0x1001; the 3000th is 0x10BB7. The encrypted keys are filler bytes. With 0
    // recipients the set is empty but still present.
    std::string infos;
    for (int i = 0; i < recipients; ++i)
        infos += sequence(integer(0) + sequence(issuerDer + integer(0x10000U + static_cast<std::uint32_t>(i)))
                          + sequence(oid("1.2.643.2.2.19")) + test::derElement(0x04, std::string(64, '\x5A')));
    const std::string gost28147 = sequence(oid("1.2.643.2.2.21")
                                           + sequence(test::derElement(0x04, std::string(8, '\x07')) + oid("1.2.643.2.2.31.1")));
    const std::string encryptedContent
        = sequence(oid("1.2.840.113549.1.7.1") + gost28147 + test::derElement(0x80, std::string(32, '\x11')));
    const std::string enveloped = sequence(integer(0) + set(infos) + encryptedContent);
    return sequence(oid("1.2.840.113549.1.7.3") + test::derElement(0xA0, enveloped));
}

// A signed message of `content` with no signer at all.
std::string signedDataWithoutSigners(const std::string& content)
{
    // The content is an OCTET STRING inside an explicit [0]. The sets of digest algorithms and of
    // signers are present but empty, and the optional certificates are left out.
    const std::string encapsulated = sequence(oid("1.2.840.113549.1.7.1") + test::derElement(0xA0, test::derElement(0x04, content)));
    const std::string signedData = sequence(integer(1) + set("") + encapsulated + set(""));
    return sequence(oid("1.2.840.113549.1.7.2") + test::derElement(0xA0, signedData));
}

std::string textOf(const Bytes& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

std::string derOf(CMS_ContentInfo* message)
{
    // With a null pointer i2d_CMS_ContentInfo allocates the buffer itself, so the bytes are copied
    // out and the buffer is released with OPENSSL_free. A failure returns a negative length, which
    // becomes 0 here.
    unsigned char* encoded = nullptr;
    const int length = i2d_CMS_ContentInfo(message, &encoded);
    std::string result(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(std::max(length, 0)));
    OPENSSL_free(encoded);
    return result;
}


// Fields left out count as well: without `errorStart` no error may come, and with neither `page`
// nor `pageSize` no page may be shown. A case that names only `statuses` therefore also demands
// that nothing was displayed.
struct Outcome {
    std::vector<std::string> statuses{};      // as the status line shows them
    std::optional<std::size_t> pageSize{};    // the page shown has this many bytes
    std::optional<std::string> page{};        // ... or exactly these
    std::optional<std::string> errorStart{};  // the protocol display ends with an error that starts so
};

class HostileInput : public testing::Test {
protected:
    test::TestStoreHome home;
    test::IssuedCertificate me = test::issueCertificate("Получатель", {0x21});
    test::IssuedCertificate sender = test::issueCertificate("Отправитель", {0x10});
    // SetUp puts this certificate into no store. Its two-byte serial begins with the sender's
    // single byte 0x10, so the two differ only when serials are compared in full.
    test::IssuedCertificate stranger = test::issueCertificate("Посторонний", {0x10, 0x01});

    platform::OpenSslStoreApi stores;
    platform::PosixFileSystem files;
    platform::OpenSslMessageApi messages{stores};
    platform::OpenSslProviderApi providers;
    platform::PlatformServices services{&providers, &stores, &files, &messages};
    test::TemporaryDirectory outer;
    // The folder lies one level inside `outer`, so expect() can notice a file written beside it.
    std::filesystem::path folder = outer / "received";

    void SetUp() override
    {
        home.put("My", "me", me, KeyFile::plain);
        home.put("AddressBook", "sender", sender, KeyFile::plain);
        std::filesystem::create_directory(folder);
    }

    const EVP_CIPHER* gost28147() const
    {
        return ENGINE_get_cipher(platform::GostEngine::activate(), NID_id_Gost28147_89);
    }

    // `inner` encrypted for the given certificates.
    std::string envelop(const std::string& inner, const std::vector<X509*>& recipients) const
    {
        // The recipients are borrowed and may repeat; one test passes the same certificate 100
        // times. A failure is recorded here, and the empty result lets the test go on.
        const Bytes content(inner.begin(), inner.end());
        const auto message = oracle::envelop(content, recipients, gost28147());
        EXPECT_TRUE(message);
        return message ? textOf(*message) : std::string();
    }

    // A signed message of `content` by `signer`, without attributes.
    std::string signedData(const std::string& content, const test::IssuedCertificate& signer) const
    {
        // The BIO reads `content` in place, so the string must live until CMS_sign is done, and
        // the explicit length lets zero bytes through. CMS_BINARY keeps line ends as they are,
        // without which the bytes of an archive could change.
        platform::BioPtr data(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
        platform::CmsContentInfoPtr message(
            CMS_sign(signer.certificate.get(), signer.key.get(), nullptr, data.get(), CMS_BINARY | CMS_NOATTR));
        EXPECT_TRUE(message);
        return derOf(message.get());
    }

    // Our own received file: `content` signed by the sender and encrypted for me.
    std::string ownMessage(const std::string& content)
    {
        return envelop(signedData(content, sender), {me.certificate.get()});
    }

    std::string issuerDer() const
    {
        unsigned char* encoded = nullptr;
        const int length = i2d_X509_NAME(X509_get_issuer_name(me.certificate.get()), &encoded);
        std::string result(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(length));
        OPENSSL_free(encoded);
        return result;
    }

    // Runs one received file the whole way: it is written to the folder, CheckSignature decrypts
    // and checks it, and its callback hands the archive to ShowProtocol, which gives the page.
    // Statuses, page and error are gathered on the way and compared afterwards, followed by the
    // checks for stray files and open objects that apply to each case.
    void expect(const std::string& label, const std::string& receivedBytes, const Outcome& outcome,
                std::uint64_t extractionLimit = platform::ZipReader::maxExtractedBytes)
    {
        SCOPED_TRACE(label);
        // Clears what the case before left, so that a file found later comes from this one. The
        // folder itself stays.
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            std::filesystem::remove_all(entry.path());
        const std::string received = (folder / "report.vq7").string();
        test::writeFile(received, receivedBytes);

        StoreSlots slots;
        std::vector<std::string> statuses;
        std::optional<std::string> page;
        std::optional<std::string> error;
        platform::ZipReader reader;
        reader.setExtractionLimit(extractionLimit);
        // A PlatformError from the check or from the display inside its callback ends up here. An
        // exception of another type is not caught and fails the test.
        try {
            CheckSignature(
                received, services, slots,
                [&](std::string_view text, platform::ErrorCode code) { statuses.push_back(StatusText(text, code)); },
                [&](const std::string& archivePath, const std::shared_ptr<platform::OpenFile>& archive) {
                    ShowProtocol(reader, archivePath, archive, received,
                                 [&](const std::string& shown) { page = shown; });
                });
        } catch (const platform::PlatformError& raised) {
            error = raised.what();
        }

        EXPECT_EQ(statuses, outcome.statuses);
        // The ASSERT guards the dereference below and leaves expect() at once, so the later checks
        // do not run for that case. Only the start of the error is compared, which leaves the rest
        // of its text open.
        if (outcome.errorStart) {
            ASSERT_TRUE(error);
            EXPECT_EQ(error->substr(0, outcome.errorStart->size()), *outcome.errorStart);
        } else {
            EXPECT_FALSE(error) << *error;
        }
        if (outcome.page) {
            ASSERT_TRUE(page);
            EXPECT_EQ(*page, *outcome.page);
        }
        if (outcome.pageSize) {
            ASSERT_TRUE(page);
            EXPECT_EQ(page->size(), *outcome.pageSize);
        }
        if (!outcome.page && !outcome.pageSize) {
            EXPECT_FALSE(page);
        }

        // Only the received file and, once the check got that far, its archive: nothing elsewhere.
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            EXPECT_TRUE(name == "report.vq7" || name == "report.zip") << name;
        }
        // `outer` must hold nothing but the "received" folder, so an entry that climbed one level
        // up would raise the count to 2.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(outer.path()), {}), 1);
        EXPECT_EQ(test::readFile(received), receivedBytes);
        // `slots` is still in scope, so empty handles and zero counts show what the check gave
        // back by itself, not what a destructor would release later. The counts are static, so an
        // object left open by an earlier case would show here too.
        for (const platform::StoreHandle& slot : slots)
            EXPECT_FALSE(slot);
        EXPECT_EQ(platform::OpenSslStoreApi::liveStores(), 0U);
        EXPECT_EQ(platform::OpenSslStoreApi::liveCertificates(), 0U);
        EXPECT_EQ(platform::OpenSslMessageApi::liveMessages(), 0U);
        EXPECT_EQ(platform::PosixFileSystem::liveFiles(), 0U);
        std::cout << "hostile input \"" << label << "\": "
                  << (error ? "error: " + *error
                            : !statuses.empty() ? "status: " + statuses.back()
                                                : "page of " + std::to_string(page ? page->size() : 0) + " bytes")
                  << "\n";
    }
};

// The constants below are built from this one, and objects in one source file are initialised from
// top to bottom, so it must stay first.
const std::string decryptFailed(decryptFailedText);
const std::string asn1EndOfData = decryptFailed + "(ASN1: неожиданный конец данных).";
const std::string asn1BadTag = decryptFailed + "(ASN1: неверный тег).";
const std::string noRecipient = decryptFailed + "(Не удается найти сертификат и закрытый ключ для расшифровки).";

TEST_F(HostileInput, MessagesThatAreNotWhatTheySeem)
{
    const std::string archive = test::zipArchive({{.name = "report.htm", .data = "<p>Протокол</p>", .method = 8}});
    const std::string good = ownMessage(archive);
    // The cuts and byte edits below need a message clearly longer than the 40 bytes of the largest
    // fixed cut.
    ASSERT_GT(good.size(), 200U);

    expect("zero bytes", "", {.statuses = {asn1EndOfData}});
    // OpenSSL names the innermost element it could not read, so a cut inside one reads as a bad tag.
    expect("one byte", "\x30", {.statuses = {asn1BadTag}});
    // The cuts fall inside the outer header, a little way into the message, in its middle and one
    // byte before its end.
    for (const std::size_t length : {std::size_t{2}, std::size_t{4}, std::size_t{40}, good.size() / 2, good.size() - 1})
        expect("truncated to " + std::to_string(length) + " bytes", good.substr(0, length), {.statuses = {asn1BadTag}});
    // 0x84 announces four length bytes, so the outer SEQUENCE claims 0x7FFFFFFF, that is
    // 2147483647 bytes. The six new bytes replace the first six of the message.
    expect("a length beyond the file", "\x30\x84\x7F\xFF\xFF\xFF" + good.substr(6), {.statuses = {asn1BadTag}});
    // Found by fuzzing: the GOST engine read through a null pointer when the content cipher's
    // parameters did not decode.
    const std::string cipherParameters("\x06\x06\x2A\x85\x03\x02\x02\x15\x30\x15\x04\x08", 12);
    const auto at = good.find(cipherParameters);
    ASSERT_NE(at, std::string::npos);
    // The pattern is 12 bytes long and ends with the header of an 8-byte OCTET STRING. Skipping 12
    // + 8 bytes leads to the parameter set, which the next line confirms by its tag 0x06 and
    // length 9. The edits below count from here.
    const std::size_t parameterSet = at + cipherParameters.size() + 8;
    ASSERT_EQ(good.substr(parameterSet, 2), std::string("\x06\x09", 2));
    std::string overrun = good;
    // The length grows from 9 to 0x34, which is 52, while the SEQUENCE around it holds only 21
    // bytes.
    overrun[parameterSet + 1] = '\x34';
    expect("the cipher's parameter set runs past its parameters", overrun, {.statuses = {asn1BadTag}});
    std::string notAnIdentifier = good;
    notAnIdentifier[parameterSet] = '\x04';
    expect("the cipher's parameter set is no object identifier", notAnIdentifier, {.statuses = {asn1BadTag}});
    // Found by fuzzing the first version beside ours: the engine also read through a null pointer
    // for a parameter set it does not know.
    std::string brokenSet = good;
    // Tag, length and nine bytes fill offsets 0 to 10, so this is the last byte of the identifier.
    // 0xD4 has its top bit set, which announces another byte that never comes.
    brokenSet[parameterSet + 10] = '\xD4';
    expect("the cipher's parameter set ends inside a subidentifier", brokenSet, {.statuses = {asn1BadTag}});
    std::string unknownSet = good;
    // 0x7E has its top bit clear, so the identifier is complete and decodes. The message gets past
    // the ASN.1 stage and ends with a different status from the three edits before.
    unknownSet[parameterSet + 10] = '\x7E';
    expect("the cipher's parameter set is none we know", unknownSet, {.statuses = {noRecipient}});

    expect("signed, not enveloped", signedData(archive, sender),
           {.statuses = {decryptFailed + "(Неверный тип криптографического сообщения)."}});
    expect("an envelope without recipients", envelopeWithRecipients(issuerDer(), 0), {.statuses = {noRecipient}});
    expect("an envelope for 3000 strangers", envelopeWithRecipients(issuerDer(), 3000), {.statuses = {noRecipient}});

    // My entry comes last of 101, so the search must not stop at the first recipient it holds no
    // key for. The vector only borrows the certificates.
    std::vector<X509*> many(100, stranger.certificate.get());
    many.push_back(me.certificate.get());
    expect("an envelope for 100 others and then me", envelop(signedData(archive, sender), many),
           {.page = "<p>Протокол</p>"});

    // From here on the envelope opens, so the failures lie in the inner message and carry the text
    // for a signer not found.
    expect("inside, a signed message without signers", envelop(signedDataWithoutSigners(archive), {me.certificate.get()}),
           {.statuses = {std::string(signerNotFoundText) + "(Недопустимый индекс)."}});
    expect("inside, plain data", envelop(archive, {me.certificate.get()}),
           {.statuses = {std::string(signerNotFoundText) + "(ASN1: неверный тег)."}});
}

TEST_F(HostileInput, ArchivesThatAreNotWhatTheySeem)
{
    const std::string zeros(32U << 20, '\0');
    // The content inflates to 33554432 bytes against 8388608 allowed, while the entry declares
    // 1000. A limit that trusted the declared size would let it through, so the bytes really
    // produced have to be counted.
    expect("a ZIP bomb: 32 MiB of zeros declared as 1000 bytes, 8 MiB allowed",
           ownMessage(test::zipArchive({{.name = "report.htm", .data = zeros, .method = 8, .declaredSize = 1000}})),
           {.errorStart = "The matching entries of"}, std::uint64_t{8} << 20);
    expect("an entry declared as 3 GiB",
           ownMessage(test::zipArchive({{.name = "report.htm", .data = "x", .method = 8, .declaredSize = 0xC0000000U}})),
           {.errorStart = "The matching entries of"});

    std::vector<test::ZipWriterEntry> thousands;
    for (int i = 0; i < 5000; ++i)
        thousands.push_back({.name = "entries/" + std::to_string(i) + ".txt", .data = "x"});
    // The only matching entry is the last of 5001 and lies in subfolders, so the whole directory
    // has to be searched and the name matched by its last part.
    thousands.push_back({.name = "deep/er/report.htm", .data = "found"});
    expect("5001 entries", ownMessage(test::zipArchive(thousands)), {.page = "found"});

    // The first four names end in report.htm after a slash, a backslash or a drive colon, and
    // their data are joined in archive order to "ABCD". A control character after, inside or
    // before the name keeps the other three from matching, so their texts must not appear.
    expect("names with .., absolute paths and control characters",
           ownMessage(test::zipArchive({
               {.name = "../../report.htm", .data = "A"},
               {.name = "/etc/report.htm", .data = "B"},
               {.name = "..\\..\\report.htm", .data = "C"},
               {.name = "C:report.htm", .data = "D"},
               {.name = "report.htm\x01", .data = "[control after]"},
               {.name = "rep\nort.htm", .data = "[line break inside]"},
               {.name = "\x1B[2Jreport.htm", .data = "[escape before]"},
           })),
           {.page = "ABCD"});
    // "../../report.htm" taken from the "received" folder would land in the parent of `outer`,
    // which expect() does not look at.
    EXPECT_FALSE(std::filesystem::exists(outer.path().parent_path() / "report.htm"));

    // One entry is present while 2000000 are declared. The plain ZIP count has 16 bits and ends at
    // 65535, so a number this large needs the ZIP64 records.
    expect("an archive that declares 2 million entries",
           ownMessage(test::zipArchive({{.name = "report.htm", .data = "page"}},
                                       {.zip64 = true, .declaredEntries = 2000000})),
           {.errorStart = "The directory of"});

    // The 3 bytes of "<p>" are taken off the filler, so the page is exactly 104857600 bytes. Its
    // size alone is compared, which keeps a mismatch from printing the whole page.
    const std::string bigPage = "<p>" + std::string((100U << 20) - 3, 'x');
    expect("a page of 100 MiB", ownMessage(test::zipArchive({{.name = "report.htm", .data = bigPage, .method = 8}})),
           {.pageSize = bigPage.size()});
}

// What a message holds beside its content is read whole: beyond a bound it is refused before
// OpenSSL takes it apart, however much more the message holds, and nothing is saved; a message
// with each part at its bound is read.
TEST_F(HostileInput, PartsBesideTheContentAreBounded)
{
    namespace bounds = platform::cms::bounds;
    const std::string archive = test::zipArchive({{.name = "report.htm", .data = "<p>Протокол</p>", .method = 8}});
    // These parts lie in the inner signed message, so the envelope is decrypted first and a
    // refusal carries the signer text. Parts shaped by `envelopedAs` lie in the envelope itself
    // and are refused as a decryption failure.
    const auto signedAs = [&](const test::SignedShape& shape) {
        return envelop(test::shapedSignedData(archive, sender, shape), {me.certificate.get()});
    };
    const auto envelopedAs = [&](test::EnvelopedShape shape) {
        shape.originatorCertificate = textOf(platform::derOf<X509>(sender.certificate.get(), i2d_X509));
        return test::shapedEnvelope(ownMessage(archive), shape);
    };
    const std::string badSigned = std::string(signerNotFoundText) + "(Неправильные данные).";
    const std::string badEnvelope = decryptFailed + "(Неправильные данные).";
    const std::string read;
    // Revocation entries of 22 bytes and 3 elements, the list within what all parts together may take.
    const std::size_t revokedAtBound = std::min((std::min(bounds::revocationLists.bytes, bounds::allParts) - 8192) / 22,
                                                (bounds::allElements - 1000) / 3);

    // `received` is a function so that a message is built when its case runs. Several take
    // megabytes, and built ahead they would all be in memory together.
    struct Case {
        std::string label;
        std::function<std::string()> received;
        std::string status;  // empty: read, the page is shown
    };
    // Most bounds are tried in pairs, the largest number that is read and one more. My own entry
    // counts among the recipients: elements - 1 strangers and me just reach the bound, while
    // elements strangers and me exceed it by one.
    const Case cases[] = {
        {"as many certificates as allowed", [&] { return signedAs({.certificateCopies = bounds::certificates.elements}); }, read},
        {"one certificate more", [&] { return signedAs({.certificateCopies = bounds::certificates.elements + 1}); }, badSigned},
        {"35 000 copies of a certificate (12.5 MB)", [&] { return signedAs({.certificateCopies = 35000}); }, badSigned},
        {"a revocation list at the bound", [&] { return signedAs({.revokedEntries = revokedAtBound}); }, read},
        {"a revocation list of 150 000 entries (3.3 MB)", [&] { return signedAs({.revokedEntries = 150000}); }, badSigned},
        {"as many signers as allowed", [&] { return signedAs({.signerCopies = bounds::signers.elements}); }, read},
        {"one signer more", [&] { return signedAs({.signerCopies = bounds::signers.elements + 1}); }, badSigned},
        {"as many attributes as allowed",
         [&] { return signedAs({.attributeCount = bounds::attributes.elements, .attributeBytes = 16}); }, read},
        {"one attribute more",
         [&] { return signedAs({.attributeCount = bounds::attributes.elements + 1, .attributeBytes = 16}); }, badSigned},
        {"an attribute of 1 MiB", [&] { return signedAs({.attributeCount = 1, .attributeBytes = 1U << 20}); }, badSigned},
        {"an attribute of empty values, more than all parts may hold",
         [&] { return signedAs({.attributeCount = 1, .attributeBytes = 0, .attributeValues = bounds::allElements}); },
         badSigned},
        {"one recipient fewer than allowed, then me",
         [&] { return envelopedAs({.foreignRecipients = bounds::recipients.elements - 1}); }, read},
        {"as many recipients as allowed, then me",
         [&] { return envelopedAs({.foreignRecipients = bounds::recipients.elements}); }, badEnvelope},
        {"a recipient list of 14 MB", [&] { return envelopedAs({.foreignRecipients = 130000}); }, badEnvelope},
        {"an originator with as many certificates as allowed",
         [&] { return envelopedAs({.originatorCopies = bounds::certificates.elements}); }, read},
        {"an originator with one certificate more",
         [&] { return envelopedAs({.originatorCopies = bounds::certificates.elements + 1}); }, badEnvelope},
        {"as many unprotected attributes as allowed",
         [&] { return envelopedAs({.attributeCount = bounds::attributes.elements, .attributeBytes = 16}); }, read},
        {"one unprotected attribute more",
         [&] { return envelopedAs({.attributeCount = bounds::attributes.elements + 1, .attributeBytes = 16}); },
         badEnvelope},
        {"an unprotected attribute of 1 MiB",
         [&] { return envelopedAs({.attributeCount = 1, .attributeBytes = 1U << 20}); }, badEnvelope},
    };
    for (const Case& c : cases) {
        if (c.status.empty()) {
            expect(c.label, c.received(), {.page = "<p>Протокол</p>"});
        } else {
            expect(c.label, c.received(), {.statuses = {c.status}});
            // expect() tolerates a report.zip because other cases get as far as saving one. A
            // refusal over a bound must come before that, so its absence is checked here.
            EXPECT_FALSE(std::filesystem::exists(folder / "report.zip")) << c.label;
        }
    }
}

}  // namespace
}  // namespace korvelin::core
