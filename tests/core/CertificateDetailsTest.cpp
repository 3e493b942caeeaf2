// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/certificates/CertificateDetails.h"

#include "core/certificates/StoreNames.h"
#include "platform/stores/OpenSslStoreApi.h"
#include "support/CertificateFactory.h"
#include "support/ProcessRunner.h"
#include "support/TestStoreHome.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace korvelin::core {
namespace {

using platform::SystemTime;
using test::CertificateDraft;

// Runs the text and validity helpers on literal values, so no store or certificate is involved.
// Each table row is one input with its exact expected result.
TEST(CertificateDetailsTexts, ValidityAlgorithmsKeyUsageAndThumbprints)
{
    const SystemTime from{2010, 3, 5, 7, 8, 9};
    const SystemTime to{2035, 1, 1, 0, 0, 0};
    // Both ends of the period count as valid: 07:08:09 on the first day is valid and one second
    // earlier is not, while 00:00:00 on 01.01.2035 is valid and one second later is expired. The
    // last row has a later month, day and time than the start but an earlier year, so the year has
    // to be compared first.
    const struct {
        SystemTime now;
        Validity validity;
    } moments[] = {
        {{2010, 3, 5, 7, 8, 8}, Validity::notYetValid}, {{2010, 3, 5, 7, 8, 9}, Validity::valid},
        {{2020, 12, 31, 23, 59, 59}, Validity::valid},  {{2035, 1, 1, 0, 0, 0}, Validity::valid},
        {{2035, 1, 1, 0, 0, 1}, Validity::expired},     {{2009, 12, 31, 23, 59, 59}, Validity::notYetValid},
    };
    for (const auto& moment : moments)
        EXPECT_EQ(ValidityAt(from, to, moment.now), moment.validity) << moment.now.year << "-" << moment.now.second;
    // One missing bound is enough for unknown, although 2020 lies on the right side of the bound
    // that is given.
    EXPECT_EQ(ValidityAt(std::nullopt, to, {2020, 1, 1}), Validity::unknown);
    EXPECT_EQ(ValidityAt(from, std::nullopt, {2020, 1, 1}), Validity::unknown);

    // A known identifier gets its name with the number in brackets. An unknown one is returned as
    // it came, and an empty one stays empty.
    EXPECT_EQ(AlgorithmText("1.2.643.2.2.3"), "ГОСТ Р 34.11/34.10-2001 (1.2.643.2.2.3)");
    EXPECT_EQ(AlgorithmText("1.2.3.4"), "1.2.3.4");
    EXPECT_EQ(AlgorithmText(""), "");

    // 0xA0 is 0x80 (digital signature) plus 0x20 (key encipherment). In a two-byte value the low
    // byte holds the first eight usages and is printed first, so 0x8008 gives 0x08 (key
    // agreement), then 0x80 (decipher only), and ends in "(08 80)".
    EXPECT_EQ(KeyUsageText(0xA0), "Цифровая подпись, Шифрование ключей (a0)");
    EXPECT_EQ(KeyUsageText(0x06), "Подписывание сертификатов, Подписывание списка отзыва (CRL) (06)");
    EXPECT_EQ(KeyUsageText(0x8008), "Согласование ключей, Только расшифрование (08 80)");
    // A usage with no bits set still prints its byte. This differs from a certificate without the
    // extension, whose usage text is empty.
    EXPECT_EQ(KeyUsageText(0), "(00)");

    // A comma separates attributes only outside quotes, and a doubled quote inside a quoted value
    // does not end it. The pieces keep their quotes, and attributes joined by "+" stay together as
    // one piece.
    const struct {
        std::string_view name;
        std::vector<std::string> attributes;
    } names[] = {
        {"CN=a, O=b", {"CN=a", "O=b"}},
        {"O=\"Рога, копыта\", CN=\"say \"\"hi\"\", now\", C=RU", {"O=\"Рога, копыта\"", "CN=\"say \"\"hi\"\", now\"", "C=RU"}},
        {"OU=x + OU=y, CN=z", {"OU=x + OU=y", "CN=z"}},
        {"", {}},
    };
    for (const auto& name : names)
        EXPECT_EQ(NameAttributes(name.name), name.attributes) << name.name;

    // The bytes cover zero padding (0x0F gives "0F") and upper case. Spaces stand between bytes
    // only, so n bytes give 3n - 1 characters, and no bytes give an empty text.
    const std::uint8_t digest[] = {0x00, 0x0F, 0xA0, 0xFF};
    EXPECT_EQ(ThumbprintText(digest), "00 0F A0 FF");
    EXPECT_EQ(ThumbprintText({}), "");
}

class CertificateDetailsOfStore : public testing::Test {
protected:
    // GoogleTest calls this after the test body has released its local handles but before home and
    // api are destroyed, so a count above zero here means a handle was leaked.
    void TearDown() override
    {
        EXPECT_EQ(platform::OpenSslStoreApi::liveStores(), 0U);
        EXPECT_EQ(platform::OpenSslStoreApi::liveCertificates(), 0U);
    }

    static const test::CertificateFactory& factory()
    {
        // Built on the first call and then shared by the tests of this fixture in the process.
        static const test::CertificateFactory instance;
        return instance;
    }

    // The details of the only certificate of the store "My".
    CertificateDetails describeOnly(const SystemTime& now)
    {
        // The store is opened anew on each call, so a test may describe the certificate at several
        // moments or change the store in between. The store handle is declared first and is
        // therefore released after the certificate.
        platform::StoreHandle store = api.openSystemStore("My");
        platform::CertificateHandle certificate = api.enumCertificates(*store, {});
        EXPECT_TRUE(certificate);
        // An ASSERT macro cannot be used in a function that returns a value, so a missing
        // certificate is recorded as a failure above and empty details are returned instead of
        // dereferencing a null handle.
        if (!certificate)
            return {};
        return DescribeCertificate(api, *certificate, now);
    }

    // The openssl command's fingerprint of a certificate file, as "AB CD ...".
    static std::string opensslFingerprint(const std::filesystem::path& file, const std::string& digest)
    {
        const test::ProcessResult result = test::runProcess(
            OPENSSL_PROGRAM, {"x509", "-inform", "DER", "-in", file.string(), "-noout", "-fingerprint", "-" + digest});
        EXPECT_EQ(result.exitCode, 0) << result.err;
        // The command prints a label, "=" and the digest. Without a "=", find gives npos, npos + 1
        // wraps to 0 and the whole output is kept, which then shows up in the failed comparison.
        std::string value = result.out.substr(result.out.find('=') + 1);
        value.erase(std::remove(value.begin(), value.end(), '\n'), value.end());
        // Together with the removed line end this turns "AB:CD" into "AB CD", the form
        // ThumbprintText gives.
        std::replace(value.begin(), value.end(), ':', ' ');
        return value;
    }

    // Declared before api, so it is set up first and torn down last. The api is given no path, so
    // this order is what a change must keep.
    test::TestStoreHome home;
    platform::OpenSslStoreApi api;
};

TEST_F(CertificateDetailsOfStore, AGostCertificateWithItsKeyAndUsage)
{
    CertificateDraft draft;
    // The organisation contains quotes to exercise escaping, and the last two attributes have no
    // short name, so they must appear by number.
    draft.subject = {{"C", "RU"}, {"O", "ООО \"Ромашка\""}, {"CN", "Петров Пётр"},
                     {"1.2.643.3.141.1.1", "770012"}, {"1.2.643.3.141.1.2", "5"}};
    draft.serial = {0x0A, 0x0B};
    draft.keyUsage = "critical,digitalSignature,keyEncipherment";
    const auto file = home.put("My", "p", factory().issue(draft), test::KeyFile::plain);

    const CertificateDetails details = describeOnly({2020, 6, 1, 12, 0, 0});
    EXPECT_EQ(details.subjectName, "Петров Пётр");
    EXPECT_EQ(details.issuerName, "Тестовый УЦ");
    // A value with quotes is quoted as a whole and its inner quotes are doubled. An attribute
    // without a short name gets the prefix "OID." here but stands bare in subjectOid below.
    EXPECT_EQ(details.subjectX500, "C=RU, O=\"ООО \"\"Ромашка\"\"\", CN=Петров Пётр, OID.1.2.643.3.141.1.1=770012, "
                                   "OID.1.2.643.3.141.1.2=5");
    EXPECT_EQ(details.subjectOid, "2.5.4.6=RU, 2.5.4.10=\"ООО \"\"Ромашка\"\"\", 2.5.4.3=Петров Пётр, "
                                  "1.2.643.3.141.1.1=770012, 1.2.643.3.141.1.2=5");
    // The attributes keep the certificate's own order: the issuer begins with CN while the subject
    // above begins with C.
    EXPECT_EQ(details.issuerX500, "CN=Тестовый УЦ, O=Корвелин тест, C=RU");
    EXPECT_EQ(details.issuerOid, "2.5.4.3=Тестовый УЦ, 2.5.4.10=Корвелин тест, 2.5.4.6=RU");
    EXPECT_EQ(details.version, 3);
    // Both bytes are written in full, so the leading zero of 0x0A stays.
    EXPECT_EQ(details.serial, "0A0B");
    EXPECT_EQ(details.validFrom, "05.03.2010 07:08:09");
    EXPECT_EQ(details.validTo, "01.01.2035 00:00:00");
    EXPECT_EQ(details.validity, Validity::valid);
    EXPECT_EQ(details.signatureAlgorithm, "ГОСТ Р 34.11/34.10-2001 (1.2.643.2.2.3)");
    EXPECT_EQ(details.publicKeyAlgorithm, "ГОСТ Р 34.10-2001 (1.2.643.2.2.19)");
    EXPECT_EQ(details.keyUsage, "Цифровая подпись, Шифрование ключей (a0)");
    EXPECT_EQ(details.lrdRegistration, "770012");
    EXPECT_EQ(details.lrdSecond, "5");
    EXPECT_TRUE(details.hasPrivateKey);
    // The digests are checked against the openssl command reading the same file, not against
    // values computed by the code under test.
    EXPECT_EQ(details.sha1Thumbprint, opensslFingerprint(file, "sha1"));
    EXPECT_EQ(details.sha256Thumbprint, opensslFingerprint(file, "sha256"));
    // 32 bytes of two digits with 31 spaces between them make 95 characters.
    EXPECT_EQ(details.sha256Thumbprint.size(), 32U * 3 - 1);

    EXPECT_EQ(describeOnly({2010, 3, 5, 7, 8, 8}).validity, Validity::notYetValid);
    EXPECT_EQ(describeOnly({2035, 1, 2, 0, 0, 0}).validity, Validity::expired);
}

TEST_F(CertificateDetailsOfStore, Gost2012CertificatesNameTheirAlgorithmsAndKeySizes)
{
    const struct {
        test::KeyKind key;
        const char* publicKey;
    } cases[] = {
        {test::KeyKind::gost2012_256, "ГОСТ Р 34.10-2012 (256 бит) (1.2.643.7.1.1.1.1)"},
        {test::KeyKind::gost2012_512, "ГОСТ Р 34.10-2012 (512 бит) (1.2.643.7.1.1.1.2)"},
    };
    for (const auto& c : cases) {
        CertificateDraft draft;
        draft.subject = {{"CN", "Сидоров"}};
        draft.key = c.key;
        home.put("My", "s", factory().issue(draft), test::KeyFile::plain);
        const CertificateDetails details = describeOnly({2020, 6, 1, 12, 0, 0});
        // The signature algorithm follows the issuer's key and not the subject's, so it stays at
        // 256 bits even for the certificate with a 512-bit key.
        EXPECT_EQ(details.signatureAlgorithm, "ГОСТ Р 34.11-2012/34.10-2012 (256 бит) (1.2.643.7.1.1.3.2)")
            << "issued by the 2012 CA, whose key has 256 bits";
        EXPECT_EQ(details.publicKeyAlgorithm, c.publicKey);
        EXPECT_TRUE(details.hasPrivateKey);
    }
}

TEST_F(CertificateDetailsOfStore, AForeignCertificateWithoutKeyOrUsageAndALongNameShownWhole)
{
    // With "OU=" in front this passes the 1023-character cut: 1023 - 3 leaves the 1020 letters
    // expected as display name, while the X.500 text keeps all 1500. The CN comes second so that
    // the cut removes it.
    const std::string longUnit(1500, 'u');
    CertificateDraft draft;
    draft.subject = {{"OU", longUnit}, {"CN", "Чужой"}};
    draft.key = test::KeyKind::ecdsaP256;
    home.put("My", "e", factory().issue(draft));

    const CertificateDetails details = describeOnly({2020, 6, 1, 12, 0, 0});
    EXPECT_EQ(details.subjectX500, "OU=" + longUnit + ", CN=Чужой");
    // The display name is the list's: the name text is cut at 1023 characters, before the "CN".
    EXPECT_EQ(details.subjectName, std::string(1020, 'u'));
    EXPECT_EQ(details.signatureAlgorithm, "sha256ECDSA (1.2.840.10045.4.3.2)");
    EXPECT_EQ(details.publicKeyAlgorithm, "ECC (1.2.840.10045.2.1)");
    // The draft sets no usage, so the text is empty rather than "(00)", and the field list below
    // words this as unrestricted.
    EXPECT_EQ(details.keyUsage, "");
    EXPECT_FALSE(details.hasPrivateKey);
    EXPECT_EQ(details.lrdRegistration, "");

    const std::vector<CertificateField> fields = CertificateFields(details);
    // Looks a row up by its shown name. A row that is absent yields a marker text, so the
    // comparison fails with a readable message.
    const auto value = [&](std::string_view name) {
        const auto found = std::find_if(fields.begin(), fields.end(), [&](const auto& f) { return f.name == name; });
        return found != fields.end() ? found->value : std::string("(missing)");
    };
    EXPECT_EQ(value("Версия"), "V3");
    EXPECT_EQ(value("Использование ключа"), "не ограничено");
    EXPECT_EQ(value("Закрытый ключ"), "нет");
    EXPECT_EQ(value("Действителен с"), "05.03.2010 07:08:09 UTC");
    EXPECT_EQ(value("Субъект"), details.subjectX500);
    const auto subject = std::find_if(fields.begin(), fields.end(), [](const auto& f) { return f.name == "Субъект"; });
    // The detail of a name row puts one attribute on each line, whereas its value is the X.500
    // text on a single line.
    EXPECT_EQ(subject->detail, "OU=" + longUnit + "\nCN=Чужой");
    EXPECT_EQ(value("Отпечаток SHA-1"), details.sha1Thumbprint);
}

}  // namespace
}  // namespace korvelin::core
