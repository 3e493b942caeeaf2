// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/providers/ProviderDiscovery.h"
#include "platform/crypto/OpenSslMessageApi.h"
#include "platform/crypto/OpenSslProviderApi.h"
#include "platform/stores/OpenSslStoreApi.h"
#include "support/PeerMessages.h"
#include "support/ProcessRunner.h"
#include "support/TemporaryDirectory.h"
#include "support/TestStoreHome.h"
#include "support/ZipWriter.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace korvelin::cli {
namespace {

using test::KeyFile;


// korvelin-cli check as a script runs it, on stores of the test's own.
class CliCheck : public testing::Test {
protected:
    // A fresh fixture is built for each test, so stores start empty. SetUp fills them and run
    // gives the path of this home to the program.
    test::TestStoreHome home;
    test::IssuedCertificate me = test::issueCertificate("Получатель", {0x21});
    // The serial is given as bytes and printed as hexadecimal: {0x10} appears as "serial 10" in
    // the expected output, not as 16.
    test::IssuedCertificate sender = test::issueCertificate("Отправитель", {0x10});
    test::OpenSslPeer peer;
    test::TemporaryDirectory folder;

    const std::string page = "<p>protocol of report</p>";
    // What a successful check prints for a message signed by the sender. The issuer is in none of
    // the stores, so the chain is reported untrusted, yet the check still exits with 0. "valid
    // now" holds while the clock is between the two dates. Tests that expect a further clause cut
    // off the final newline and append the clause.
    const std::string verifiedLine = "verified: signer \"Отправитель\", issuer \"Тестовый УЦ\", serial 10, valid from "
                                     "05.03.2010 07:08:09 to 01.01.2035 00:00:00 UTC (valid now); trust: untrusted "
                                     "(issuer-not-found): \"CN=Отправитель\"\n";
    // Method 8 is deflate in the ZIP format, so the page has to be inflated before it can be
    // compared. The entry is REPORT.HTM while the tests that expect a page receive report.vq7,
    // which shows that the difference in case does not hide the page.
    const std::string archive
        = test::zipArchive({{.name = "REPORT.HTM", .data = page, .method = 8}, {.name = "data.bin", .data = "x"}});

    void SetUp() override
    {
        // Messages are encrypted for this certificate, so the program needs its private key to
        // decrypt them.
        home.put("My", "me", me, KeyFile::plain);
        // The sender serves two purposes: the program looks the signer up here, and ownMessage
        // signs with the first certificate of this store. A certificate put before it could change
        // who signs.
        home.put("AddressBook", "sender", sender, KeyFile::plain);
    }

    // Runs the real program as a child process and returns its exit code, standard output and
    // standard error separately, since the tests check which stream each text goes to.
    test::ProcessResult run(const std::vector<std::string>& arguments)
    {
        // XDG_DATA_HOME leads the program to the stores of this test instead of those of the user
        // who runs it.
        return test::runProcess(KORVELIN_CLI_PROGRAM, arguments, {}, {{"XDG_DATA_HOME", home.dataHome().string()}});
    }

    // Writes the message into the temporary folder and returns its path. The check puts the
    // archive beside it under the same stem: report.vq7 gives report.zip.
    std::string receive(const std::string& name, const std::string& message)
    {
        test::writeFile(folder / name, message);
        return (folder / name).string();
    }

    // Signs first and encrypts the signed result for me, the order that the check undoes. With
    // signedAttributes the message also states a signing time, which lengthens the printed line.
    std::string peerMessage(const std::string& content, const test::IssuedCertificate& signer, bool signedAttributes)
    {
        return test::peerEncrypt(peer, test::peerSign(peer, content, {&signer}, signedAttributes), me);
    }

    // Made by our own sign operation: signed by the sender, encrypted for me.
    std::string ownMessage(const std::string& content)
    {
        // The handles below are declared after these API objects and so are released before them;
        // keep that order.
        platform::OpenSslStoreApi stores;
        platform::OpenSslProviderApi providers;
        platform::OpenSslMessageApi messages(stores);
        platform::StoreHandle book = stores.openSystemStore("AddressBook");
        platform::StoreHandle my = stores.openSystemStore("My");
        // The empty handle begins the enumeration, so this is the first certificate of the store.
        // It is the sender because the tests that call ownMessage have put nothing else into
        // AddressBook.
        platform::CertificateHandle signing = stores.enumCertificates(*book, {});
        platform::CertificateHandle to = stores.enumCertificates(*my, {});
        const auto gost = core::FillProviders(providers);
        // at() throws when no provider was found, which fails the test instead of reading past the
        // end.
        auto provider = core::AcquireProvider(providers, gost.at(0).name, gost.at(0).type);
        const platform::SignParameters sign{signing.get(), platform::gostR3411_94Oid, {signing.get()}};
        const platform::EncryptParameters encrypt{provider.get(), platform::gost28147Oid};
        // These are borrowed pointers: the handles they come from must live until signAndEncrypt
        // has returned.
        const platform::CertificateContext* recipients[] = {to.get()};
        const platform::Bytes input(content.begin(), content.end());
        const auto message = messages.signAndEncrypt(sign, encrypt, recipients, input);
        // An ASSERT macro cannot be used here, because it returns without a value and this
        // function returns a string. After a failure the caller gets an empty message and the
        // test, already marked as failed, goes on.
        EXPECT_TRUE(message);
        return message ? std::string(message->begin(), message->end()) : std::string();
    }
};

TEST_F(CliCheck, PeerMessagesAreCheckedAndThePageWrittenUnchanged)
{
    // Both rounds use the same file names, so the second also replaces the report.zip that the
    // first one left.
    for (const bool attributes : {false, true}) {
        const std::string received = receive("report.vq7", peerMessage(archive, sender, attributes));
        const auto result = run({"check", received, "--html-out", "-"});
        EXPECT_EQ(result.exitCode, 0) << result.err;
        // The page has standard output: the line of the signer goes to standard error, with the
        // signing time that signed attributes state.
        if (attributes) {
            const std::string withoutEnd = verifiedLine.substr(0, verifiedLine.size() - 1);
            // The signing time differs from run to run, so the text before it and after it is
            // compared and the time itself is not.
            EXPECT_TRUE(result.err.starts_with(withoutEnd + "; signed at ")) << result.err;
            EXPECT_TRUE(result.err.ends_with("Z (the signer's word)\n")) << result.err;
        } else {
            EXPECT_EQ(result.err, verifiedLine);
        }
        EXPECT_EQ(result.out, page);
        // Asking for the page does not replace the archive: the whole content is still stored
        // beside the received file, byte for byte.
        EXPECT_EQ(test::readFile(folder / "report.zip"), archive);
    }
}

TEST_F(CliCheck, OurOwnMessageRoundTripsWithThePageInAFile)
{
    const std::string received = receive("report.vq7", ownMessage(archive));
    // The check must replace an archive left from before; the comparison with the new content
    // below would fail if it were kept.
    test::writeFile(folder / "report.zip", "an older archive");
    const auto pageFile = folder / "page.htm";

    // Here the option stands before the received file, while other tests put it after, so both
    // orders are covered.
    const auto result = run({"check", "--html-out", pageFile.string(), received});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // With the page in a file, standard output is free and takes the line of the signer.
    EXPECT_EQ(result.out, verifiedLine);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(test::readFile(pageFile), page);
    EXPECT_EQ(test::readFile(folder / "report.zip"), archive);

    // Without --html-out only the archive is written.
    std::filesystem::remove(folder / "report.zip");
    // The -q option suppresses the line of the signer on success; the archive is written all the
    // same.
    const auto quiet = run({"check", received, "-q"});
    EXPECT_EQ(quiet.exitCode, 0) << quiet.err;
    EXPECT_EQ(quiet.out + quiet.err, "");
    EXPECT_EQ(test::readFile(folder / "report.zip"), archive);
}

// The archive and the page hold what was encrypted for the user alone: new ones are the user's
// only whatever the umask, and files they replace keep their permissions.
TEST_F(CliCheck, ANewArchiveAndPageAreTheUsersAlone)
{
    const std::string received = receive("report.vq7", ownMessage(archive));
    const auto pageFile = folder / "page.htm";
    // The umask belongs to the process, so a shell sets it for the child alone. After sh -c the
    // first word following the script becomes $0, here the program, and the others become "$@".
    // Because of exec the exit status is the program's own.
    const auto checkUnderUmask = [&] {
        const std::vector<std::string> words{"-c", "umask 022 && exec \"$0\" \"$@\"", KORVELIN_CLI_PROGRAM, "check",
                                             "-q", received, "--html-out", pageFile.string()};
        return test::runProcess("/bin/sh", words, {}, {{"XDG_DATA_HOME", home.dataHome().string()}});
    };
    const auto modeOf = [](const std::filesystem::path& path) { return std::filesystem::status(path).permissions(); };

    const auto fresh = checkUnderUmask();
    ASSERT_EQ(fresh.exitCode, 0) << fresh.err;
    // Under umask 022 a file created with the usual 0666 would come out as 0644, so 0600 shows
    // that the program itself asks for the narrower mode.
    EXPECT_EQ(modeOf(folder / "report.zip"), std::filesystem::perms(0600));
    EXPECT_EQ(modeOf(pageFile), std::filesystem::perms(0600));
    EXPECT_EQ(test::readFile(pageFile), page);

    // Two modes that differ from 0600 and from each other: a replacement that took the mode of a
    // new file, or one fixed mode for both, would be noticed below.
    std::filesystem::permissions(folder / "report.zip", std::filesystem::perms(0640));
    std::filesystem::permissions(pageFile, std::filesystem::perms(0644));
    const auto again = checkUnderUmask();
    ASSERT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(modeOf(folder / "report.zip"), std::filesystem::perms(0640));
    EXPECT_EQ(modeOf(pageFile), std::filesystem::perms(0644));
}

// Each failure is compared as a whole text, so a second line or a changed word fails the test.
// Standard output must stay empty even though the page was asked for there.
TEST_F(CliCheck, FailuresAreOneLineOnStandardErrorWithTheirExitStatus)
{
    // This certificate is put into no store, so the signer cannot be found there. The message does
    // carry the certificate, which is why the expected text proposes importing it.
    const test::IssuedCertificate stranger = test::issueCertificate("Посторонний", {0x44});
    // Building the table already writes the first two files through receive; missing.vq7 is named
    // but never written. A message that cannot be checked gives status 1, a file that cannot be
    // found gives 6.
    const struct {
        std::string received;
        int status;
        std::string err;
        bool archiveLeft;
    } cases[] = {
        {receive("stranger.vq7", peerMessage(archive, stranger, false)), 1,
         "korvelin-cli: \"" + (folder / "stranger.vq7").string() + "\": the signer \"Посторонний\" (issuer \"Тестовый УЦ\", "
             "serial 44) is in none of your stores; the message carries the signer's certificate: korvelin-cli certs "
             "import --from-message " + (folder / "stranger.vq7").string() + " --store AddressBook shows who it is and "
             "imports it\n",
         false},
        {receive("empty.vq7", ""), 1,
         "korvelin-cli: \"" + (folder / "empty.vq7").string()
             + "\": Decryption failed (ASN1: unexpected end of data).\n",
         false},
        {(folder / "missing.vq7").string(), 6,
         "korvelin-cli: Cannot open \"" + (folder / "missing.vq7").string() + "\". The file cannot be found.\n",
         false},
    };
    for (const auto& c : cases) {
        const auto result = run({"check", c.received, "--html-out", "-"});
        EXPECT_EQ(result.exitCode, c.status) << c.received;
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, c.err);
        // The path where the archive would be, for example stranger.zip for stranger.vq7. That
        // message can be decrypted, so its case shows that content from an unknown signer is not
        // left on disk.
        const auto archivePath = std::filesystem::path(c.received).replace_extension(".zip");
        EXPECT_EQ(std::filesystem::exists(archivePath), c.archiveLeft) << c.received;
    }
}

// A message in RFC 5652's nested form (a bare SignedData under the type id-signedData) checks as
// ours does; one whose decrypted content is no signed message says so after the status.
TEST_F(CliCheck, TheNestedFormIsCheckedAndAContentThatIsNoSignedMessageIsSaid)
{
    // Signed without attributes, so the output must equal verifiedLine exactly, with no signing
    // time.
    const std::string nested
        = receive("report.vq7", test::encryptNested(test::peerSign(peer, archive, {&sender}, false), me));
    const auto checked = run({"check", nested, "--html-out", "-"});
    EXPECT_EQ(checked.exitCode, 0) << checked.err;
    EXPECT_EQ(checked.err, verifiedLine);
    EXPECT_EQ(checked.out, page);
    EXPECT_EQ(test::readFile(folder / "report.zip"), archive);

    // One encrypted message inside another: the outer layer decrypts for me, but what comes out is
    // again encrypted and not signed, so the check stops there and writes no archive.
    const std::string enveloped = receive("enveloped.vq7", test::encryptNested(test::peerEncrypt(peer, "x", me), me));
    const auto refused = run({"check", enveloped});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, "korvelin-cli: \"" + enveloped
                               + "\": No matching certificate was found (ASN1: wrong tag). The decrypted content is "
                                 "not a signed message.\n");
    EXPECT_FALSE(std::filesystem::exists(folder / "enveloped.zip"));
}

// A signed content that is no ZIP archive is a verified signature all the same: the check succeeds,
// keeps the content as the archive and says there is no page; a page file asked for is not made.
TEST_F(CliCheck, AContentThatIsNoZipArchiveChecksWithoutAPage)
{
    const std::string received = receive("plain.vq7", ownMessage("plain text"));
    const auto pageFile = folder / "page.htm";
    const std::string noPage = "; the content is no ZIP archive and has no protocol page\n";

    const auto result = run({"check", "--html-out", pageFile.string(), received});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, verifiedLine.substr(0, verifiedLine.size() - 1) + noPage);
    EXPECT_EQ(result.err, "korvelin-cli: notice: there is no protocol page; nothing was written to \""
                              + pageFile.string() + "\"\n");
    // The content is stored under the extension .zip whatever it is, so the signed bytes are not
    // lost.
    EXPECT_EQ(test::readFile(folder / "plain.zip"), "plain text");
    EXPECT_FALSE(std::filesystem::exists(pageFile));

    // Standard output stays reserved for the page even when there is none: a script reading it
    // gets nothing, and the line of the signer follows the notice on standard error.
    const auto toStandardOutput = run({"check", "--html-out", "-", received});
    EXPECT_EQ(toStandardOutput.exitCode, 0) << toStandardOutput.err;
    EXPECT_EQ(toStandardOutput.out, "");
    EXPECT_EQ(toStandardOutput.err,
              "korvelin-cli: notice: there is no protocol page; nothing was written to standard output\n"
                  + verifiedLine.substr(0, verifiedLine.size() - 1) + noPage);

    const auto json = run({"check", "--json", received});
    EXPECT_EQ(json.exitCode, 0) << json.err;
    EXPECT_NE(json.out.find("\"page\":null"), std::string::npos) << json.out;
    const auto withPage = run({"check", "--json", receive("report.vq7", ownMessage(archive))});
    // The archive's entry is REPORT.HTM, yet the JSON gives the name in lower case.
    EXPECT_NE(withPage.out.find("\"page\":\"report.htm\""), std::string::npos) << withPage.out;
}

// An archive without the received file's page: the check succeeds, and the page asked for is not
// made (an older file of that name stays as it was), which a notice on standard error says.
TEST_F(CliCheck, APageAskedForThatTheArchiveLacksIsANoticeAndNoFile)
{
    const std::string pageless = test::zipArchive({{.name = "data.bin", .data = "x"}});
    const std::string received = receive("report.vq7", ownMessage(pageless));
    const auto pageFile = folder / "page.htm";
    test::writeFile(pageFile, "an older page");
    const struct {
        std::string target;
        std::string notice;
    } cases[] = {
        {pageFile.string(), "nothing was written to \"" + pageFile.string() + "\""},
        {"-", "nothing was written to standard output"},
    };
    for (const auto& c : cases) {
        // With -q the line of the signer is gone but the notice remains, since the caller asked
        // for a page and did not get one.
        const auto result = run({"check", "-q", received, "--html-out", c.target});
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "korvelin-cli: notice: there is no protocol page; " + c.notice + "\n");
        EXPECT_EQ(test::readFile(folder / "report.zip"), pageless);
    }
    // Checked after both runs: neither the one that named this file nor the one for standard
    // output has touched it.
    EXPECT_EQ(test::readFile(pageFile), "an older page");
}

// A second certificate with the sender's issuer name and serial number, as a forger would make it
// or an old store might hold it: the check does not guess which one signed.
TEST_F(CliCheck, ASignerThatTwoStoredCertificatesMatchFailsListingBoth)
{
    // Issued anew with the same name and serial number as the sender, so issuer and serial fit
    // both. The thumbprint tells them apart in the expected lines.
    const test::IssuedCertificate twin = test::issueCertificate("Отправитель", {0x10});
    home.put("TrustedPeople", "twin", twin);
    // The signer is named by issuer and serial number alone and the message does not carry the
    // certificate, so the program depends on the stores to find it.
    const std::string received = receive(
        "report.vq7",
        test::peerEncrypt(peer, test::peerSign(peer, archive, {&sender}, false, test::NamedBy::issuerAndSerial, false),
                          me));
    const std::string issuer = "\"CN=Тестовый УЦ, O=Корвелин тест, C=RU\"";
    const auto match = [&](const test::IssuedCertificate& certificate) {
        return "  matches \"CN=Отправитель\", issued by " + issuer + ", serial 10, thumbprint "
               + test::thumbprintOf(certificate) + "\n";
    };

    const auto result = run({"check", received});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, "");
    // The order of the matches is part of the expected text: the twin from TrustedPeople comes
    // before the sender from AddressBook.
    EXPECT_EQ(result.err, "korvelin-cli: \"" + received
                              + "\": The certificate is ambiguous: more than one certificate has the issuer " + issuer
                              + " and the serial number 10.\n" + match(twin)
                              + match(sender)
                              + "  (issuers never give one serial number twice: remove the one that is not the "
                                "signer's by certs remove --sha1)\n");
    EXPECT_FALSE(std::filesystem::exists(folder / "report.zip"));

    // A message that carries the sender's certificate names it.
    const auto carried = run({"check", receive("carried.vq7", peerMessage(archive, sender, false))});
    // The twin is still stored here, so success shows that the carried certificate settles which
    // of the two signed.
    EXPECT_EQ(carried.exitCode, 0) << carried.err;
    EXPECT_EQ(carried.out, verifiedLine);
}

// The first signer decides the exit status here. Further signers are numbered by their place in
// the message and appended to the same line, whether verified, broken or not found.
TEST_F(CliCheck, EveryOtherSignerIsListedWithItsOutcome)
{
    const test::IssuedCertificate colleague = test::issueCertificate("Коллега", {0x20});
    const test::IssuedCertificate unknown = test::issueCertificate("Неизвестный", {0x30});
    home.put("AddressBook", "colleague", colleague);
    // The order matters: the sender comes first and gives the main line, the colleague becomes
    // signer 2 and the unknown one signer 3.
    const std::string signedByThree = test::peerSign(peer, archive, {&sender, &colleague, &unknown}, false);
    const std::string firstLine = verifiedLine.substr(0, verifiedLine.size() - 1);
    const std::string colleagueText = "signer 2 \"Коллега\", issuer \"Тестовый УЦ\", serial 20";
    const std::string unknownText
        = "; signer 3 with issuer \"CN=Тестовый УЦ, O=Корвелин тест, C=RU\", serial 30: not found in the stores\n";

    const auto good = run({"check", receive("good.vq7", test::peerEncrypt(peer, signedByThree, me))});
    EXPECT_EQ(good.exitCode, 0) << good.err;
    EXPECT_EQ(good.out, firstLine + "; " + colleagueText + ": verified" + unknownText);
    EXPECT_EQ(good.err, "");

    // The index counts from 0, so 1 breaks the signature of the colleague, printed as signer 2.
    // The sender's signature stays intact and the exit status remains 0.
    const std::string broken
        = receive("broken.vq7", test::peerEncrypt(peer, test::withSignatureBroken(signedByThree, 1), me));
    const std::string warning = "korvelin-cli: \"" + broken + "\": " + colleagueText + ": the signature does not verify\n";
    const auto told = run({"check", broken});
    EXPECT_EQ(told.exitCode, 0) << told.err;
    EXPECT_EQ(told.out, firstLine + "; " + colleagueText + ": signature does not verify" + unknownText);
    EXPECT_EQ(told.err, warning);
    // Quiet, the warning still goes to standard error.
    const auto quiet = run({"check", broken, "-q"});
    EXPECT_EQ(quiet.exitCode, 0);
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(quiet.err, warning);
}

// The archive's name is made by changing the extension to .zip. For content.ZIP that differs from
// the received name in case alone, and the program treats it as the same file, so the refusal does
// not depend on whether the file system distinguishes case.
TEST_F(CliCheck, AReceivedZipFileIsRefusedAndKept)
{
    const std::string message = ownMessage(archive);
    const std::string received = receive("content.ZIP", message);
    const auto result = run({"check", received});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, "korvelin-cli: The file \"" + received
                              + "\" is not checked: the archive of its content, with the extension .zip, would "
                                "replace the file itself.\n");
    // The received message must still be there unchanged, as it may be the user's sole copy.
    EXPECT_EQ(test::readFile(received), message);
}

TEST_F(CliCheck, UsageErrorsAndHelp)
{
    // In turn: no received file, two received files, an option without its value, an option given
    // twice and an unknown option. No test creates a.vq7, so status 2 instead of 6 shows that the
    // arguments are judged before a file is opened.
    for (const std::vector<std::string>& arguments :
         std::vector<std::vector<std::string>>{{"check"},
                                               {"check", "a.vq7", "b.vq7", "-o", "c.zip"},
                                               {"check", "a.vq7", "--html-out"},
                                               {"check", "a.vq7", "--html-out", "x", "--html-out", "y"},
                                               {"check", "a.vq7", "--verbose"}}) {
        const auto result = run(arguments);
        EXPECT_EQ(result.exitCode, 2) << arguments.size();
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err.find("usage: korvelin-cli check RECEIVED"), std::string::npos) << result.err;
    }
    // Help that was asked for is a success and goes to standard output, unlike the usage text
    // after an error.
    const auto help = run({"check", "--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("--html-out FILE"), std::string::npos);
    EXPECT_NE(run({"--help"}).out.find("check"), std::string::npos);
}

}  // namespace
}  // namespace korvelin::cli
