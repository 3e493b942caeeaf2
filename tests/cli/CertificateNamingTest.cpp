// SPDX-License-Identifier: GPL-3.0-or-later
// Naming a certificate for sign and certs remove: by its file, by its SHA-1 thumbprint as the
// viewer shows it or its first digits, by issuer text and a serial number with or without its
// leading 00, or by words of its common name or its e-mail address; a recipient's certificate file
// that no store holds.

#include "cli/CertificateNaming.h"
#include "core/certificates/SubjectMatch.h"
#include "platform/certificates/CertificateFile.h"
#include "support/CertificateFactory.h"
#include "support/OpenSslPeer.h"
#include "support/ProcessRunner.h"
#include "support/TestStoreHome.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace korvelin::cli {
namespace {

using test::KeyFile;

// sign() passes this name with --provider ahead of the naming options. The checking side,
// signedBy(), goes through the openssl command and does not use it.
constexpr const char* gostProvider = "Reference implementation of GOST engine";

// "AB 12 …" as the viewer writes a thumbprint, from openssl's "AB:12:…".
std::string viewerThumbprint(const test::OpenSslPeer& peer, const test::IssuedCertificate& certificate)
{
    // The certificate goes through a file because openssl is given it by -in. Taking the digest
    // from openssl rather than from the program keeps the expected thumbprint independent of the
    // code under test.
    const auto result = peer.run({"x509", "-noout", "-fingerprint", "-sha1", "-in",
                                  peer.write("certificate.pem", certificate.pem()).string()});
    // A SHA-1 digest is 20 bytes: 40 hex digits and 19 colons between the pairs make 59
    // characters. The text starts after the "=" of openssl's line, and the count cuts off the
    // newline at its end.
    std::string text = result.out.substr(result.out.find('=') + 1, 59);
    for (char& c : text)
        c = c == ':' ? ' ' : c;
    return text;
}

// Runs the command-line program as a child process against stores built in a temporary home, then
// lets openssl judge what it wrote. SetUp() fills the stores, sign() or run() starts the program,
// and signedBy() decrypts and verifies the output file. GoogleTest builds a new fixture object for
// each test, so a store changed by one test is not seen by the next. The order of the members
// matters: input is written through home, and output is derived from input.
class CliNaming : public testing::Test {
protected:
    test::TestStoreHome home;
    test::OpenSslPeer peer;
    // Serial 0x00 0xAA 0x31: the list shows 00AA31.
    test::IssuedCertificate me = test::issueCertificate("Я", {0x00, 0xAA, 0x31});
    // The high bit of 0x7F is clear, so this serial needs no leading 00, unlike 0xAA of the
    // certificate above, which DER would read as a negative number without it.
    test::IssuedCertificate correspondent = test::issueCertificate("Корреспондент", {0x7F});
    // signedBy() compares the decrypted message with this same text, so the two literals must be
    // changed together.
    std::filesystem::path input = home.writeFile("in.txt", "content to sign");
    // sign() names no output file. This is where the tests expect the program to put the message:
    // beside the input, under the input's stem.
    std::filesystem::path output = input.parent_path() / "in.vq7";

    void SetUp() override
    {
        // The key lies beside this certificate, so it can sign. The correspondent goes in without
        // one: it can be a recipient, but naming it as signer has to fail, which the failure test
        // below relies on.
        home.put("My", "me", me, KeyFile::plain);
        home.put("AddressBook", "correspondent", correspondent, KeyFile::none);
    }

    test::ProcessResult run(const std::vector<std::string>& arguments)
    {
        // XDG_DATA_HOME points the program at the test's own stores instead of those of the user
        // running the tests.
        return test::runProcess(KORVELIN_CLI_PROGRAM, arguments, {}, {{"XDG_DATA_HOME", home.dataHome().string()}});
    }

    // Builds "sign --provider P <names> in.txt", so a test passes just the options that name the
    // two certificates, and runs it through run().
    test::ProcessResult sign(const std::vector<std::string>& names)
    {
        std::vector<std::string> arguments{"sign", "--provider", gostProvider};
        arguments.insert(arguments.end(), names.begin(), names.end());
        arguments.push_back(input.string());
        // The output of an earlier run is removed first. Otherwise a failed run would seem to have
        // written a message, and signedBy() could approve the file of the run before.
        std::filesystem::remove(output);
        return run(arguments);
    }

    // Whether the output was signed by `signer` and is for `recipient` (the correspondent by default),
    // as the openssl command reads it with the recipient's key.
    bool signedBy(const test::IssuedCertificate& signer, const test::IssuedCertificate* recipient = nullptr)
    {
        // The recipient's private key is needed to read the message, so a successful decryption
        // also shows whom it was encrypted for.
        const test::IssuedCertificate& reader = recipient != nullptr ? *recipient : correspondent;
        // The output is a signed message inside an encrypted one. Decrypting with -outform DER
        // yields the inner signed message, which is handed to the verification below as its
        // standard input.
        const auto decrypted = peer.run({"cms", "-decrypt", "-binary", "-inform", "DER", "-in", output.string(),
                                         "-recip", peer.write("c.pem", reader.pem()).string(), "-inkey",
                                         peer.write("c.key", reader.pkcs8Pem()).string(), "-outform", "DER"});
        // A message that cannot be decrypted gives false rather than an assertion here, so the
        // failure is reported at the caller's line with the caller's label.
        if (decrypted.exitCode != 0)
            return false;
        // With -nointern openssl ignores the certificates carried in the message and looks for the
        // signer in s.pem, so a signature by another certificate fails. With -noverify the
        // signer's chain is not checked, since openssl is given no root here.
        const auto verified = peer.run({"cms", "-verify", "-binary", "-inform", "DER", "-noverify", "-nointern",
                                        "-certfile", peer.write("s.pem", signer.pem()).string()},
                                       decrypted.out);
        return verified.exitCode == 0 && verified.out == "content to sign";
    }
};

// Goes through the ways of naming both parties. Success means that the program exits with 0 and
// that the message is signed by me and readable by the correspondent, so a naming that resolves to
// the wrong certificate is noticed too.
TEST_F(CliNaming, ACertificateIsNamedByItsFileItsThumbprintOrItsIssuerAndSerial)
{
    const auto der = correspondent.der();
    const auto pemFile = home.writeFile("me.pem", me.pem());
    const auto derFile = home.writeFile("correspondent.cer", std::string(der.begin(), der.end()));
    // Turns the viewer's "AB 12" into "ab:12", a second spelling of the same digest. The cast to
    // unsigned char is needed because std::tolower is undefined for negative values other than
    // EOF.
    std::string colons = viewerThumbprint(peer, correspondent);
    for (char& c : colons)
        c = c == ' ' ? ':' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

    // The rows mix PEM and DER files, separate and "=" option values, and --recipient-sha1 with
    // --recipient-thumbprint. Stores are given by name or by number, 0 for My and 7 for
    // AddressBook. Issuer text may be a part of the name: both "Тестовый" and "УЦ" match "Тестовый
    // УЦ". The serial 00 AA 31 is found as "aa31" and as "00AA31".
    const std::vector<std::vector<std::string>> namings{
        {"--signer-cert", pemFile.string(), "--recipient-cert", derFile.string()},
        {"--signer-sha1", viewerThumbprint(peer, me), "--recipient-sha1=" + colons},
        {"--signer-cert", pemFile.string(), "--recipient-thumbprint", colons, "--recipient-store", "AddressBook"},
        {"--signer-store", "My", "--signer-issuer", "Тестовый", "--signer-serial", "aa31", "--recipient-store", "7",
         "--recipient-issuer", "УЦ", "--recipient-serial", "7F"},
        {"--signer-store", "0", "--signer-issuer", "Тестовый", "--signer-serial", "00AA31", "--recipient-cert",
         derFile.string()},
    };
    for (const auto& naming : namings) {
        const auto result = sign(naming);
        // naming[1] labels the row in a failure message. In most rows it is the value of the first
        // option.
        EXPECT_EQ(result.exitCode, 0) << naming[1] << ": " << result.err;
        EXPECT_TRUE(signedBy(me)) << naming[1];
    }
}

// Compares the whole error text, so a change of wording in the program shows up here. The
// recipient is valid in these rows, which leaves the signer's naming as the cause of the failure.
TEST_F(CliNaming, ACertificateNotFoundIsNamedInTheFailure)
{
    // Issued but never put into a store, so its file can be read while the lookup in the stores
    // finds nothing.
    const auto stranger = home.writeFile("stranger.pem", test::issueCertificate("Чужой", {0x55}).pem());
    const auto bundle = home.writeFile("bundle.pem", me.pem() + correspondent.pem());
    // The header line makes this look like PEM, but no certificate can be decoded from it, so the
    // program has to answer with its own message about the form of the file.
    const auto notACertificate = home.writeFile("note.pem", "-----BEGIN CERTIFICATE-----\nnonsense\n");
    const std::string recipient = "--recipient-cert=" + home.writeFile("c.pem", correspondent.pem()).string();
    // A serial typed as AA32 is reported as 00AA32, the form the list shows. The paths built from
    // dataHome() rely on home.writeFile() putting files directly into that directory. In the last
    // row the lookup succeeds and the failure comes later, from signing, so its message names the
    // input file and the store as well.
    const struct {
        std::vector<std::string> naming;
        std::string err;
    } cases[] = {
        {{"--signer-store", "My", "--signer-issuer", "Тестовый", "--signer-serial", "AA32", recipient},
         "korvelin-cli: store My holds no certificate with issuer \"Тестовый\" and serial number 00AA32 (the "
         "signer's certificate)\n"},
        {{"--signer-cert", stranger.string(), recipient},
         "korvelin-cli: no store holds the certificate of \"" + stranger.string() + "\" (the signer's certificate)\n"},
        {{"--signer-sha1", std::string(40, 'A'), recipient},
         "korvelin-cli: no store holds the certificate with SHA-1 thumbprint " + std::string(40, 'A')
             + " (the signer's certificate)\n"},
        {{"--signer-cert", home.writeFile("me.pem", me.pem()).string(), "--signer-store", "AddressBook", recipient},
         "korvelin-cli: store AddressBook does not hold the certificate of \""
             + (home.dataHome() / "me.pem").string() + "\" (the signer's certificate)\n"},
        {{"--signer-cert", bundle.string(), recipient},
         "korvelin-cli: \"" + bundle.string()
             + "\" holds more than one certificate; name one by its file or --sha1 thumbprint\n"},
        {{"--signer-cert", notACertificate.string(), recipient},
         "korvelin-cli: \"" + notACertificate.string() + "\" is not a certificate (PEM or DER expected)\n"},
        // The correspondent's certificate is found, but no key of it.
        {{"--signer-cert", home.writeFile("c.pem", correspondent.pem()).string(), recipient},
         "korvelin-cli: signing \"" + input.string() + "\" with the certificate of \""
             + (home.dataHome() / "c.pem").string()
             + "\" (store AddressBook): Encryption failed (The certificate's private key cannot be found).\n"},
    };
    for (const auto& c : cases) {
        const auto result = sign(c.naming);
        // Exit code 1 stands for a well-formed command that failed. The usage errors below end
        // with 2.
        EXPECT_EQ(result.exitCode, 1) << c.naming[1];
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, c.err);
        // Holds because sign() removed the output before the run, so a file found here would have
        // been written by the failed command.
        EXPECT_FALSE(std::filesystem::exists(output));
    }
    // The rows in order: no signer at all, a thumbprint of four digits, forty characters that are
    // not hex digits, an issuer and serial without a store, a serial with "0x" in front, and two
    // ways of naming the same signer. They are refused for their form, before it matters what the
    // stores hold.
    for (const std::vector<std::string>& usage : std::vector<std::vector<std::string>>{
             {recipient},
             {"--signer-sha1", "12:34", recipient},
             {"--signer-sha1", std::string(40, 'G'), recipient},
             {"--signer-serial", "AA31", "--signer-issuer", "УЦ", recipient},
             {"--signer-store", "My", "--signer-serial", "0x31", "--signer-issuer", "УЦ", recipient},
             {"--signer-sha1", std::string(40, 'A'), "--signer-cert", "x.pem", recipient}}) {
        const auto result = sign(usage);
        EXPECT_EQ(result.exitCode, 2) << usage.front() << ": " << result.err;
        // The first newline must also be the last character: a usage error is one line of text.
        EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
    }
}

// If the lookup stopped at the first store holding the certificate, it would take the copy in Root
// and signing would fail for want of a key. Success shows that the copy with the key is preferred.
TEST_F(CliNaming, WithoutAStoreTheSignerIsTakenWhereItsKeyIs)
{
    // The same certificate in Root (first in table order after My) without its key, in TrustedPeople with it.
    const auto other = test::issueCertificate("Другой", {0x42});
    home.put("Root", "other", other, KeyFile::none);
    home.put("TrustedPeople", "other", other, KeyFile::plain);
    const auto result = sign({"--signer-cert", home.writeFile("other.pem", other.pem()).string(), "--recipient-sha1",
                              viewerThumbprint(peer, correspondent)});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_TRUE(signedBy(other));
}

TEST_F(CliNaming, CertsRemoveTakesTheFileOrTheThumbprintAndRefusesACertificateOfSeveralStores)
{
    // From here the correspondent is in two stores, Root and AddressBook, and removing it without
    // --store is ambiguous.
    home.put("Root", "correspondent", correspondent);
    const auto file = home.writeFile("c.pem", correspondent.pem());
    const auto both = run({"certs", "remove", "--cert", file.string()});
    EXPECT_EQ(both.exitCode, 1);
    // The refusal removes nothing: the two removals below still find one copy in each store. The
    // stores are named in their table order, Root before AddressBook.
    EXPECT_EQ(both.err, "korvelin-cli: stores Root, AddressBook each hold the certificate of \"" + file.string()
                            + "\"; name one by --store\n");

    const auto fromRoot = run({"certs", "remove", "--cert", file.string(), "--store", "Root"});
    EXPECT_EQ(fromRoot.exitCode, 0) << fromRoot.err;
    EXPECT_EQ(fromRoot.out, "removed \"Корреспондент\" (issuer \"Тестовый УЦ\", serial 7F) from store Root\n");
    // With the copy in Root gone, one store is left that holds the certificate, so --store is no
    // longer needed.
    const auto bySha1 = run({"certs", "remove", "--sha1", viewerThumbprint(peer, correspondent)});
    EXPECT_EQ(bySha1.exitCode, 0) << bySha1.err;
    EXPECT_EQ(bySha1.out, "removed \"Корреспондент\" (issuer \"Тестовый УЦ\", serial 7F) from store AddressBook\n");
    // The same command again now finds nothing and fails, which shows that the removal above took
    // effect.
    const auto gone = run({"certs", "remove", "--sha1", viewerThumbprint(peer, correspondent)});
    EXPECT_EQ(gone.exitCode, 1);
    // rfind with position 0 tests for a prefix. The digits that follow in the message are not
    // compared.
    EXPECT_EQ(gone.err.rfind("korvelin-cli: no store holds the certificate with SHA-1 thumbprint ", 0), 0U) << gone.err;

    // A serial without its leading 00, in lower case.
    const auto mine = run({"certs", "remove", "--store", "My", "--issuer", "УЦ", "--serial", "aa31"});
    EXPECT_EQ(mine.exitCode, 0) << mine.err;
    // The reply shows the serial in full although it was typed without its 00, and reports that
    // the private key went with the certificate.
    EXPECT_EQ(mine.out, "removed \"Я\" (issuer \"Тестовый УЦ\", serial 00AA31) and its private key from store My\n");
}

// Issues a certificate with a subject of several attributes and, if given, an alternative name
// written as "email:address". The fields of the draft not set here keep their defaults.
test::IssuedCertificate issueNamed(test::DistinguishedName subject, std::vector<std::uint8_t> serial,
                                   std::optional<std::string> alternativeName = std::nullopt)
{
    test::CertificateDraft draft;
    draft.subject = std::move(subject);
    draft.serial = std::move(serial);
    draft.subjectAltName = std::move(alternativeName);
    return test::sharedCertificateFactory().issue(draft);
}

TEST(CertificateNames, EachWordOfANameIsAWordOfTheCommonNameOrTheNameIsAnEMailAddress)
{
    // The common name gives three words: "Иван", "Ёлкин" and "Ivanov". The two addresses differ,
    // so the cases can tell the subject's address from the one in the alternative name.
    const auto issued = issueNamed({{"CN", "Иван Ёлкин-Ivanov"}, {"emailAddress", "Ivanov@Example.ru"}}, {0x01},
                                   "email:i.petrov@mail.example");
    const auto certificate = platform::decodeCertificate(issued.der());
    // An assertion that ends the test, because the loop below dereferences the decoded
    // certificate.
    ASSERT_TRUE(certificate);
    // "Иван Петров" fails although its first word fits, as each word has to be found. "petrov"
    // fails because the part before the "@" counts as a whole, "i.petrov", and a domain alone
    // names nothing. The last two contain no word at all. They need a rule of their own, or "each
    // word matches" would hold for them trivially.
    const struct {
        const char* name;
        bool names;
    } cases[] = {
        {"ivanov", true},
        {"ИВАН", true},
        {"ёлкин", true},
        {"ЁЛКИН", true},
        {"Ivanov  Иван", true},      // in any order, blanks between
        {"Ёлкин-Ivanov", true},      // a hyphen parts words in both
        {"ivano", false},            // a word whole, not its start
        {"Иван Петров", false},      // every word of the name
        {"ivanov@example.ru", true}, // the subject's e-mail address, in any case
        {" IVANOV@EXAMPLE.RU ", true},
        {"i.petrov", true},  // the alternative name's, before its "@"
        {"i.petrov@mail.example", true},
        {"petrov", false},
        {"example.ru", false},
        {"", false},
        {" - ", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(core::NamesCertificate(c.name, *certificate), c.names) << c.name;
}

TEST(CertificateNames, AThumbprintIsNamedByEightToFortyOfItsDigits)
{
    // Separators are dropped and letters raised: "ab:cd:ef:01" has eight digits, the fewest
    // accepted. Forty, a whole SHA-1 thumbprint, is the most.
    EXPECT_EQ(thumbprintPrefix("ab:cd:ef:01"), "ABCDEF01");
    EXPECT_EQ(thumbprintPrefix(std::string(40, 'f')), std::string(40, 'F'));
    // One digit too few, one too many, and a right length with a character that is not a hex
    // digit.
    for (const std::string& refused : {std::string("1234567"), std::string(41, 'A'), std::string("1234567G")})
        EXPECT_FALSE(thumbprintPrefix(refused)) << refused;
}

TEST_F(CliNaming, ANameIsTheCommonNameOrEMailAddressOfOneCertificate)
{
    // "ivanov" fits the common names of both certificates, but the e-mail address belongs to the
    // first alone.
    const auto ivanov = issueNamed({{"CN", "Иван Ivanov"}, {"emailAddress", "ivanov@example.ru"}}, {0x21});
    const auto otherIvanov = issueNamed({{"CN", "Ivanov"}}, {0x22});
    // The key is stored with the first certificate only, and that is what decides between the two
    // when a signer is named "ivanov".
    home.put("My", "ivanov", ivanov, KeyFile::plain);
    home.put("AddressBook", "ivanov", otherIvanov, KeyFile::none);
    home.put("AddressBook", "petr1", issueNamed({{"CN", "Пётр Первый"}}, {0x23}), KeyFile::none);
    home.put("AddressBook", "petr2", issueNamed({{"CN", "Пётр Второй"}}, {0x24}), KeyFile::none);

    // Two certificates are named "Ivanov": the signer's is the one whose key is held.
    for (const auto& naming : std::vector<std::vector<std::string>>{
             {"--signer", "ivanov", "--recipient", "корреспондент"},
             {"--signer=IVANOV@example.ru", "--recipient-store", "AddressBook", "--recipient", "Корреспондент"}}) {
        // In the first row the held key settles the choice between two matches. In the second the
        // address fits a single certificate, with its letters in mixed case.
        const auto result = sign(naming);
        EXPECT_EQ(result.exitCode, 0) << naming[1] << ": " << result.err;
        EXPECT_TRUE(signedBy(ivanov)) << naming[1];
    }

    // The signer resolves as above, so the failure is due to the recipient: "ПЁТР" is a word of
    // two common names, and for a recipient no key breaks the tie.
    const auto several = sign({"--signer", "ivanov", "--recipient", "ПЁТР"});
    EXPECT_EQ(several.exitCode, 1);
    // Just the first line is compared exactly. The matches after it are searched for one by one,
    // so their order is left open.
    EXPECT_EQ(several.err.substr(0, several.err.find('\n')),
              "korvelin-cli: \"ПЁТР\" names more than one certificate (the recipient's certificate)");
    EXPECT_NE(several.err.find("  matches \"CN=Пётр Первый\", issued by"), std::string::npos) << several.err;
    EXPECT_NE(several.err.find("  matches \"CN=Пётр Второй\", issued by"), std::string::npos) << several.err;
    // The advice at the end names the option of the party in doubt, --recipient-sha1 rather than
    // --signer-sha1.
    EXPECT_TRUE(several.err.ends_with("(name one by --recipient-sha1 and its SHA-1 thumbprint: its first 8 or more "
                                      "digits will do)\n"))
        << several.err;
    EXPECT_FALSE(std::filesystem::exists(output));
    // Without a key to prefer, both of "Ivanov"'s certificates are named.
    EXPECT_EQ(sign({"--signer", "ivanov", "--recipient", "ivanov"}).exitCode, 1);

    // "ivan" in Latin letters is neither the Cyrillic "Иван" nor the whole word "Ivanov". In the
    // second row --recipient-store limits the search to My, while the correspondent is in
    // AddressBook.
    const struct {
        std::vector<std::string> naming;
        std::string err;
    } notFound[] = {
        {{"--signer", "ivan", "--recipient", "корреспондент"},
         "korvelin-cli: no certificate of the stores has the common name or e-mail address \"ivan\" (the signer's "
         "certificate)\n"},
        {{"--signer", "ivanov", "--recipient-store", "My", "--recipient", "корреспондент"},
         "korvelin-cli: no certificate of store My has the common name or e-mail address \"корреспондент\" (the "
         "recipient's certificate)\n"},
    };
    for (const auto& c : notFound) {
        const auto result = sign(c.naming);
        EXPECT_EQ(result.exitCode, 1) << c.naming[1];
        EXPECT_EQ(result.err, c.err);
        EXPECT_FALSE(std::filesystem::exists(output));
    }
    // A name made of a blank and a hyphen has no word to look for, and a name given together with
    // a thumbprint names the signer twice. Both count as usage errors, with exit code 2 instead of
    // 1.
    for (const auto& usage : std::vector<std::vector<std::string>>{
             {"--signer", " - ", "--recipient", "корреспондент"},
             {"--signer", "ivanov", "--signer-sha1", viewerThumbprint(peer, ivanov), "--recipient", "корреспондент"}}) {
        const auto result = sign(usage);
        EXPECT_EQ(result.exitCode, 2) << usage[1] << ": " << result.err;
        EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
    }
}

TEST_F(CliNaming, TheFirstEightOrMoreDigitsOfAThumbprintNameACertificate)
{
    // Eight digits are the shortest accepted prefix. They are put in lower case to show that the
    // case of the digits does not matter.
    std::string mine = test::thumbprintOf(me).substr(0, 8);
    for (char& c : mine)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Seventeen characters are six pairs and the five blanks between them, so the prefix ends on a
    // whole pair.
    const std::string theirs = viewerThumbprint(peer, correspondent).substr(0, 17);  // "AB 12 …": 12 digits
    const auto result = sign({"--signer-sha1", mine, "--recipient-thumbprint", theirs});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_TRUE(signedBy(me));

    // Seven digits are refused as a usage error, although they are the beginning of a thumbprint
    // the stores hold.
    const auto tooShort = sign({"--signer-sha1", mine.substr(0, 7), "--recipient-sha1", theirs});
    EXPECT_EQ(tooShort.exitCode, 2);
    // certs remove takes a prefix in the same way as sign does.
    const auto removed = run({"certs", "remove", "--sha1", test::thumbprintOf(correspondent).substr(0, 12)});
    EXPECT_EQ(removed.exitCode, 0) << removed.err;
    EXPECT_EQ(removed.out, "removed \"Корреспондент\" (issuer \"Тестовый УЦ\", serial 7F) from store AddressBook\n");
}

// A recipient's certificate file in none of the stores is the recipient as the file gives it, as
// the openssl command takes one; the stores still judge it, and a signer's file must be theirs.
TEST_F(CliNaming, ARecipientCertificateFileThatNoStoreHoldsIsUsedWithAWarning)
{
    const auto stranger = test::issueCertificate("Чужой", {0x55});
    // The lambda keeps one copy of the DER bytes, so that both iterators come from the same
    // vector.
    const auto file = home.writeFile("stranger.cer", [&] {
        const auto der = stranger.der();
        return std::string(der.begin(), der.end());
    }());
    const std::string signer = "--signer-sha1=" + test::thumbprintOf(me);
    // This warning is expected whether or not the certificate is trusted: being in no store and
    // having no trusted chain are reported separately.
    const std::string outside = "korvelin-cli: warning: the certificate of \"" + file.string()
                                + "\" is in none of your stores: the message is for the certificate as the file "
                                  "gives it (certs import --store AddressBook adds it)\n";

    // The issuer is in no store yet, so the chain ends with issuer-not-found. Without
    // --require-trusted that is a warning, and the message is still written.
    const auto untrusted = sign({signer, "--recipient-cert", file.string()});
    EXPECT_EQ(untrusted.exitCode, 0) << untrusted.err;
    EXPECT_NE(untrusted.err.find("korvelin-cli: warning: the recipient's certificate is not trusted: untrusted "
                                 "(issuer-not-found): \"CN=Чужой\"\n"),
              std::string::npos)
        << untrusted.err;
    EXPECT_TRUE(untrusted.err.ends_with(outside)) << untrusted.err;
    // Decrypting with the stranger's key shows that the message is for the certificate in the
    // file, not for one taken from the stores.
    EXPECT_TRUE(signedBy(me, &stranger));

    // Issued by a root of the stores, it is trusted by its chain all the same.
    home.put("Root", "authority", test::sharedCertificateFactory().authority());
    // With the issuer in Root the chain is complete, so --require-trusted lets the message
    // through. The exact comparison of the error text shows that the trust warning is gone.
    const auto trusted = sign({signer, "--recipient-cert", file.string(), "--require-trusted"});
    EXPECT_EQ(trusted.exitCode, 0) << trusted.err;
    EXPECT_EQ(trusted.err, outside);
    EXPECT_TRUE(signedBy(me, &stranger));

    test::CertificateDraft draft;
    draft.subject = {{"CN", "Самозванец"}};
    const auto selfSigned = test::CertificateFactory::selfSigned(draft);
    const auto selfSignedFile = home.writeFile("self.pem", selfSigned.pem());
    // A self-signed certificate is its own issuer, so the authority now in Root does not help it.
    // --require-trusted turns the warning into a refusal with exit code 3, and no message is
    // written.
    const auto refused = sign({signer, "--recipient-cert", selfSignedFile.string(), "--require-trusted"});
    EXPECT_EQ(refused.exitCode, 3);
    EXPECT_EQ(refused.err, "korvelin-cli: the recipient's certificate is not trusted: untrusted "
                           "(self-signed-not-trusted): \"CN=Самозванец\"; nothing signed (--require-trusted)\n");
    EXPECT_FALSE(std::filesystem::exists(output));

    // A store named is a store to find it in.
    const auto notThere = sign({signer, "--recipient-store", "AddressBook", "--recipient-cert", file.string()});
    EXPECT_EQ(notThere.exitCode, 1);
    EXPECT_EQ(notThere.err, "korvelin-cli: store AddressBook does not hold the certificate of \"" + file.string()
                                + "\" (the recipient's certificate)\n");
    EXPECT_FALSE(std::filesystem::exists(output));
}

}  // namespace
}  // namespace korvelin::cli
