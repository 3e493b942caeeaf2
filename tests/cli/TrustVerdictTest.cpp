// SPDX-License-Identifier: GPL-3.0-or-later
// The stores' verdict on a certificate as korvelin-cli tells it: on the line and in the JSON of a
// check, as warnings of a signing, in the long and JSON list; --require-trusted's refusals.

#include "platform/stores/OpenSslStoreApi.h"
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

#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <sstream>

namespace korvelin::cli {
namespace {

using test::KeyFile;
namespace fs = std::filesystem;

// Given to --provider by sign() below; the signings that must succeed depend on the program
// accepting this name.
constexpr const char* gostProvider = "Reference implementation of GOST engine";
// The full name as the JSON of a check gives it. The lists show the common name "Тестовый УЦ" by
// itself.
const std::string authorityName = "CN=Тестовый УЦ, O=Корвелин тест, C=RU";

// A failed parse is recorded with EXPECT, since ASSERT cannot be used in a function that returns a
// value. The test then goes on with an empty object, in which every lookup comes back empty.
QJsonObject parsedObject(const std::string& text)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(text), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << text;
    return document.object();
}

// Gives an empty string for null, for a missing key and for a value that is no string. Tests that
// must tell null from empty text therefore call isNull() on the value itself.
std::string text(const QJsonValue& value)
{
    return value.toString().toStdString();
}

// The test CA in Root with a current revocation list of its own that revokes one certificate; the
// others it issued are trusted unless expired. A stranger signs its own certificate.
class CliTrust : public testing::Test {
protected:
    // The home holds the stores, while the folder further down holds messages and extracted files.
    // They are kept apart so that the contents of that folder can be compared exactly.
    test::TestStoreHome home;
    test::OpenSslPeer peer;
    test::TemporaryDirectory folder;
    test::IssuedCertificate me = test::issueCertificate("Получатель", {0x21});
    test::IssuedCertificate trusted = issue("Доверенный", {0x41});
    // Signed with its own key and absent from Root, so its chain is the certificate alone and no
    // authority vouches for it.
    test::IssuedCertificate stranger = test::CertificateFactory::selfSigned(draft("Посторонний", {0x42}));
    test::IssuedCertificate revoked = issue("Отозванный", {0x43});
    // Issued by the trusted authority like the others, with dates wholly in the past, so expiry is
    // the one thing against it. Its end, 20110101000000Z, appears in the messages as 2011-01-01.
    test::IssuedCertificate expired = issue("Просроченный", {0x44}, "20100101000000Z", "20110101000000Z");
    // Its key may only carry content keys: it receives, it does not sign.
    test::IssuedCertificate receiving = issue("Получает только", {0x45}, "20100305070809Z", "20350101000000Z",
                                              "critical,keyEncipherment");
    const std::string archive = test::zipArchive({{.name = "report.htm", .data = "<p>page</p>"}});

    // Fills the stores before each test. Only "me" has a private key: it opens the messages
    // received() makes and signs in sign(). The others need no more than their certificates to be
    // judged.
    void SetUp() override
    {
        home.put("My", "me", me, KeyFile::plain);
        home.put("Root", "authority", test::sharedCertificateFactory().authority());
        home.put("AddressBook", "a-trusted", trusted);
        home.put("AddressBook", "b-stranger", stranger);
        home.put("AddressBook", "c-revoked", revoked);
        home.put("AddressBook", "d-expired", expired);
        home.put("AddressBook", "e-receiving", receiving);
        // Revokes serial 43, which is the certificate named "revoked". The date is what the
        // messages show as 2024-03-01, and reason code 1 is keyCompromise in X.509.
        platform::CrlDraft list;
        list.revoked.push_back({{0x43}, "20240301000000Z", 1});
        // Through the store calls, as the certificate commands put a list in a store.
        platform::OpenSslStoreApi stores;
        // The store must be open before the list can be added to it. Without this list "revoked"
        // would count as trusted, so a failure here stops the test at once.
        const platform::StoreHandle root = stores.openSystemStore("Root");
        ASSERT_TRUE(root);
        ASSERT_EQ(stores.addEncodedCrl(
                      *root, test::CertificateFactory::issueCrl(list, test::sharedCertificateFactory().authority())),
                  platform::CrlAddition::added);
    }

    // Leaves the validity dates and the key usage at the draft's own defaults. issue() sets them
    // afterwards; the self-signed stranger is made from the draft as it is.
    static test::CertificateDraft draft(const std::string& name, std::vector<std::uint8_t> serial)
    {
        test::CertificateDraft draft;
        draft.subject = {{"CN", name}};
        draft.serial = std::move(serial);
        return draft;
    }

    // Issues with the shared test authority, the one SetUp() puts in Root, so the chain leads to a
    // trusted root. All parts of the default start date differ, 20100305070809Z being
    // 2010-03-05T07:08:09Z, so swapped parts would show in the JSON test.
    static test::IssuedCertificate issue(const std::string& name, std::vector<std::uint8_t> serial,
                                         const std::string& from = "20100305070809Z",
                                         const std::string& to = "20350101000000Z",
                                         std::optional<std::string> keyUsage = std::nullopt)
    {
        test::CertificateDraft certificate = draft(name, std::move(serial));
        certificate.notBefore = from;
        certificate.notAfter = to;
        certificate.keyUsage = std::move(keyUsage);
        return test::sharedCertificateFactory().issue(certificate);
    }

    // Points the program at the test's home, where SetUp() has built the stores on which the
    // verdicts rest.
    test::ProcessResult run(const std::vector<std::string>& arguments)
    {
        return test::runProcess(KORVELIN_CLI_PROGRAM, arguments, {}, {{"XDG_DATA_HOME", home.dataHome().string()}});
    }

    // Makes a message signed by the given certificate and encrypted for "me". The path is the same
    // on every call, so a later message replaces the earlier one; use the result before calling
    // again. The last argument of peerSign() leaves out signed attributes, so no signing time is
    // stated.
    std::string received(const test::IssuedCertificate& signer)
    {
        const auto path = folder / "report.vq7";
        test::writeFile(path, test::peerEncrypt(peer, test::peerSign(peer, archive, {&signer}, false), me));
        return path.string();
    }

    // Names alone, as a set, so the order in which the folder is read does not matter.
    std::set<std::string> filesInFolder() const
    {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder.path()))
            names.insert(entry.path().filename().string());
        return names;
    }

    // Picks both certificates by thumbprint and names no store. The caller's extra arguments hold
    // the options under test and the input file; with no -o the result is written beside the
    // input.
    test::ProcessResult sign(const test::IssuedCertificate& recipient, std::vector<std::string> extra)
    {
        std::vector<std::string> arguments{"sign",         "--provider",      gostProvider,
                                           "--signer-sha1", test::thumbprintOf(me), "--recipient-sha1",
                                           test::thumbprintOf(recipient)};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return run(arguments);
    }
};

// Checks one message per verdict, first plainly and then with --require-trusted. All four
// signatures verify, so the verdict on the signer's certificate is the only thing that can change
// the outcome.
TEST_F(CliTrust, ACheckTellsTheVerdictAndRequireTrustedRefusesAnyOtherWritingNothing)
{
    // The signer is held by reference to the fixture's member, not copied. The verdict is the
    // keyword in the JSON; the clause is the fuller text on the line and in the refusal.
    const struct {
        const test::IssuedCertificate& signer;
        std::string verdict;
        std::string clause;
    } rows[] = {
        {trusted, "trusted", "trusted (revocation current)"},
        {stranger, "untrusted", "untrusted (self-signed-not-trusted): \"CN=Посторонний\""},
        {revoked, "revoked", "revoked 2024-03-01 (keyCompromise): \"CN=Отозванный\""},
        {expired, "expired", "expired 2011-01-01: \"CN=Просроченный\""},
    };
    const fs::path page = folder / "page.htm";
    for (const auto& row : rows) {
        SCOPED_TRACE(row.verdict);
        // A check writes the archive as report.zip beside the message. The one left by the
        // previous row is removed so that it cannot be taken for this row's result.
        fs::remove(folder / "report.zip");
        const std::string file = received(row.signer);

        // Without --require-trusted the check goes as always; the verdict follows the signer.
        const auto line = run({"check", file});
        EXPECT_EQ(line.exitCode, 0) << line.err;
        EXPECT_EQ(line.out.rfind("verified: signer ", 0), 0U) << line.out;
        // Taken to the end of the line, so nothing may follow the clause. These messages state no
        // signing time, which would otherwise come after it.
        EXPECT_TRUE(line.out.ends_with("); trust: " + row.clause + "\n")) << line.out;
        EXPECT_EQ(line.err, "");
        EXPECT_EQ(text(parsedObject(run({"check", "--json", file}).out)["trust"].toObject()["verdict"]), row.verdict);

        // The plain check was allowed to extract the archive. It must be gone before the strict
        // check, or the folder listing below could not show that the refusal wrote nothing.
        fs::remove(folder / "report.zip");
        const auto required = run({"check", "--require-trusted", "--html-out", page.string(), file});
        // The trusted row is the counterpart: the same options let both the archive and the page
        // through, with their contents intact.
        if (row.verdict == "trusted") {
            EXPECT_EQ(required.exitCode, 0) << required.err;
            EXPECT_EQ(test::readFile(folder / "report.zip"), archive);
            EXPECT_EQ(test::readFile(page), "<p>page</p>");
            // Removed so that the listing in the next rows does not find this row's page.
            fs::remove(page);
            continue;
        }
        EXPECT_EQ(required.exitCode, 3);
        EXPECT_EQ(required.out, "");
        EXPECT_EQ(required.err, "korvelin-cli: \"" + file + "\": the signature verifies, but trust: " + row.clause
                                    + "; nothing written (--require-trusted)\n");
        // Only the message itself remains: neither the archive nor the page named with --html-out
        // was written, not even in part.
        EXPECT_EQ(filesInFolder(), std::set<std::string>{"report.vq7"});
        // Nor does the archive reach standard output.
        const auto piped = run({"check", "--require-trusted", "-o", "-", file});
        EXPECT_EQ(piped.exitCode, 3);
        EXPECT_EQ(piped.out, "");
    }
}

TEST_F(CliTrust, TheJsonOfACheckCarriesTheVerdictWithTheChain)
{
    const QJsonObject trust = parsedObject(run({"check", "--json", received(revoked)}).out)["trust"].toObject();
    EXPECT_EQ(text(trust["verdict"]), "revoked");
    // The reason belongs to an untrusted verdict, as the stranger's below shows. A revocation has
    // its own date and reason fields, so this one is null.
    EXPECT_TRUE(trust["reason"].isNull());
    EXPECT_EQ(text(trust["revocation"]), "current");
    EXPECT_EQ(text(trust["revokedAt"]), "2024-03-01T00:00:00Z");
    EXPECT_EQ(text(trust["revocationReason"]), "keyCompromise");
    // The certificate the verdict is about. For the revoked signer it is the signer's own, which
    // the comparison with the first link of the chain confirms.
    const QJsonObject concerned = trust["certificate"].toObject();
    EXPECT_EQ(text(concerned["subjectName"]), "CN=Отозванный");
    EXPECT_EQ(text(concerned["issuerName"]), authorityName);
    EXPECT_EQ(text(concerned["serial"]), "43");
    EXPECT_EQ(text(concerned["validFrom"]), "2010-03-05T07:08:09Z");
    EXPECT_EQ(text(concerned["validTo"]), "2035-01-01T00:00:00Z");
    const QJsonArray chain = trust["chain"].toArray();
    // ASSERT stops the test here if the size is wrong, before the elements are looked up. The
    // chain runs from the signer to the authority, which is its own issuer and therefore the end.
    ASSERT_EQ(chain.size(), 2);
    EXPECT_EQ(chain[0].toObject(), concerned);
    EXPECT_EQ(text(chain[1].toObject()["subjectName"]), authorityName);
    EXPECT_EQ(text(chain[1].toObject()["issuerName"]), authorityName);
    EXPECT_EQ(text(chain[1].toObject()["serial"]), "0CA0");

    // received() overwrites the previous message, whose JSON has been read by now. For the
    // stranger the revocation is "none": the list in Root comes from another issuer and says
    // nothing about it.
    const QJsonObject alone = parsedObject(run({"check", "--json", received(stranger)}).out)["trust"].toObject();
    EXPECT_EQ(text(alone["verdict"]), "untrusted");
    EXPECT_EQ(text(alone["reason"]), "self-signed-not-trusted");
    EXPECT_EQ(text(alone["revocation"]), "none");
    EXPECT_TRUE(alone["revokedAt"].isNull());
    EXPECT_EQ(alone["chain"].toArray().size(), 1);
}

// The signing time is the signer's word: shown beside the verdict when its signed attributes state
// one, as the openssl command's do; our own messages carry no attributes and state none.
TEST_F(CliTrust, ACheckShowsTheSigningTimeTheSignerStatesBesideTheVerdict)
{
    // Writes the time in the form the program prints. Its parts have fixed widths and run from
    // year to second, so comparing two such strings as text also puts them in order of time.
    const auto utcNow = [] {
        const std::time_t now = std::time(nullptr);
        std::tm fields{};
        ::gmtime_r(&now, &fields);
        char text[32];
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &fields);
        return std::string(text);
    };
    // Taken just before and just after signing, the two times bracket the one in the message. Both
    // bounds are inclusive, since all three may fall in the same second.
    const std::string before = utcNow();
    // The last argument, true here, asks for signed attributes, and the signing time is among
    // them.
    const std::string signedMessage = test::peerSign(peer, archive, {&stranger}, true);
    const std::string after = utcNow();
    const auto file = folder / "report.vq7";
    test::writeFile(file, test::peerEncrypt(peer, signedMessage, me));

    const auto line = run({"check", file.string()});
    EXPECT_EQ(line.exitCode, 0) << line.err;
    const std::string clause = "; trust: untrusted (self-signed-not-trusted): \"CN=Посторонний\"; signed at ";
    const auto at = line.out.find(clause);
    ASSERT_NE(at, std::string::npos) << line.out;
    // Cuts out as many characters as a time has, 20 in this form. What is left must be exactly the
    // remark that the time is the signer's word.
    const std::string signingTime = line.out.substr(at + clause.size(), before.size());
    EXPECT_GE(signingTime, before);
    EXPECT_LE(signingTime, after);
    EXPECT_EQ(line.out.substr(at + clause.size() + signingTime.size()), " (the signer's word)\n");
    // Clears the archive the first check extracted before the same message is checked again.
    fs::remove(folder / "report.zip");
    const QJsonObject trust = parsedObject(run({"check", "--json", file.string()}).out)["trust"].toObject();
    EXPECT_EQ(text(trust["signingTime"]), signingTime);
    EXPECT_EQ(text(trust["verdict"]), "untrusted");

    // The program's own message gets a separate folder, since its result is also named report.vq7
    // and would replace the peer's.
    const test::TemporaryDirectory ours;
    test::writeFile(ours / "report.zip", archive);
    // "me" is signer and recipient at once, so the key in My can also open the message for the
    // check that follows.
    const auto signedByUs = sign(me, {(ours / "report.zip").string()});
    ASSERT_EQ(signedByUs.exitCode, 0) << signedByUs.err;
    const std::string own = (ours / "report.vq7").string();
    const auto ownLine = run({"check", own});
    EXPECT_EQ(ownLine.exitCode, 0) << ownLine.err;
    EXPECT_TRUE(ownLine.out.ends_with("; trust: trusted (revocation current)\n")) << ownLine.out;
    const QJsonObject ownTrust = parsedObject(run({"check", "--json", own}).out)["trust"].toObject();
    // The key must be present and null, not left out, so that a reader of the JSON can rely on
    // finding it.
    EXPECT_TRUE(ownTrust.contains("signingTime"));
    EXPECT_TRUE(ownTrust["signingTime"].isNull());
}

// A recipient's key need not sign: one that may only carry content keys is trusted by its chain.
TEST_F(CliTrust, SigningNamesACertificateThatIsNotTrustedAndGoesOnUnlessTrustIsRequired)
{
    const auto input = home.writeFile("report.txt", "quarterly report");
    // No -o is given, so the result takes the input's name with the extension vq7, in the same
    // folder.
    const fs::path output = input.parent_path() / "report.vq7";

    // Strict from the start: the key usage that bars this certificate from signing must not count
    // against it as a recipient.
    const auto toReceiving = sign(receiving, {"--require-trusted", input.string()});
    EXPECT_EQ(toReceiving.exitCode, 0) << toReceiving.err;
    EXPECT_EQ(toReceiving.err, "");
    EXPECT_TRUE(fs::exists(output));
    // Each result is removed, so that the next check for the file tells about the next command.
    fs::remove(output);

    // Shared by the warning and the refusal, which differ in what stands around it: one signs and
    // goes on, the other ends with 3 and writes nothing.
    const std::string clause = "the recipient's certificate is not trusted: expired 2011-01-01: \"CN=Просроченный\"";
    const auto warned = sign(expired, {input.string()});
    EXPECT_EQ(warned.exitCode, 0) << warned.err;
    EXPECT_EQ(warned.out, "The file is encrypted and signed.\n");
    EXPECT_EQ(warned.err, "korvelin-cli: warning: " + clause + "\n");
    EXPECT_TRUE(fs::exists(output));
    fs::remove(output);

    const auto refused = sign(expired, {"--require-trusted", input.string()});
    EXPECT_EQ(refused.exitCode, 3);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, "korvelin-cli: " + clause + "; nothing signed (--require-trusted)\n");
    EXPECT_FALSE(fs::exists(output));
}

// Reads the list twice, as the long text and as JSON, and expects the same verdicts in both.
// Comparing whole maps makes a missing or an unexpected certificate fail too.
TEST_F(CliTrust, CertsListTellsTheVerdictOfEachCertificate)
{
    // The last column of the long form, by the subject in the second.
    std::map<std::string, std::string> verdicts;
    std::istringstream lines(run({"certs", "list", "--long"}).out);
    for (std::string line; std::getline(lines, line);) {
        // The subject lies between the first and second tab. A line starting "7", tab,
        // "Доверенный", tab gives that name as the key, and the text after the last tab, "trusted
        // (revocation current)", as its value. Subjects serve as keys, so they must differ among
        // the fixture's certificates.
        const auto subjectStart = line.find('\t') + 1;
        verdicts[line.substr(subjectStart, line.find('\t', subjectStart) - subjectStart)]
            = line.substr(line.rfind('\t') + 1);
    }
    // The authority shows "revocation none" although its list is in Root, whereas the certificates
    // it issued show "current".
    EXPECT_EQ(verdicts, (std::map<std::string, std::string>{
                            {"Тестовый УЦ", "trusted (revocation none)"},
                            {"Получатель", "trusted (revocation current)"},
                            {"Доверенный", "trusted (revocation current)"},
                            {"Посторонний", "untrusted (self-signed-not-trusted): \"CN=Посторонний\""},
                            {"Отозванный", "revoked 2024-03-01 (keyCompromise): \"CN=Отозванный\""},
                            {"Просроченный", "expired 2011-01-01: \"CN=Просроченный\""},
                            {"Получает только", "trusted (revocation current)"},
                        }));

    // The list is a JSON array at the top level, so parsedObject(), which returns an object, does
    // not fit. A text that fails to parse gives an empty array, and the comparison below then
    // fails.
    const QJsonDocument json = QJsonDocument::fromJson(QByteArray::fromStdString(run({"certs", "list", "--json"}).out));
    std::map<std::string, std::string> keywords;
    for (const QJsonValue& certificate : json.array())
        keywords[text(certificate.toObject()["subject"])] = text(certificate.toObject()["trust"].toObject()["verdict"]);
    EXPECT_EQ(keywords, (std::map<std::string, std::string>{{"Тестовый УЦ", "trusted"},
                                                             {"Получатель", "trusted"},
                                                             {"Доверенный", "trusted"},
                                                             {"Посторонний", "untrusted"},
                                                             {"Отозванный", "revoked"},
                                                             {"Просроченный", "expired"},
                                                             {"Получает только", "trusted"}}));
}

}  // namespace
}  // namespace korvelin::cli
