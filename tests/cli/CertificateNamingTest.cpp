// SPDX-License-Identifier: GPL-3.0-or-later
// Naming a certificate for sign and certs remove: by its file, by its SHA-1 thumbprint as the
// viewer shows it, or by issuer text and a serial number with or without its leading 00.

#include "support/CertificateFactory.h"
#include "support/OpenSslPeer.h"
#include "support/ProcessRunner.h"
#include "support/TestStoreHome.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace korvelin::cli {
namespace {

using test::KeyFile;

constexpr const char* gostProvider = "Reference implementation of GOST engine";

// "AB 12 …" as the viewer writes a thumbprint, from openssl's "AB:12:…".
std::string viewerThumbprint(const test::OpenSslPeer& peer, const test::IssuedCertificate& certificate)
{
    const auto result = peer.run({"x509", "-noout", "-fingerprint", "-sha1", "-in",
                                  peer.write("certificate.pem", certificate.pem()).string()});
    std::string text = result.out.substr(result.out.find('=') + 1, 59);
    for (char& c : text)
        c = c == ':' ? ' ' : c;
    return text;
}

class CliNaming : public testing::Test {
protected:
    test::TestStoreHome home;
    test::OpenSslPeer peer;
    // Serial 0x00 0xAA 0x31: the list shows 00AA31.
    test::IssuedCertificate me = test::issueCertificate("Я", {0x00, 0xAA, 0x31});
    test::IssuedCertificate correspondent = test::issueCertificate("Корреспондент", {0x7F});
    std::filesystem::path input = home.writeFile("in.txt", "content to sign");
    std::filesystem::path output = input.parent_path() / "in.vq7";

    void SetUp() override
    {
        home.put("My", "me", me, KeyFile::plain);
        home.put("AddressBook", "correspondent", correspondent, KeyFile::none);
    }

    test::ProcessResult run(const std::vector<std::string>& arguments)
    {
        return test::runProcess(KORVELIN_CLI_PROGRAM, arguments, {}, {{"XDG_DATA_HOME", home.dataHome().string()}});
    }

    test::ProcessResult sign(const std::vector<std::string>& names)
    {
        std::vector<std::string> arguments{"sign", "--provider", gostProvider};
        arguments.insert(arguments.end(), names.begin(), names.end());
        arguments.push_back(input.string());
        std::filesystem::remove(output);
        return run(arguments);
    }

    // Whether the output was signed by `signer` and is for the correspondent.
    bool signedBy(const test::IssuedCertificate& signer)
    {
        const auto decrypted = peer.run({"cms", "-decrypt", "-binary", "-inform", "DER", "-in", output.string(),
                                         "-recip", peer.write("c.pem", correspondent.pem()).string(), "-inkey",
                                         peer.write("c.key", correspondent.pkcs8Pem()).string(), "-outform", "DER"});
        if (decrypted.exitCode != 0)
            return false;
        const auto verified = peer.run({"cms", "-verify", "-binary", "-inform", "DER", "-noverify", "-nointern",
                                        "-certfile", peer.write("s.pem", signer.pem()).string()},
                                       decrypted.out);
        return verified.exitCode == 0 && verified.out == "content to sign";
    }
};

TEST_F(CliNaming, ACertificateIsNamedByItsFileItsThumbprintOrItsIssuerAndSerial)
{
    const auto der = correspondent.der();
    const auto pemFile = home.writeFile("me.pem", me.pem());
    const auto derFile = home.writeFile("correspondent.cer", std::string(der.begin(), der.end()));
    std::string colons = viewerThumbprint(peer, correspondent);
    for (char& c : colons)
        c = c == ' ' ? ':' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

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
        EXPECT_EQ(result.exitCode, 0) << naming[1] << ": " << result.err;
        EXPECT_TRUE(signedBy(me)) << naming[1];
    }
}

TEST_F(CliNaming, ACertificateNotFoundIsNamedInTheFailure)
{
    const auto stranger = home.writeFile("stranger.pem", test::issueCertificate("Чужой", {0x55}).pem());
    const auto bundle = home.writeFile("bundle.pem", me.pem() + correspondent.pem());
    const auto notACertificate = home.writeFile("note.pem", "-----BEGIN CERTIFICATE-----\nnonsense\n");
    const std::string recipient = "--recipient-cert=" + home.writeFile("c.pem", correspondent.pem()).string();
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
        EXPECT_EQ(result.exitCode, 1) << c.naming[1];
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, c.err);
        EXPECT_FALSE(std::filesystem::exists(output));
    }
    for (const std::vector<std::string>& usage : std::vector<std::vector<std::string>>{
             {recipient},
             {"--signer-sha1", "12:34", recipient},
             {"--signer-sha1", std::string(40, 'G'), recipient},
             {"--signer-serial", "AA31", "--signer-issuer", "УЦ", recipient},
             {"--signer-store", "My", "--signer-serial", "0x31", "--signer-issuer", "УЦ", recipient},
             {"--signer-sha1", std::string(40, 'A'), "--signer-cert", "x.pem", recipient}}) {
        const auto result = sign(usage);
        EXPECT_EQ(result.exitCode, 2) << usage.front() << ": " << result.err;
        EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
    }
}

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
    home.put("Root", "correspondent", correspondent);
    const auto file = home.writeFile("c.pem", correspondent.pem());
    const auto both = run({"certs", "remove", "--cert", file.string()});
    EXPECT_EQ(both.exitCode, 1);
    EXPECT_EQ(both.err, "korvelin-cli: stores Root, AddressBook each hold the certificate of \"" + file.string()
                            + "\"; name one by --store\n");

    const auto fromRoot = run({"certs", "remove", "--cert", file.string(), "--store", "Root"});
    EXPECT_EQ(fromRoot.exitCode, 0) << fromRoot.err;
    EXPECT_EQ(fromRoot.out, "removed \"Корреспондент\" (issuer \"Тестовый УЦ\", serial 7F) from store Root\n");
    const auto bySha1 = run({"certs", "remove", "--sha1", viewerThumbprint(peer, correspondent)});
    EXPECT_EQ(bySha1.exitCode, 0) << bySha1.err;
    EXPECT_EQ(bySha1.out, "removed \"Корреспондент\" (issuer \"Тестовый УЦ\", serial 7F) from store AddressBook\n");
    const auto gone = run({"certs", "remove", "--sha1", viewerThumbprint(peer, correspondent)});
    EXPECT_EQ(gone.exitCode, 1);
    EXPECT_EQ(gone.err.rfind("korvelin-cli: no store holds the certificate with SHA-1 thumbprint ", 0), 0U) << gone.err;

    // A serial without its leading 00, in lower case.
    const auto mine = run({"certs", "remove", "--store", "My", "--issuer", "УЦ", "--serial", "aa31"});
    EXPECT_EQ(mine.exitCode, 0) << mine.err;
    EXPECT_EQ(mine.out, "removed \"Я\" (issuer \"Тестовый УЦ\", serial 00AA31) and its private key from store My\n");
}

}  // namespace
}  // namespace korvelin::cli
