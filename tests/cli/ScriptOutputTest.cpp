// SPDX-License-Identifier: GPL-3.0-or-later
// What scripts read of korvelin-cli: the line a check prints of its signer, the JSON of check and
// certs list (parsed back), and the longer columns of certs list.

#include "support/CertificateFactory.h"
#include "support/PeerMessages.h"
#include "support/ProcessRunner.h"
#include "support/TemporaryDirectory.h"
#include "support/TestStoreHome.h"
#include "support/ZipWriter.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <filesystem>

namespace korvelin::cli {
namespace {

using test::KeyFile;

QJsonDocument parsed(const std::string& text)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(text), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString() << "\n" << text;
    return document;
}

std::string text(const QJsonValue& value)
{
    return value.toString().toStdString();
}

class CliScriptOutput : public testing::Test {
protected:
    test::TestStoreHome home;
    test::OpenSslPeer peer;
    test::TemporaryDirectory folder;
    test::IssuedCertificate me = test::issueCertificate("Получатель", {0x21});
    // A name with a backslash, a tab and an escape character and an organisation in quotes, which
    // the JSON must carry unchanged.
    const std::string oddName = "Имя \\ с\tтабуляцией \x1b[0m";
    test::IssuedCertificate sender = issue(oddName, {0x00, 0x9A}, "20100305070809Z", "20350101000000Z");
    const std::string archive = test::zipArchive({{.name = "report.htm", .data = "<p>page</p>"}});
    // The end of a trust clause that names one of these certificates in full.
    const std::string oddTail = "O=\"ООО \"\"Кавычки\"\"\", OID.1.2.643.3.141.1.1=77, OID.1.2.643.3.141.1.2=1\"\n";

    void SetUp() override
    {
        home.put("My", "me", me, KeyFile::plain);
        home.put("AddressBook", "sender", sender);
    }

    static test::IssuedCertificate issue(const std::string& name, std::vector<std::uint8_t> serial,
                                         const std::string& from, const std::string& to)
    {
        test::CertificateDraft draft;
        draft.subject = {{"CN", name}, {"O", "ООО \"Кавычки\""}, {"1.2.643.3.141.1.1", "77"}, {"1.2.643.3.141.1.2", "1"}};
        draft.serial = std::move(serial);
        draft.notBefore = from;
        draft.notAfter = to;
        return test::sharedCertificateFactory().issue(draft);
    }

    test::ProcessResult run(const std::vector<std::string>& arguments)
    {
        return test::runProcess(KORVELIN_CLI_PROGRAM, arguments, {}, {{"XDG_DATA_HOME", home.dataHome().string()}});
    }

    std::string received(const std::string& name, const test::IssuedCertificate& signer)
    {
        const auto path = folder / name;
        test::writeFile(path, test::peerEncrypt(peer, test::peerSign(peer, archive, {&signer}, false), me));
        return path.string();
    }
};

TEST_F(CliScriptOutput, ACheckTellsWhoSignedInALineOrAsJson)
{
    const std::string file = received("report.vq7", sender);
    const auto line = run({"check", file});
    EXPECT_EQ(line.exitCode, 0) << line.err;
    EXPECT_EQ(line.err, "");
    EXPECT_EQ(line.out, "verified: signer \"Имя \\ с\\x09табуляцией \\x1b[0m\", issuer \"Тестовый УЦ\", "
                        "serial 009A, valid from 05.03.2010 07:08:09 to 01.01.2035 00:00:00 UTC (valid now); "
                        "trust: untrusted (issuer-not-found): \"CN=Имя \\ с\\x09табуляцией \\x1b[0m, " + oddTail);
    EXPECT_EQ(run({"check", file, "--quiet"}).out, "");

    const auto json = run({"check", "--json", file});
    EXPECT_EQ(json.exitCode, 0) << json.err;
    EXPECT_EQ(std::count(json.out.begin(), json.out.end(), '\n'), 1);
    const QJsonObject object = parsed(json.out).object();
    EXPECT_EQ(text(object["received"]), file);
    EXPECT_EQ(text(object["archive"]), (folder / "report.zip").string());
    const QJsonObject signer = object["signer"].toObject();
    EXPECT_EQ(text(signer["subject"]), oddName);
    EXPECT_EQ(text(signer["issuer"]), "Тестовый УЦ");
    EXPECT_EQ(text(signer["serial"]), "009A");
    EXPECT_EQ(text(signer["validFrom"]), "2010-03-05T07:08:09Z");
    EXPECT_EQ(text(signer["validTo"]), "2035-01-01T00:00:00Z");
    EXPECT_EQ(text(signer["validity"]), "valid");
    EXPECT_EQ(text(signer["lrdNumber"]), "77");
    EXPECT_EQ(text(signer["signatureAlgorithm"]), "1.2.643.2.2.3");
    EXPECT_EQ(text(signer["signatureAlgorithmName"]), "ГОСТ Р 34.11/34.10-2001");
    EXPECT_EQ(text(signer["sha1"]).size(), 40U);
    EXPECT_FALSE(signer["hasPrivateKey"].toBool());
    EXPECT_NE(text(signer["subjectName"]).find("O=\"ООО \"\"Кавычки\"\"\""), std::string::npos)
        << text(signer["subjectName"]);
}

TEST_F(CliScriptOutput, ACheckListsEverySignerAndItsOutcomeAsJson)
{
    const test::IssuedCertificate colleague = test::issueCertificate("Коллега", {0x00, 0xA0});
    const test::IssuedCertificate unknown = test::issueCertificate("Неизвестный", {0x00, 0xB0});
    home.put("AddressBook", "colleague", colleague);
    const std::string signedByThree = test::peerSign(peer, archive, {&sender, &colleague, &unknown}, false);
    const auto path = folder / "three.vq7";
    test::writeFile(path, test::peerEncrypt(peer, test::withSignatureBroken(signedByThree, 1), me));

    const auto json = run({"check", "--json", path.string()});
    EXPECT_EQ(json.exitCode, 0) << json.err;
    EXPECT_EQ(json.err, "");
    const QJsonObject object = parsed(json.out).object();
    EXPECT_EQ(text(object["signer"].toObject()["subject"]), oddName);
    const QJsonArray signers = object["signers"].toArray();
    ASSERT_EQ(signers.size(), 3);
    const QJsonObject first = signers[0].toObject();
    EXPECT_EQ(first["position"].toInt(), 1);
    EXPECT_EQ(text(first["outcome"]), "verified");
    EXPECT_EQ(first["certificate"].toObject(), object["signer"].toObject());
    const QJsonObject second = signers[1].toObject();
    EXPECT_EQ(second["position"].toInt(), 2);
    EXPECT_EQ(text(second["outcome"]), "signatureInvalid");
    EXPECT_EQ(text(second["certificate"].toObject()["subject"]), "Коллега");
    EXPECT_EQ(text(second["certificate"].toObject()["sha1"]), test::thumbprintOf(colleague));
    const QJsonObject third = signers[2].toObject();
    EXPECT_EQ(third["position"].toInt(), 3);
    EXPECT_EQ(text(third["outcome"]), "notFound");
    EXPECT_EQ(text(third["issuerName"]), "CN=Тестовый УЦ, O=Корвелин тест, C=RU");
    EXPECT_EQ(text(third["serial"]), "00B0");
    EXPECT_TRUE(third["keyId"].isNull());
    EXPECT_FALSE(third.contains("certificate"));

    // A second certificate with the colleague's issuer and serial number: neither is taken.
    const test::IssuedCertificate twin = test::issueCertificate("Коллега", {0x00, 0xA0});
    home.put("TrustedPeople", "twin", twin);
    test::writeFile(path, test::peerEncrypt(peer,
                                            test::peerSign(peer, archive, {&sender, &colleague}, false,
                                                           test::NamedBy::issuerAndSerial, false),
                                            me));
    const QJsonArray matched = parsed(run({"check", "--json", path.string()}).out).object()["signers"].toArray();
    ASSERT_EQ(matched.size(), 2);
    const QJsonObject ambiguous = matched[1].toObject();
    EXPECT_EQ(text(ambiguous["outcome"]), "ambiguous");
    EXPECT_EQ(text(ambiguous["serial"]), "00A0");
    const QJsonArray matches = ambiguous["matches"].toArray();
    ASSERT_EQ(matches.size(), 2);
    EXPECT_EQ(text(matches[0].toObject()["sha1"]), test::thumbprintOf(twin));
    EXPECT_EQ(text(matches[1].toObject()["sha1"]), test::thumbprintOf(colleague));
    EXPECT_EQ(text(matches[1].toObject()["subjectName"]), "CN=Коллега");
}

// A received name that is no UTF-8 (Latin-1 "отчёт" of an old system) comes out as text with U+FFFD
// and, beside it, as its bytes in hexadecimal, which name the file the check wrote.
TEST_F(CliScriptOutput, ANameThatIsNoUtf8IsGivenAlsoAsItsBytes)
{
    const std::string name = "r\xe9sum\xe9.vq7";
    const std::string file = received(name, sender);
    const auto json = run({"check", "--json", file});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    const QJsonObject object = parsed(json.out).object();
    const auto bytesOf = [](const QJsonValue& hex) {
        return QByteArray::fromHex(hex.toString().toLatin1()).toStdString();
    };
    EXPECT_EQ(bytesOf(object["receivedHex"]), file);
    const std::string archivePath = bytesOf(object["archiveHex"]);
    EXPECT_EQ(archivePath, (folder / "r\xe9sum\xe9.zip").string());
    EXPECT_EQ(test::readFile(archivePath), archive);
    EXPECT_EQ(text(object["archive"]), (folder / "r\uFFFDsum\uFFFD.zip").string());

    // Well-formed names have no such member.
    const auto plain = parsed(run({"check", "--json", received("report.vq7", sender)}).out).object();
    EXPECT_FALSE(plain.contains("archiveHex"));
    EXPECT_FALSE(plain.contains("receivedHex"));
}

TEST_F(CliScriptOutput, AnExpiredSignerIsToldAndDoesNotFailTheCheck)
{
    const auto expired = issue("Просрочен", {0x31}, "20100101000000Z", "20110101000000Z");
    home.put("AddressBook", "expired", expired);
    const std::string file = received("old.vq7", expired);
    const auto line = run({"check", file});
    EXPECT_EQ(line.exitCode, 0) << line.err;
    EXPECT_EQ(line.out, "verified: signer \"Просрочен\", issuer \"Тестовый УЦ\", serial 31, valid from 01.01.2010 "
                        "00:00:00 to 01.01.2011 00:00:00 UTC (expired); trust: untrusted (issuer-not-found): "
                        "\"CN=Просрочен, " + oddTail);
    EXPECT_EQ(text(parsed(run({"check", file, "--json"}).out).object()["signer"].toObject()["validity"]), "expired");
}

TEST_F(CliScriptOutput, CertsListAsJsonAndInItsLongForm)
{
    const auto json = run({"certs", "list", "--json"});
    EXPECT_EQ(json.exitCode, 0) << json.err;
    const QJsonArray list = parsed(json.out).array();
    ASSERT_EQ(list.size(), 2);
    const QJsonObject mine = list[0].toObject();
    EXPECT_EQ(mine["store"].toInt(), 0);
    EXPECT_EQ(text(mine["storeName"]), "My");
    EXPECT_EQ(text(mine["subject"]), "Получатель");
    EXPECT_EQ(mine["lrdNumber"].isNull(), true);
    EXPECT_TRUE(mine["hasPrivateKey"].toBool());
    EXPECT_EQ(text(mine["publicKeyAlgorithm"]), "1.2.643.2.2.19");
    EXPECT_EQ(text(mine["publicKeyAlgorithmName"]), "ГОСТ Р 34.10-2001");
    const QJsonObject theirs = list[1].toObject();
    EXPECT_EQ(theirs["store"].toInt(), 7);
    EXPECT_EQ(text(theirs["subject"]), oddName);
    EXPECT_EQ(parsed(run({"certs", "list", "--json", "--store", "Root"}).out).array().size(), 0);

    // The default columns are those of the list; --long adds the algorithms' names and the
    // thumbprint as the viewer writes it.
    const auto plain = run({"certs", "list", "--store", "My"});
    const auto longer = run({"certs", "list", "--store", "My", "--long"});
    EXPECT_EQ(plain.out, "0\tПолучатель\t\tТестовый УЦ\t05.03.2010 07:08:09\t01.01.2035 00:00:00\t21\t1.2.643.2.2.3\n");
    ASSERT_EQ(longer.out.rfind(plain.out.substr(0, plain.out.size() - 1) + "\tГОСТ Р 34.11/34.10-2001 (1.2.643.2.2.3)"
                                   "\tГОСТ Р 34.10-2001 (1.2.643.2.2.19)\t",
                               0),
              0U)
        << longer.out;
    std::string thumbprint;
    for (std::size_t i = 0; i < 40; i += 2)
        thumbprint += (i == 0 ? "" : " ") + text(mine["sha1"]).substr(i, 2);
    // The thumbprint, then the verdict: no CA of these stores is in Root.
    EXPECT_TRUE(longer.out.ends_with("\t" + thumbprint + "\tuntrusted (issuer-not-found): \"CN=Получатель\"\n"))
        << longer.out;
}

}  // namespace
}  // namespace korvelin::cli
