// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/CertificateFactory.h"
#include "support/OpenSslPeer.h"
#include "support/ProcessRunner.h"
#include "support/TestStoreHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <utility>

namespace korvelin::cli {
namespace {

using test::KeyFile;

// The full name as the program lists it. sign() passes it by default, and the test of an unknown
// provider expects to see it quoted in the error.
constexpr const char* gostProvider = "Reference implementation of GOST engine";

// Here the signer and the recipient are named in the long form, by store, issuer and serial
// number. SetUp() stores certificates whose serials match the ones sign() passes, so a test adds
// just its input and the options it is about. Tests that name certificates differently build their
// own argument list and run the program directly.
class CliSign : public testing::Test {
protected:
    test::TestStoreHome home;
    // Must stay declared before the certificates: members are initialised in the order of
    // declaration, and the initialisers below call issue(), which uses the factory.
    test::CertificateFactory factory;
    // The serial bytes 0A 01 are what sign() writes as --signer-serial 0A01, and the
    // correspondent's 7F is its --recipient-serial. Changing one without the other leaves sign()
    // with no match.
    test::IssuedCertificate me = issue("Иванов Иван", {0x0A, 0x01});
    test::IssuedCertificate correspondent = issue("Петров Пётр", {0x7F});
    test::OpenSslPeer peer;

    void SetUp() override
    {
        // Protected, so tests that expect a signature with this key pass --password-file.
        home.put("My", "me", me, KeyFile::protectedByPassword, "секрет");
        home.put("AddressBook", "correspondent", correspondent);
        home.put("Root", "authority", factory.authority());
    }

    // No issuer is set in the draft, so it stays the factory's default, which sign() has to name
    // in its issuer options. The key kind defaults to 2001; the cipher test asks for 2012 keys.
    test::IssuedCertificate issue(const std::string& name, std::vector<std::uint8_t> serial,
                                  test::KeyKind key = test::KeyKind::gost2001)
    {
        test::CertificateDraft draft;
        draft.subject = {{"CN", name}};
        draft.serial = std::move(serial);
        draft.key = key;
        return factory.issue(draft);
    }

    test::ProcessResult sign(std::vector<std::string> extra, const std::string& provider = gostProvider)
    {
        // An empty provider leaves --provider out.
        std::vector<std::string> arguments{"sign",
                                           "--signer-store",     "My",
                                           "--signer-issuer",    "Тестовый УЦ",
                                           "--signer-serial",    "0A01",
                                           "--recipient-store",  "7",
                                           "--recipient-issuer", "Тестовый УЦ",
                                           "--recipient-serial", "7F"};
        // Inserted after the first element because "sign", the command itself, has to stay in
        // front.
        if (!provider.empty())
            arguments.insert(arguments.begin() + 1, {"--provider", provider});
        // `extra` comes last, so it can hold options and operands in whatever order a test wants
        // to try.
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return test::runProcess(KORVELIN_CLI_PROGRAM, arguments, {}, {{"XDG_DATA_HOME", home.dataHome().string()}});
    }
};

TEST_F(CliSign, SignsWithAProtectedKeyIntoTheProposedOutputName)
{
    const auto input = home.writeFile("report.txt", "quarterly report");
    const auto passwordFile = home.writeFile("password", "секрет\n");
    // No -o is given, so the output name is the one the program proposes: report.txt becomes
    // report.vq7 in the same directory.
    const auto result = sign({"--password-file", passwordFile.string(), input.string()});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // For a single input the status stands alone, without the file names that a run over several
    // inputs puts before it.
    EXPECT_EQ(result.out, "The file is encrypted and signed.\n");
    EXPECT_EQ(result.err, "");

    const auto output = input.parent_path() / "report.vq7";
    // An assertion, since the openssl steps below have nothing to read without the file.
    ASSERT_TRUE(std::filesystem::exists(output));
    const auto decrypted = peer.run({"cms", "-decrypt", "-binary", "-inform", "DER", "-in", output.string(), "-recip",
                                     peer.write("c.pem", correspondent.pem()).string(), "-inkey",
                                     peer.write("c.key", correspondent.pkcs8Pem()).string(), "-outform", "DER"});
    ASSERT_EQ(decrypted.exitCode, 0) << decrypted.err;
    // The decrypted bytes are themselves a signed message and go in on standard input. The
    // signer's certificate is taken from me.pem alone, and the content printed must be the
    // original text.
    const auto verified = peer.run({"cms", "-verify", "-binary", "-inform", "DER", "-noverify", "-nointern",
                                    "-certfile", peer.write("me.pem", me.pem()).string()},
                                   decrypted.out);
    ASSERT_EQ(verified.exitCode, 0) << verified.err;
    EXPECT_EQ(verified.out, "quarterly report");
}

// The only GOST provider installed is the default, and the start of its name in any case names it.
TEST_F(CliSign, TheOnlyProviderNeedsNoNameAndAPrefixNamesIt)
{
    const auto passwordFile = home.writeFile("password", "секрет\n");
    // An empty name leaves the option out, the second is a lower-case first word, and the third
    // stops in the middle of a word, so no whole words are required.
    for (const std::string provider : {"", "reference", "REFERENCE IMPL"}) {
        const auto input = home.writeFile("report.txt", "quarterly report");
        const auto result = sign({"--password-file", passwordFile.string(), input.string()}, provider);
        EXPECT_EQ(result.exitCode, 0) << provider << ": " << result.err;
        EXPECT_TRUE(std::filesystem::exists(input.parent_path() / "report.vq7")) << provider;
        // Removed so that the next pass cannot find the message of this one and succeed without
        // writing its own.
        std::filesystem::remove(input.parent_path() / "report.vq7");
    }
    // "GOST" does occur in the provider's name, but not at its start, so this shows that a match
    // elsewhere does not count.
    const auto unknown = sign({home.writeFile("in.txt", "x").string()}, "GOST");
    EXPECT_EQ(unknown.exitCode, 2);
    EXPECT_NE(unknown.err.find("provider 'GOST' is not in the provider list: '" + std::string(gostProvider) + "'"),
              std::string::npos)
        << unknown.err;
}

TEST_F(CliSign, FailuresGoToStandardErrorWithTheirExitStatus)
{
    const auto input = home.writeFile("in.txt", "content");
    const auto output = home.writeFile("out.vq7", "kept");
    const auto wrongPassword = home.writeFile("wrong", "не тот\n");

    // No password file is passed although the key is protected, yet the error is about the input:
    // a missing file is reported without the password being needed.
    const auto missing = sign({(input.parent_path() / "missing.txt").string()});
    EXPECT_EQ(missing.exitCode, 6);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err, "korvelin-cli: Cannot open \"" + (input.parent_path() / "missing.txt").string()
                               + "\". The file cannot be found.\n");

    // The -o file already exists with known content. A wrong password must be found out before
    // that file is touched, which the last line of the test checks.
    const auto locked = sign({"--password-file", wrongPassword.string(), input.string(), "-o", output.string()});
    EXPECT_EQ(locked.exitCode, 1);
    // The message names the input and repeats the issuer, serial number and store from the
    // options, so the user can see which key the password was for.
    EXPECT_EQ(locked.err, "korvelin-cli: signing \"" + input.string()
                              + "\" with a certificate with issuer \"Тестовый УЦ\" and serial number 0A01 (store My): "
                                "Wrong password of the private key.\n");
    EXPECT_EQ(test::readFile(output), "kept");
}

// Two correspondents' certificates of serial 7F, from "RT CA" and from "RT CA 2": "RT CA" names
// both, and the failure lists them with the thumbprints that name each alone.
TEST_F(CliSign, AnIssuerAndSerialMatchingSeveralCertificatesAreListedAndNothingIsSigned)
{
    // Sets an issuer name of its own, so that two certificates can share the serial 7F while their
    // issuers differ.
    const auto issuedBy = [&](const std::string& name, const std::string& issuer) {
        test::CertificateDraft draft;
        draft.subject = {{"CN", name}};
        draft.serial = {0x7F};
        draft.issuer = test::DistinguishedName{{"CN", issuer}};
        return factory.issue(draft);
    };
    // "RT CA" is also the beginning of "RT CA 2", which is how one issuer option fits both. The
    // fixture's correspondent has the serial 7F as well, but its issuer does not contain this
    // text.
    const test::IssuedCertificate first = issuedBy("Первый", "RT CA");
    const test::IssuedCertificate second = issuedBy("Второй", "RT CA 2");
    home.put("AddressBook", "first", first);
    home.put("AddressBook", "second", second);
    // Asks openssl for the thumbprint, so that the expected value does not come from the program
    // under test.
    const auto thumbprintOf = [&](const std::string& file) {
        const auto result = peer.run({"x509", "-inform", "DER", "-noout", "-fingerprint", "-sha1", "-in",
                                      (home.storeDirectory("AddressBook") / file).string()});
        std::string hex;
        // openssl prints a label, "=" and pairs of digits separated by colons. Taking the text
        // after "=" and keeping its hexadecimal digits turns "AB:CD" into "ABCD".
        for (const char c : result.out.substr(result.out.find('=') + 1))
            if (std::isxdigit(static_cast<unsigned char>(c)))
                hex += c;
        return hex;
    };
    const std::string firstThumbprint = thumbprintOf("first.cer");
    const std::string secondThumbprint = thumbprintOf("second.cer");
    // SHA-1 gives 20 bytes, hence 40 digits; a shorter text would mean that the output was not
    // read properly.
    ASSERT_EQ(secondThumbprint.size(), 40U);
    const auto input = home.writeFile("in.txt", "content");
    const auto password = home.writeFile("password", "секрет\n");
    const auto output = input.parent_path() / "in.vq7";
    // sign() cannot be used here, because it always adds an issuer and serial for the recipient,
    // and these are what the test varies.
    const std::vector<std::string> signer{"--provider",      gostProvider, "--signer-store",  "My",
                                          "--signer-issuer", "Тестовый УЦ", "--signer-serial", "0A01",
                                          "--password-file", password.string(), "--recipient-store", "7"};
    const auto run = [&](std::vector<std::string> recipient) {
        std::vector<std::string> arguments{"sign"};
        arguments.insert(arguments.end(), signer.begin(), signer.end());
        arguments.insert(arguments.end(), recipient.begin(), recipient.end());
        arguments.push_back(input.string());
        return test::runProcess(KORVELIN_CLI_PROGRAM, arguments, {}, {{"XDG_DATA_HOME", home.dataHome().string()}});
    };

    // The options are well formed, so this is a failure of the run with status 1 and not a usage
    // error with status 2.
    const auto ambiguous = run({"--recipient-issuer", "RT CA", "--recipient-serial", "7F"});
    EXPECT_EQ(ambiguous.exitCode, 1);
    EXPECT_EQ(ambiguous.out, "");
    EXPECT_EQ(ambiguous.err.rfind("korvelin-cli: The certificate is ambiguous: more than one certificate has the "
                                  "issuer \"RT CA\" and the serial number 7F.\n",
                                  0),
              0U)
        << ambiguous.err;
    // The line break in the searched text requires the thumbprint to end its line, so a listing
    // that cuts it short or adds to it is not accepted.
    const auto listed = [&](const std::string& thumbprint) {
        return ambiguous.err.find("thumbprint " + thumbprint + "\n") != std::string::npos;
    };
    EXPECT_TRUE(listed(firstThumbprint)) << ambiguous.err;
    EXPECT_TRUE(listed(secondThumbprint)) << ambiguous.err;
    EXPECT_NE(ambiguous.err.find("issued by \"CN=RT CA 2\""), std::string::npos) << ambiguous.err;
    // With two candidates the program must not pick one, so no message may exist at this point;
    // the next run creates it.
    EXPECT_FALSE(std::filesystem::exists(output));

    // The thumbprint, in either case, names the second alone.
    std::string lower = secondThumbprint;
    // openssl gave upper-case digits, so the lower-case copy tests the other spelling. The
    // parameter is unsigned char because std::tolower is not defined for negative values.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    const auto chosen = run({"--recipient-thumbprint", lower});
    EXPECT_EQ(chosen.exitCode, 0) << chosen.err;
    // Only the exit status of openssl matters here; the decrypted bytes go to a file that is not
    // looked at.
    const auto openedBy = [&](const test::IssuedCertificate& recipient) {
        return peer
                   .run({"cms", "-decrypt", "-binary", "-inform", "DER", "-in", output.string(), "-recip",
                         peer.write("r.pem", recipient.pem()).string(), "-inkey",
                         peer.write("r.key", recipient.pkcs8Pem()).string(), "-out", peer.file("inner").string()})
                   .exitCode
            == 0;
    };
    EXPECT_TRUE(openedBy(second));
    // The first certificate has the same serial number, so its failure shows that the thumbprint
    // decided who can read the message.
    EXPECT_FALSE(openedBy(first));

    // A thumbprint of three digits, a thumbprint together with a serial number, and an issuer
    // without a serial number. The last names just one stored certificate, and is refused all the
    // same.
    for (const auto& wrong : std::vector<std::vector<std::string>>{
             {"--recipient-thumbprint", "ABC"},
             {"--recipient-thumbprint", secondThumbprint, "--recipient-serial", "7F"},
             {"--recipient-issuer", "RT CA 2"}}) {
        const auto refused = run(wrong);
        EXPECT_EQ(refused.exitCode, 2) << refused.err;
        // The first line break has to be the last character, so a message that runs on to a second
        // line fails.
        EXPECT_EQ(refused.err.find('\n'), refused.err.size() - 1) << refused.err;
    }
}

// The runs are collected first and judged together, so each of them has to meet the same three
// conditions: status 2, nothing on standard output and a single line of error.
TEST_F(CliSign, UsageErrorsAreOneLineWithExitStatusTwo)
{
    const auto input = home.writeFile("in.txt", "content");
    // In order: an unknown provider, no input, two operands together with -o, an unknown and an
    // empty cipher, no certificates named, and an unknown store. The last two call the program
    // directly because sign() would fill in the very options they leave out or change.
    const std::vector<test::ProcessResult> results{
        sign({input.string()}, "No such provider"),
        sign({}),
        sign({input.string(), "extra", "-o", "out"}),
        sign({"--cipher", "aes", input.string()}),
        sign({"--cipher", "", input.string()}),
        test::runProcess(KORVELIN_CLI_PROGRAM, {"sign", "--provider", gostProvider, input.string()}),
        test::runProcess(KORVELIN_CLI_PROGRAM,
                         {"sign", "--provider", gostProvider, "--signer-store", "Mine", "--signer-issuer", "x",
                          "--signer-serial", "01", "--recipient-store", "7", "--recipient-issuer", "x",
                          "--recipient-serial", "01", input.string()}),
    };
    for (const auto& result : results) {
        EXPECT_EQ(result.exitCode, 2) << result.err;
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
    }
    // Checked once after all the runs, so a message written by any of them under the proposed name
    // would be found.
    EXPECT_FALSE(std::filesystem::exists(input.parent_path() / "in.vq7"));
}

// --cipher chooses the content cipher, which info then names; the newer ciphers need 2012 keys, and
// a 2001 recipient among several refuses them before anything is asked or written.
TEST_F(CliSign, TheCipherOptionChoosesTheContentCipher)
{
    // The sender has a 256-bit key and the recipient a 512-bit one, so the newer ciphers are tried
    // with both sizes in one message.
    const auto me2012 = issue("Иванов 2012", {0x0A, 0x02}, test::KeyKind::gost2012_256);
    const auto correspondent2012 = issue("Петров 2012", {0x7E}, test::KeyKind::gost2012_512);
    // Stored plain, so the runs below need no password file.
    home.put("My", "me2012", me2012, KeyFile::plain);
    home.put("AddressBook", "correspondent2012", correspondent2012);
    const auto input = home.writeFile("in.txt", "content");
    const auto output = input.parent_path() / "in.vq7";
    const auto run = [this](std::vector<std::string> arguments) {
        return test::runProcess(KORVELIN_CLI_PROGRAM, arguments, {}, {{"XDG_DATA_HOME", home.dataHome().string()}});
    };
    // The word given to --cipher, and the name that info must print for it.
    const std::pair<const char*, const char*> ciphers[] = {
        {"gost89", "GOST 28147-89"},
        {"kuznyechik", "Kuznyechik CTR-ACPKM-OMAC"},
        {"magma", "Magma CTR-ACPKM-OMAC"},
    };
    for (const auto& [cipher, name] : ciphers) {
        SCOPED_TRACE(cipher);
        // My now holds two certificates beginning with "Иванов", so the signer needs the longer
        // name. --encrypt-to-self makes the sender's own 2012 key a recipient too.
        const auto signed2012 = run({"sign", "--provider", gostProvider, "--signer", "Иванов 2012", "--recipient",
                                     "Петров 2012", "--encrypt-to-self", "--cipher", cipher, "-q", input.string()});
        ASSERT_EQ(signed2012.exitCode, 0) << signed2012.err;
        const auto info = run({"info", output.string()});
        EXPECT_EQ(info.exitCode, 0) << info.err;
        // The output is not removed between passes, so finding this cipher's name also shows that
        // the previous message was replaced. The " (" after it keeps a longer name from matching.
        EXPECT_NE(info.out.find(std::string("encrypted with ") + name + " ("), std::string::npos) << info.out;
    }

    // The last pass left its message behind, and it has to go before the final check can say
    // anything about the refused run.
    std::filesystem::remove(output);
    // The first recipient would be accepted on its own. The second is the fixture's correspondent
    // with its 2001 key, and it makes the whole message impossible, not just its own entry.
    const auto refused = run({"sign", "--provider", gostProvider, "--signer", "Иванов 2012", "--recipient",
                              "Петров 2012", "--recipient", "Петров Пётр", "--cipher", "magma", input.string()});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_NE(refused.err.find("Kuznyechik and Magma need every recipient's key to be a GOST R 34.10-2012 key."),
              std::string::npos)
        << refused.err;
    EXPECT_FALSE(std::filesystem::exists(output));
}

}  // namespace
}  // namespace korvelin::cli
