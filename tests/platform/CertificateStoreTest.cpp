// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/certificates/CertificateContext.h"
#include "platform/certificates/CertificateNames.h"
#include "platform/certificates/IntegerBlob.h"
#include "platform/stores/OpenSslStoreApi.h"
#include "platform/keys/PasswordPrompt.h"
#include "support/CertificateFactory.h"
#include "support/TestStoreHome.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "platform/system/SystemError.h"
#include "platform/system/Utf8.h"

#include <openssl/obj_mac.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace korvelin::platform {
namespace {

using test::CertificateFactory;
using test::CertificateDraft;
using test::KeyFile;
using test::KeyKind;
using test::TestStoreHome;

// Exercises the file-backed certificate stores from outside: certificates, key files and
// revocation lists are put in a test home directory or added through the store api, then read back
// through store handles and straight from disk. The fixture CertificateStores holds the home and
// the api and checks after a test that no store or certificate handle is left, so handles have to
// live in test bodies. NameTexts builds on it to print subjects as text, and AddingCertificates to
// inspect file names, modes and bytes. AnsweringPrompt stands in for the person who types a key's
// password.
std::vector<std::string> subjectsOf(StoreApi& api, CertificateStore& store)
{
    std::vector<std::string> subjects;
    CertificateHandle certificate;
    // The handle from the last round is moved back in to say where to go on, and an empty one
    // starts the walk. The loop ends on an empty handle, so nothing is left to release.
    while ((certificate = api.enumCertificates(store, std::move(certificate))))
        subjects.push_back(api.nameToString(*certificate, NameField::subject, NameForm::x500, 1024).text);
    return subjects;
}

class CertificateStores : public testing::Test {
protected:
    // Runs after the locals of the test body are gone but before the members of the fixture are
    // destroyed. A handle kept as a fixture member would therefore still be counted here and fail
    // the test.
    void TearDown() override
    {
        EXPECT_EQ(OpenSslStoreApi::liveStores(), 0U);
        EXPECT_EQ(OpenSslStoreApi::liveCertificates(), 0U);
    }

    // One factory is built on first use and shared by the tests of this process, so the
    // certificates and the revocation lists that ask it for its authority come from the same one.
    static const CertificateFactory& factory()
    {
        static const CertificateFactory instance;
        return instance;
    }
    // The serial is given with its most significant byte first. Certificates issued with the
    // default share serial 1 and differ by name and file; tests that want distinct serials pass
    // their own.
    test::IssuedCertificate issue(const std::string& commonName, std::vector<std::uint8_t> serial = {0x01})
    {
        CertificateDraft draft;
        draft.subject = {{"CN", commonName}};
        draft.serial = std::move(serial);
        return factory().issue(draft);
    }

    // Members are built in this order and destroyed in reverse, so the store home is there for the
    // whole life of the api.
    TestStoreHome home;
    OpenSslStoreApi api;
};

TEST_F(CertificateStores, SystemStoreEnumeratesItsFilesInNameOrderAndAMissingStoreIsEmpty)
{
    // The files are put in the order b, a, c while the subjects are numbered by file name, so the
    // expected list can only come from sorting by name, not from the order of creation.
    home.put("My", "b", issue("Second"));
    home.put("My", "a", issue("First"));
    home.put("My", "c", issue("Third"));
    // A .cer file that does not parse and a file with another extension both stay out of the list
    // without making the store fail.
    home.putRaw("My", "junk.cer", "not a certificate");
    home.putRaw("My", "notes.txt", "ignored");

    StoreHandle my = api.openSystemStore("My");
    ASSERT_TRUE(my);
    EXPECT_EQ(subjectsOf(api, *my), (std::vector<std::string>{"CN=First", "CN=Second", "CN=Third"}));

    // A store without a folder still opens and lists nothing, and looking at it must not create
    // the folder.
    StoreHandle root = api.openSystemStore("Root");
    ASSERT_TRUE(root);
    EXPECT_TRUE(subjectsOf(api, *root).empty());
    EXPECT_FALSE(std::filesystem::exists(home.storeDirectory("Root")));

    // A store name becomes part of a path, so one that climbs out of the home is refused with no
    // handle, and so is an empty one.
    EXPECT_FALSE(api.openSystemStore("../My"));
    EXPECT_FALSE(api.openSystemStore(""));
}

TEST_F(CertificateStores, CollectionEnumeratesSiblingBySiblingInTheOrderAdded)
{
    home.put("CA", "1", issue("ca-1"));
    home.put("CA", "2", issue("ca-2"));
    home.put("My", "1", issue("my-1"));
    StoreHandle collection = api.openCollection();
    StoreHandle ca = api.openSystemStore("CA");
    StoreHandle empty = api.openSystemStore("Trust");
    StoreHandle my = api.openSystemStore("My");
    ASSERT_TRUE(collection && ca && empty && my);
    // The stores were opened with CA first but are added with My first, which tells the order of
    // adding from the order of opening. The empty store stands in the middle so that the walk has
    // to step across it instead of ending there.
    EXPECT_TRUE(api.addStoreToCollection(*collection, *my));
    EXPECT_TRUE(api.addStoreToCollection(*collection, *empty));
    EXPECT_TRUE(api.addStoreToCollection(*collection, *ca));
    EXPECT_EQ(subjectsOf(api, *collection), (std::vector<std::string>{"CN=my-1", "CN=ca-1", "CN=ca-2"}));
    // Only a collection takes siblings; a system store refuses one.
    EXPECT_FALSE(api.addStoreToCollection(*my, *ca));
}

TEST_F(CertificateStores, ReadsSerialValidityAndSignatureAlgorithm)
{
    CertificateDraft draft;
    draft.subject = {{"CN", "fields"}};
    // The bytes 00 80 01 are 32769; the leading zero keeps the number positive, since 80 on top
    // would set the sign bit. The api gives the least significant byte first, so the test expects
    // 01 80 00 with the zero kept.
    draft.serial = {0x00, 0x80, 0x01};
    // Certificates write years up to 2049 with two digits, where 50 to 99 mean 19xx and 00 to 49
    // mean 20xx. 1999 and 2049 fall on either side of that cut.
    draft.notBefore = "19991231235959Z";
    draft.notAfter = "20491231000000Z";
    home.put("My", "x", factory().issue(draft));
    // Only the key kind changes between the two files, so the different signature algorithm
    // expected of the second one comes from it alone.
    draft.key = KeyKind::ecdsaP256;
    home.put("My", "y", factory().issue(draft));

    StoreHandle my = api.openSystemStore("My");
    CertificateHandle gost = api.enumCertificates(*my, {});
    ASSERT_TRUE(gost);
    EXPECT_EQ(gost->serialNumber(), (IntegerBlob{0x01, 0x80, 0x00}));
    EXPECT_EQ(gost->notBefore(), (SystemTime{1999, 12, 31, 23, 59, 59}));
    EXPECT_EQ(gost->notAfter(), (SystemTime{2049, 12, 31, 0, 0, 0}));
    EXPECT_EQ(gost->signatureAlgorithm(), "1.2.643.2.2.3");
    CertificateHandle other = api.enumCertificates(*my, std::move(gost));
    ASSERT_TRUE(other);
    EXPECT_EQ(other->signatureAlgorithm(), "1.2.840.10045.4.3.2");
    EXPECT_FALSE(api.enumCertificates(*my, std::move(other)));
}

}  // namespace
}  // namespace korvelin::platform

namespace korvelin::platform {
namespace {

using test::DistinguishedName;

class NameTexts : public CertificateStores {
protected:
    NameString subjectText(const DistinguishedName& subject, NameForm form, std::size_t buffer = 1024)
    {
        CertificateDraft draft;
        draft.subject = subject;
        // The name returned by OpenSSL belongs to the certificate, so the issued certificate is
        // held in a local until the text has been made.
        const auto issued = factory().issue(draft);
        return nameToString(X509_get_subject_name(issued.certificate.get()), form, buffer);
    }
};

TEST_F(NameTexts, KeysSeparatorsQuotingAndEncodedOrder)
{
    // Attributes are printed in their encoded order. A comma, semicolon, equals sign, quote or
    // leading space puts the value in quotes, and a quote inside is doubled: say "hi" becomes "say
    // ""hi""". A type without a short label gets the prefix OID. in the x500 form and its bare
    // number in the oid form. An attribute marked true belongs to the same group as the one before
    // it and is joined with a plus sign.
    const struct {
        DistinguishedName subject;
        std::string x500;
        std::string oid;
    } cases[] = {
        {{{"C", "RU"}, {"O", "Фирма"}, {"CN", "Иванов"}}, "C=RU, O=Фирма, CN=Иванов",
         "2.5.4.6=RU, 2.5.4.10=Фирма, 2.5.4.3=Иванов"},
        {{{"CN", "a, b"}, {"OU", "say \"hi\""}, {"O", " lead"}}, "CN=\"a, b\", OU=\"say \"\"hi\"\"\", O=\" lead\"",
         "2.5.4.3=\"a, b\", 2.5.4.11=\"say \"\"hi\"\"\", 2.5.4.10=\" lead\""},
        {{{"1.2.643.3.141.1.1", "12345"}, {"1.2.643.3.141.1.2", "x"}, {"emailAddress", "a@b.ru"}},
         "OID.1.2.643.3.141.1.1=12345, OID.1.2.643.3.141.1.2=x, E=a@b.ru",
         "1.2.643.3.141.1.1=12345, 1.2.643.3.141.1.2=x, 1.2.840.113549.1.9.1=a@b.ru"},
        {{{"OU", "one"}, {"OU", "two", true}, {"CN", "n"}}, "OU=one + OU=two, CN=n",
         "2.5.4.11=one + 2.5.4.11=two, 2.5.4.3=n"},
        {{{"ST", "Москва"}, {"L", "x=y"}, {"street", "a;b"}, {"title", "t"}, {"GN", "g"}, {"SN", "s"}},
         "S=Москва, L=\"x=y\", STREET=\"a;b\", T=t, G=g, SN=s",
         "2.5.4.8=Москва, 2.5.4.7=\"x=y\", 2.5.4.9=\"a;b\", 2.5.4.12=t, 2.5.4.42=g, 2.5.4.4=s"},
    };
    for (const auto& c : cases) {
        const NameString x500 = subjectText(c.subject, NameForm::x500);
        EXPECT_EQ(x500.text, c.x500);
        // The count is in characters, not bytes, and one higher than the text, as if for a closing
        // null. The first row has 24 characters, so 25 is expected, although its Cyrillic letters
        // make it 35 bytes long.
        EXPECT_EQ(x500.count, utf8::characterCount(c.x500) + 1);
        EXPECT_EQ(subjectText(c.subject, NameForm::oid).text, c.oid);
    }
}

TEST_F(NameTexts, LongNamesAreCutAt1023CharactersNeverInsideOne)
{
    const std::string latin(2000, 'x');
    std::string value;
    for (int i = 0; i < 600; ++i)
        value += "Ж";
    // The full text would be 3 characters of key, 600 letters, 4 characters of separator and key,
    // then 500 x, 1107 in all. Cut at 1023 it keeps 416 of the x, hence the ending. The 600
    // letters alone take 1200 bytes, so a limit counted in bytes would never reach the second
    // attribute.
    const NameString name = subjectText({{"CN", value}, {"O", latin.substr(0, 500)}}, NameForm::x500);
    EXPECT_EQ(name.count, 1024U);
    EXPECT_EQ(utf8::characterCount(name.text), 1023U);
    EXPECT_EQ(name.text.substr(0, 5), "CN=Ж");
    EXPECT_EQ(name.text.substr(name.text.size() - 2), "xx");

    // A buffer of 5 leaves room for 4 characters: the three of the key and the one Cyrillic
    // letter, which is kept whole though it takes two bytes.
    const NameString small = subjectText({{"CN", "Ж" + std::string("abc")}}, NameForm::x500, 5);
    EXPECT_EQ(small.text, "CN=Ж");
    EXPECT_EQ(small.count, 5U);
    // An empty subject still counts 1, so a count of 1 means no text and not a failure to count.
    EXPECT_EQ(subjectText({}, NameForm::x500).count, 1U);
}

TEST(IntegerBlobs, CompareAsSignedIntegers)
{
    // The blobs are two's complement with the least significant byte first, so the last byte
    // carries the sign. A final 00 or FF may be dropped only if the byte below it keeps the same
    // sign: 7F FF is −129, and without its FF it would be 127. An empty blob equals zero.
    const struct {
        IntegerBlob first;
        IntegerBlob second;
        bool equal;
    } cases[] = {
        {{0x01}, {0x01, 0x00, 0x00}, true},   // leading zeros of a positive number
        {{0x80, 0x00}, {0x80, 0x00, 0x00}, true},
        {{0x80, 0x00}, {0x80}, false},        // 128 against −128
        {{0x80}, {0x80, 0xFF, 0xFF}, true},   // leading 0xFF of a negative number
        {{0x7F, 0xFF}, {0x7F}, false},
        {{0x00}, {}, true},
        {{0x01, 0x02}, {0x02, 0x01}, false},
    };
    for (const auto& c : cases) {
        // Both orders are compared because the padding may be on either side.
        EXPECT_EQ(compareIntegerBlobs(c.first, c.second), c.equal);
        EXPECT_EQ(compareIntegerBlobs(c.second, c.first), c.equal);
    }
}

// Gives its answers in turn (the last one again once they run out; nothing is declining), allows
// `attempts` of them for one key, and records what it was asked.
class AnsweringPrompt final : public PasswordPrompt {
public:
    // The list must hold at least one answer, since the index is clamped to its size minus one.
    // With the default of one attempt a wrong password fails at once.
    explicit AnsweringPrompt(std::vector<std::optional<std::string>> answers, int attempts = 1)
        : answers_(std::move(answers)), attempts_(attempts)
    {
    }
    std::optional<SecretText> askPassword(const KeyOwner& keyOwner, int attempt) override
    {
        owner = keyOwner;
        attemptsAsked.push_back(attempt);
        // The question is counted before the answer is looked at, so a declined one counts too.
        // With two answers the third question has index 2, is clamped to 1 and gets the second
        // answer again.
        const auto& answer = answers_[std::min(static_cast<std::size_t>(asked++), answers_.size() - 1)];
        if (!answer)
            return std::nullopt;
        return SecretText(*answer);
    }
    int attempts() const override { return attempts_; }

    int asked = 0;
    std::vector<int> attemptsAsked;
    KeyOwner owner;

private:
    std::vector<std::optional<std::string>> answers_;
    int attempts_;
};

// Reads in binary so that DER comes back byte for byte. A file that cannot be opened gives an
// empty string, which then fails the comparison with the expected bytes.
std::string fileText(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::uint8_t> bytesOf(const std::string& text)
{
    return {text.begin(), text.end()};
}

class AddingCertificates : public CertificateStores {
protected:
    // The certificate as a context of no store, as an import hands it over.
    static std::unique_ptr<CertificateContext> contextOf(const test::IssuedCertificate& issued)
    {
        return std::make_unique<CertificateContext>(
            std::make_shared<StoredCertificate>(StoredCertificate{shareX509(issued.certificate.get()), {}}), 0);
    }
    std::vector<std::filesystem::path> storeFiles(std::string_view name)
    {
        std::vector<std::filesystem::path> files;
        // With the error code a missing folder gives an empty list instead of an exception. Folder
        // order is unspecified, hence the sort; the result holds bare file names, which callers
        // join to the store's folder.
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(home.storeDirectory(name), ec))
            files.push_back(entry.path().filename());
        std::sort(files.begin(), files.end());
        return files;
    }
    static mode_t modeOf(const std::filesystem::path& file)
    {
        // The structure starts zeroed, so a failed stat is reported and gives mode 0 instead of
        // garbage. The mask drops the file type bits and leaves the permissions.
        struct stat info {};
        EXPECT_EQ(stat(file.c_str(), &info), 0) << file;
        return info.st_mode & 0777;
    }
};

TEST_F(AddingCertificates, WritesTheCertificateAsDerAndItsKeyFileAsGivenForTheOwnerAlone)
{
    const auto issued = issue("Владелец");
    const auto protectedKey = bytesOf(issued.pkcs8Pem("пароль"));
    AnsweringPrompt prompt({"пароль"});
    api.setPasswordPrompt(&prompt);
    {
        StoreHandle my = api.openSystemStore("My");
        EXPECT_EQ(api.addCertificateContext(*my, *contextOf(issued), protectedKey), CertificateAddition::added);
        EXPECT_EQ(subjectsOf(api, *my), (std::vector<std::string>{"CN=Владелец"}));
        // Adding the certificate again without a key is no change and does not disturb the key
        // already stored; the file checks below still find it.
        EXPECT_EQ(api.addCertificateContext(*my, *contextOf(issued), std::nullopt),
                  CertificateAddition::alreadyPresent);
    }
    // The store keeps the key as it came; nothing opens it until it is used.
    EXPECT_EQ(prompt.asked, 0);
    const auto files = storeFiles("My");
    ASSERT_EQ(files.size(), 2U);
    EXPECT_EQ(files[0].extension(), ".cer");
    EXPECT_EQ(files[1].extension(), ".key");
    // The shared stem is what ties a key file to its certificate.
    EXPECT_EQ(files[0].stem(), files[1].stem());
    const auto directory = home.storeDirectory("My");
    EXPECT_EQ(modeOf(directory / files[0]), 0644U);
    EXPECT_EQ(modeOf(directory / files[1]), 0600U);
    const auto der = issued.der();
    EXPECT_EQ(fileText(directory / files[0]), std::string(der.begin(), der.end()));
    EXPECT_EQ(bytesOf(fileText(directory / files[1])), protectedKey);

    // The first handle was closed with its block, so this one has to find the certificate and its
    // key from the files alone.
    StoreHandle my = api.openSystemStore("My");
    CertificateHandle certificate = api.enumCertificates(*my, {});
    ASSERT_TRUE(certificate);
    EXPECT_TRUE(api.hasPrivateKey(*certificate));
    EvpPkeyPtr key = api.acquirePrivateKey(*certificate);
    ASSERT_TRUE(key);
    EXPECT_EQ(EVP_PKEY_eq(key.get(), issued.key.get()), 1);
    EXPECT_EQ(EVP_PKEY_get_base_id(key.get()), NID_id_GostR3410_2001);
    EXPECT_EQ(prompt.asked, 1);
    EXPECT_EQ(prompt.owner.subject, "CN=Владелец");
    // From here there is no prompt at all, so the plain key below can only open if none is needed.
    api.setPasswordPrompt(nullptr);

    // A plain DER key needs no password.
    const auto other = issue("Plain", {0x02});
    EXPECT_EQ(api.addCertificateContext(*my, *contextOf(other), other.pkcs8Der()), CertificateAddition::added);
    // Enumeration takes over the handle it is given. A duplicate is handed in because the original
    // is still needed for the address book below.
    CertificateHandle plain = api.enumCertificates(*my, api.duplicateCertificate(*certificate));
    ASSERT_TRUE(plain);
    EXPECT_EQ(api.nameToString(*plain, NameField::subject, NameForm::x500, 1024).text, "CN=Plain");
    EXPECT_TRUE(api.acquirePrivateKey(*plain));

    // A context of another store is added as well; its key stays behind.
    StoreHandle addressBook = api.openSystemStore("AddressBook");
    EXPECT_EQ(api.addCertificateContext(*addressBook, *certificate, std::nullopt), CertificateAddition::added);
    // The file has the same name as in My, so the name depends on the certificate and not on the
    // store. No .key file appears beside it.
    EXPECT_EQ(storeFiles("AddressBook"), (std::vector<std::filesystem::path>{files[0]}));
}

TEST_F(AddingCertificates, AKeyBesideACertificateAlreadyThereIsAddedAndADifferentOneIsNot)
{
    const auto issued = issue("Owner");
    const auto context = contextOf(issued);
    const auto plainPem = bytesOf(issued.pkcs8Pem());
    StoreHandle my = api.openSystemStore("My");
    EXPECT_EQ(api.addCertificateContext(*my, *context, std::nullopt), CertificateAddition::added);
    CertificateHandle stored = api.enumCertificates(*my, {});
    ASSERT_TRUE(stored);
    EXPECT_FALSE(api.hasPrivateKey(*stored));

    EXPECT_EQ(api.addCertificateContext(*my, *context, plainPem), CertificateAddition::keyAdded);
    // The handle was taken before the key was added, yet it sees the key without a new
    // enumeration.
    EXPECT_TRUE(api.hasPrivateKey(*stored));
    EvpPkeyPtr key = api.acquirePrivateKey(*stored);
    ASSERT_TRUE(key);
    EXPECT_EQ(EVP_PKEY_eq(key.get(), issued.key.get()), 1);
    EXPECT_EQ(api.addCertificateContext(*my, *context, plainPem), CertificateAddition::alreadyPresent);

    // The same key in another form is another key file: the one kept stays.
    EXPECT_EQ(api.addCertificateContext(*my, *context, issued.pkcs8Der()), CertificateAddition::otherKeyPresent);
    EXPECT_EQ(bytesOf(fileText(stored->keyFile())), plainPem);
    EXPECT_EQ(storeFiles("My").size(), 2U);
    EXPECT_EQ(subjectsOf(api, *my), (std::vector<std::string>{"CN=Owner"}));
}

TEST_F(AddingCertificates, AStoreThatMayNotOrCannotBeWrittenTakesNothingAndKeepsNothing)
{
    const auto issued = issue("Owner");
    const auto context = contextOf(issued);
    const auto key = bytesOf(issued.pkcs8Pem());

    StoreHandle collection = api.openCollection();
    EXPECT_EQ(api.addCertificateContext(*collection, *context, key), CertificateAddition::writeFailed);
    EXPECT_EQ(lastError(), error::invalidParameter);

    // A store folder others may write to is neither read nor written.
    std::filesystem::create_directories(home.storeDirectory("CA"));
    // The mode is set explicitly because the umask would take write permission from a folder that
    // has just been created. The store still opens; the refusal comes with the write.
    std::filesystem::permissions(home.storeDirectory("CA"), std::filesystem::perms(0777));
    StoreHandle ca = api.openSystemStore("CA");
    ASSERT_TRUE(ca);
    EXPECT_EQ(api.addCertificateContext(*ca, *context, key), CertificateAddition::writeFailed);
    EXPECT_EQ(lastError(), error::accessDenied);
    EXPECT_TRUE(storeFiles("CA").empty());

    // Where the key file would go a folder stands: the rename fails, and the key and certificate
    // written under temporary names go again.
    StoreHandle root = api.openSystemStore("Root");
    // Root serves only to learn which file name this certificate gets, since the name is the same
    // in any store. With .key as its extension it gives the place to block in My.
    ASSERT_EQ(api.addCertificateContext(*root, *context, std::nullopt), CertificateAddition::added);
    const std::filesystem::path keyPlace
        = home.storeDirectory("My") / storeFiles("Root").front().replace_extension(".key");
    std::filesystem::create_directories(keyPlace);
    StoreHandle my = api.openSystemStore("My");
    EXPECT_EQ(api.addCertificateContext(*my, *context, key), CertificateAddition::writeFailed);
    EXPECT_EQ(storeFiles("My"), (std::vector<std::filesystem::path>{keyPlace.filename()}));
    EXPECT_TRUE(subjectsOf(api, *my).empty());
}

TEST_F(AddingCertificates, DeletingRemovesCertificateAndKeyFromDiskAndEnumeration)
{
    home.put("My", "a", issue("keep"));
    home.put("My", "b", issue("drop", {0x02}), KeyFile::plain);
    StoreHandle my = api.openSystemStore("My");
    CertificateHandle first = api.enumCertificates(*my, {});
    CertificateHandle second = api.enumCertificates(*my, std::move(first));
    ASSERT_TRUE(second);
    // Deletion takes over the handle, so the certificate cannot be used afterwards. The store that
    // is already open must show the change as well as the disk.
    EXPECT_TRUE(api.deleteCertificate(std::move(second)));
    EXPECT_EQ(storeFiles("My"), (std::vector<std::filesystem::path>{"a.cer"}));
    EXPECT_EQ(subjectsOf(api, *my), (std::vector<std::string>{"CN=keep"}));
}

TEST_F(AddingCertificates, PrivateKeyFailuresSetTheLastError)
{
    home.put("My", "a", issue("no key"));
    home.put("My", "b", issue("protected", {0x02}), KeyFile::protectedByPassword, "right");
    StoreHandle my = api.openSystemStore("My");
    CertificateHandle withoutKey = api.enumCertificates(*my, {});
    EXPECT_FALSE(api.hasPrivateKey(*withoutKey));
    EXPECT_FALSE(api.acquirePrivateKey(*withoutKey));
    EXPECT_EQ(lastError(), error::noKeyProperty);

    CertificateHandle protectedKey = api.enumCertificates(*my, std::move(withoutKey));
    // Declining and a wrong password are told apart by the last error, so a caller can stay quiet
    // on a cancel. These prompts allow one attempt, and each is replaced before the next key is
    // asked for.
    AnsweringPrompt declining({std::nullopt});
    api.setPasswordPrompt(&declining);
    EXPECT_FALSE(api.acquirePrivateKey(*protectedKey));
    EXPECT_EQ(lastError(), error::cancelled);
    AnsweringPrompt wrong({"wrong"});
    api.setPasswordPrompt(&wrong);
    EXPECT_FALSE(api.acquirePrivateKey(*protectedKey));
    EXPECT_EQ(lastError(), error::wrongPassword);
    AnsweringPrompt right({"right"});
    api.setPasswordPrompt(&right);
    EXPECT_TRUE(api.acquirePrivateKey(*protectedKey));
    api.setPasswordPrompt(nullptr);
}

// A prompt for a person allows several passwords for a key: each wrong one is asked for again, the
// key stays locked when the last one allowed is wrong, and declining on the way cancels. The prompt
// is told whose key it is.
TEST_F(AddingCertificates, AWrongPasswordIsAskedForAgainAsOftenAsThePromptAllows)
{
    home.put("My", "a", issue("Владелец", {0x0A, 0x11}), KeyFile::protectedByPassword, "right");
    StoreHandle my = api.openSystemStore("My");
    CertificateHandle certificate = api.enumCertificates(*my, {});
    // The row with three wrong passwords has the right one in fourth place, so it would open the
    // key if the limit of three were passed by one. The rows share one certificate, and the later
    // ones expect to be asked again after the first has opened the key, so an opened key must not
    // be remembered.
    const struct {
        const char* label;
        std::vector<std::optional<std::string>> answers;
        ErrorCode failure;  // success: the key is opened
        std::vector<int> attempts;
    } cases[] = {
        {"right at the third", {"a", "b", "right"}, error::success, {1, 2, 3}},
        {"three wrong", {"a", "b", "c", "right"}, error::wrongPassword, {1, 2, 3}},
        {"declined at the second", {"a", std::nullopt}, error::cancelled, {1, 2}},
    };
    for (const auto& c : cases) {
        AnsweringPrompt prompt(c.answers, 3);
        api.setPasswordPrompt(&prompt);
        const EvpPkeyPtr key = api.acquirePrivateKey(*certificate);
        EXPECT_EQ(static_cast<bool>(key), c.failure == error::success) << c.label;
        // The last error is only looked at after a failure; success in the table just marks the
        // row whose key opens.
        if (!key) {
            EXPECT_EQ(lastError(), c.failure) << c.label;
        }
        EXPECT_EQ(prompt.attemptsAsked, c.attempts) << c.label;
        EXPECT_EQ(prompt.owner.subject, "CN=Владелец") << c.label;
        // The certificate was issued with serial 0A 11, and the prompt gets it with the least
        // significant byte first.
        EXPECT_EQ(prompt.owner.serial, (IntegerBlob{0x11, 0x0A})) << c.label;
    }
    // The last prompt ended with the loop, so its pointer is cleared before anything else can ask
    // for a key.
    api.setPasswordPrompt(nullptr);
}

std::vector<std::uint8_t> crlDer(const StoredCrl& crl)
{
    return derOf(crl.crl.get(), i2d_X509_CRL);
}

// A revocation list is kept as its DER beside the certificates, readable by all, under the digest
// of its bytes: the same list again is already there, another one of the same issuer is a file of
// its own, and a deleted one goes from disk.
TEST_F(AddingCertificates, RevocationListsAreAddedOnceListedAndDeleted)
{
    const auto first = CertificateFactory::issueCrl(CrlDraft{}, factory().authority());
    CrlDraft later;
    later.thisUpdate = "20250101000000Z";
    later.revoked = {{{0x05}, "20250101000000Z", 1}};
    const auto second = CertificateFactory::issueCrl(later, factory().authority());
    // A valid list with one byte too many: it must be refused although its beginning parses, so
    // the input has to be used up completely.
    auto trailing = first;
    trailing.push_back(0x00);
    {
        StoreHandle ca = api.openSystemStore("CA");
        EXPECT_EQ(api.addEncodedCrl(*ca, first), CrlAddition::added);
        EXPECT_EQ(api.addEncodedCrl(*ca, first), CrlAddition::alreadyPresent);
        EXPECT_EQ(api.addEncodedCrl(*ca, second), CrlAddition::added);
        for (const auto& notACrl : {issue("Not a list").der(), trailing, std::vector<std::uint8_t>{}}) {
            EXPECT_EQ(api.addEncodedCrl(*ca, notACrl), CrlAddition::notACrl);
            EXPECT_EQ(lastError(), error::badEncode);
        }
        // Lists share the folder with certificates but do not show up when certificates are
        // enumerated.
        EXPECT_TRUE(subjectsOf(api, *ca).empty());
    }
    const auto files = storeFiles("CA");
    ASSERT_EQ(files.size(), 2U);
    for (const auto& file : files) {
        EXPECT_EQ(file.extension(), ".crl");
        EXPECT_EQ(modeOf(home.storeDirectory("CA") / file), 0644U);
    }

    StoreHandle ca = api.openSystemStore("CA");
    const std::vector<StoredCrl> listed = api.enumCrls(*ca);
    ASSERT_EQ(listed.size(), 2U);
    std::vector<std::vector<std::uint8_t>> ders{crlDer(listed[0]), crlDer(listed[1])};
    // The file names come from a digest, so the order of listing cannot be foretold; both sides
    // are sorted before they are compared.
    std::sort(ders.begin(), ders.end());
    std::vector<std::vector<std::uint8_t>> expected{first, second};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ders, expected);
    EXPECT_EQ(bytesOf(fileText(listed[0].file)), crlDer(listed[0]));

    // A collection lists its siblings' lists; a store without any lists none.
    StoreHandle root = api.openSystemStore("Root");
    StoreHandle collection = api.openCollection();
    ASSERT_TRUE(api.addStoreToCollection(*collection, *root));
    ASSERT_TRUE(api.addStoreToCollection(*collection, *ca));
    EXPECT_TRUE(api.enumCrls(*root).empty());
    EXPECT_EQ(api.enumCrls(*collection).size(), 2U);

    EXPECT_TRUE(api.deleteCrl(listed[0]));
    // Deleting a list whose file is already gone succeeds too, so a repeated call does no harm.
    EXPECT_TRUE(api.deleteCrl(listed[0]));
    EXPECT_EQ(storeFiles("CA"), (std::vector<std::filesystem::path>{listed[1].file.filename()}));
    // The collection was opened before the deletion and still lists one fewer, so lists are looked
    // up at the time of the call and not kept from the opening.
    ASSERT_EQ(api.enumCrls(*collection).size(), 1U);
    EXPECT_EQ(crlDer(api.enumCrls(*ca).front()), crlDer(listed[1]));
}

// Lists are read and written with the care certificates get: a store folder others may write to
// takes none, a list file others may write to is passed over and told of, and a collection takes
// none.
TEST_F(AddingCertificates, RevocationListsOthersMayChangeAreNeitherReadNorWritten)
{
    const auto crl = CertificateFactory::issueCrl(CrlDraft{}, factory().authority());
    StoreHandle collection = api.openCollection();
    EXPECT_EQ(api.addEncodedCrl(*collection, crl), CrlAddition::writeFailed);
    EXPECT_EQ(lastError(), error::invalidParameter);

    std::filesystem::create_directories(home.storeDirectory("CA"));
    std::filesystem::permissions(home.storeDirectory("CA"), std::filesystem::perms(0777));
    StoreHandle ca = api.openSystemStore("CA");
    ASSERT_TRUE(ca);
    EXPECT_EQ(api.addEncodedCrl(*ca, crl), CrlAddition::writeFailed);
    EXPECT_EQ(lastError(), error::accessDenied);
    EXPECT_TRUE(storeFiles("CA").empty());

    StoreHandle my = api.openSystemStore("My");
    ASSERT_EQ(api.addEncodedCrl(*my, crl), CrlAddition::added);
    // The list is seen once while its mode is in order, so its absence below is due to the changed
    // mode alone.
    ASSERT_EQ(api.enumCrls(*my).size(), 1U);
    const std::filesystem::path file = home.storeDirectory("My") / storeFiles("My").front();
    std::filesystem::permissions(file, std::filesystem::perms(0666));
    std::vector<std::filesystem::path> told;
    api.setUnsafePathSink([&](const UnsafeStorePath& unsafe) { told.push_back(unsafe.path); });
    EXPECT_TRUE(api.enumCrls(*my).empty());
    EXPECT_EQ(told, (std::vector<std::filesystem::path>{file}));
    // The sink refers to a local vector, while the api lives on until the fixture is destroyed, so
    // the sink is removed before the vector goes.
    api.setUnsafePathSink({});
}

}  // namespace
}  // namespace korvelin::platform
