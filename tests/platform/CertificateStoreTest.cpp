#include "platform/crypto/CertificateNames.h"
#include "platform/crypto/IntegerBlob.h"
#include "platform/crypto/OpenSslStoreApi.h"
#include "platform/crypto/PasswordPrompt.h"
#include "support/CertificateFactory.h"
#include "support/TestStoreHome.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

namespace korvelin::platform {
namespace {

using test::CertificateFactory;
using test::CertificateSpec;
using test::KeyFile;
using test::KeyKind;
using test::TestStoreHome;

std::vector<std::string> subjectsOf(StoreApi& api, CertificateStore& store)
{
    std::vector<std::string> subjects;
    CertificateHandle certificate;
    while ((certificate = api.enumCertificates(store, std::move(certificate))))
        subjects.push_back(api.nameToString(*certificate, NameField::subject, NameForm::x500, 1024).text);
    return subjects;
}

class CertificateStores : public testing::Test {
protected:
    void TearDown() override
    {
        EXPECT_EQ(OpenSslStoreApi::liveStores(), 0U);
        EXPECT_EQ(OpenSslStoreApi::liveCertificates(), 0U);
    }

    static const CertificateFactory& factory()
    {
        static const CertificateFactory instance;
        return instance;
    }
    test::IssuedCertificate issue(const std::string& commonName, std::vector<std::uint8_t> serial = {0x01})
    {
        CertificateSpec spec;
        spec.subject = {{"CN", commonName}};
        spec.serial = std::move(serial);
        return factory().issue(spec);
    }

    TestStoreHome home;
    OpenSslStoreApi api;
};

TEST_F(CertificateStores, SystemStoreEnumeratesItsFilesInNameOrderAndAMissingStoreIsEmpty)
{
    home.put("My", "b", issue("Second"));
    home.put("My", "a", issue("First"));
    home.put("My", "c", issue("Third"));
    home.putRaw("My", "junk.cer", "not a certificate");
    home.putRaw("My", "notes.txt", "ignored");

    StoreHandle my = api.openSystemStore("My");
    ASSERT_TRUE(my);
    EXPECT_EQ(subjectsOf(api, *my), (std::vector<std::string>{"CN=First", "CN=Second", "CN=Third"}));

    StoreHandle root = api.openSystemStore("Root");
    ASSERT_TRUE(root);
    EXPECT_TRUE(subjectsOf(api, *root).empty());
    EXPECT_FALSE(std::filesystem::exists(home.storeDirectory("Root")));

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
    EXPECT_TRUE(api.addStoreToCollection(*collection, *my));
    EXPECT_TRUE(api.addStoreToCollection(*collection, *empty));
    EXPECT_TRUE(api.addStoreToCollection(*collection, *ca));
    EXPECT_EQ(subjectsOf(api, *collection), (std::vector<std::string>{"CN=my-1", "CN=ca-1", "CN=ca-2"}));
    EXPECT_FALSE(api.addStoreToCollection(*my, *ca));
}

TEST_F(CertificateStores, ReadsSerialValidityAndSignatureAlgorithm)
{
    CertificateSpec spec;
    spec.subject = {{"CN", "fields"}};
    spec.serial = {0x00, 0x80, 0x01};
    spec.notBefore = "19991231235959Z";
    spec.notAfter = "20491231000000Z";
    home.put("My", "x", factory().issue(spec));
    spec.key = KeyKind::ecdsaP256;
    home.put("My", "y", factory().issue(spec));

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
