// SPDX-License-Identifier: GPL-3.0-or-later
// korvelin-cli certs import, list --crl and remove --crl with revocation lists of the test CA made at
// test time, in DER and, written by `openssl crl`, in PEM.

#include "support/CertificateFactory.h"
#include "support/OpenSslPeer.h"
#include "support/ProcessRunner.h"
#include "support/TestStoreHome.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

namespace korvelin::cli {
namespace {

using test::CertificateDraft;

class CliRevocationLists : public testing::Test {
protected:
    test::ProcessResult run(const std::vector<std::string>& arguments)
    {
        return test::runProcess(KORVELIN_CLI_PROGRAM, arguments, {}, {{"XDG_DATA_HOME", home.dataHome().string()}});
    }

    static const test::IssuedCertificate& authority() { return test::sharedCertificateFactory().authority(); }

    std::string derFile(const std::string& name, const platform::CrlDraft& draft,
                        const test::IssuedCertificate& issuer = authority())
    {
        const std::vector<std::uint8_t> der = test::CertificateFactory::issueCrl(draft, issuer);
        return peer.write(name, std::string(der.begin(), der.end())).string();
    }

    std::string pemFile(const std::string& name, const platform::CrlDraft& draft)
    {
        const std::string der = derFile(name + ".der", draft);
        const auto converted = peer.run({"crl", "-inform", "DER", "-in", der, "-outform", "PEM", "-out", peer.file(name).string()});
        EXPECT_EQ(converted.exitCode, 0) << converted.err;
        return peer.file(name).string();
    }

    // The SHA-1 digest of a file as `openssl dgst` gives it, in upper case.
    std::string sha1Of(const std::string& file)
    {
        const auto digest = peer.run({"dgst", "-sha1", "-r", file});
        EXPECT_EQ(digest.exitCode, 0) << digest.err;
        std::string text = digest.out.substr(0, 40);
        for (char& c : text)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return text;
    }

    test::TestStoreHome home;
    test::OpenSslPeer peer;
};

platform::CrlDraft draftOf(std::string thisUpdate, std::vector<platform::RevokedEntry> revoked = {})
{
    platform::CrlDraft draft;
    draft.thisUpdate = std::move(thisUpdate);
    draft.revoked = std::move(revoked);
    return draft;
}

TEST_F(CliRevocationLists, ImportsListsAndRemovesThem)
{
    home.put("Root", "ca", authority());
    const std::string caList
        = derFile("ca.crl", draftOf("20200101000000Z", {{{0x11}, "20190101000000Z", 1}, {{0x12}, "20190101000000Z", {}}}));
    const std::string pemList = pemFile("ca.pem.crl", draftOf("20210101000000Z"));
    platform::CrlDraft stale = draftOf("20200601000000Z", {{{0x05}, "20200101000000Z", {}}});
    stale.nextUpdate = "20210101000000Z";
    CertificateDraft strangerDraft;
    strangerDraft.subject = {{"CN", "Чужой УЦ"}};
    const std::string strangerList = derFile("stranger.crl", stale, test::CertificateFactory::selfSigned(strangerDraft));
    const std::string garbage = peer.write("notes.crl", "not a list\n").string();

    const std::string caText = "the revocation list of \"Тестовый УЦ\" (this update 01.01.2020 00:00:00 UTC, 2 entries)";
    const struct {
        std::string name;
        std::vector<std::string> arguments;  // after "certs import"
        int exitCode;
        std::string out;
        std::string err;
    } imports[] = {
        {"DER, into CA as no store is named", {caList}, 0, "added " + caText + " to store CA\n", ""},
        {"PEM, into the store named",
         {"--store", "Root", pemList},
         0,
         "added the revocation list of \"Тестовый УЦ\" (this update 01.01.2021 00:00:00 UTC, 0 entries) to store Root\n",
         ""},
        {"the same list again", {"--store", "CA", caList}, 0, caText + " is already in store CA\n", ""},
        {"a list of an issuer the stores do not hold",
         {strangerList},
         0,
         "added the revocation list of \"Чужой УЦ\" (this update 01.06.2020 00:00:00 UTC, 1 entry) to store CA; its "
         "signature is not checked: no certificate of its issuer is in the stores\n",
         ""},
        {"neither a list nor a certificate",
         {garbage},
         1,
         "",
         "korvelin-cli: \"" + garbage + "\": refused: not a certificate, key container, bundle or revocation list\n"},
    };
    for (const auto& c : imports) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> arguments{"certs", "import"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const auto result = run(arguments);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, c.err);
    }
    // Each list is kept under the SHA-1 digest of its DER, which names it on the command line.
    const std::string caSha1 = sha1Of(caList);
    const std::string strangerSha1 = sha1Of(strangerList);
    EXPECT_TRUE(std::filesystem::exists(home.storeDirectory("CA") / (caSha1 + ".crl")));

    auto result = run({"certs", "list", "--crl"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out,
              "1\tТестовый УЦ\t01.01.2021 00:00:00\t31.12.2049 00:00:00\t0\tcurrent\t" + sha1Of(pemList + ".der") + "\n"
                  + (caSha1 < strangerSha1
                         ? "3\tТестовый УЦ\t01.01.2020 00:00:00\t31.12.2049 00:00:00\t2\tcurrent\t" + caSha1
                               + "\n3\tЧужой УЦ\t01.06.2020 00:00:00\t01.01.2021 00:00:00\t1\tout of date\t"
                               + strangerSha1 + "\n"
                         : "3\tЧужой УЦ\t01.06.2020 00:00:00\t01.01.2021 00:00:00\t1\tout of date\t" + strangerSha1
                               + "\n3\tТестовый УЦ\t01.01.2020 00:00:00\t31.12.2049 00:00:00\t2\tcurrent\t" + caSha1
                               + "\n"));
    result = run({"certs", "list", "--crl", "--store", "CA", "--json"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    const std::string strangerJson
        = R"({"store":3,"storeName":"CA","issuer":"Чужой УЦ","issuerName":"CN=Чужой УЦ","thisUpdate":"2020-06-01T00:00:00Z",)"
          R"("nextUpdate":"2021-01-01T00:00:00Z","currency":"outOfDate","entries":1,"sha1":")"
          + strangerSha1 + "\"}";
    EXPECT_NE(result.out.find(strangerJson), std::string::npos) << result.out;
    EXPECT_EQ(result.out.front(), '[');
    EXPECT_EQ(run({"certs", "list", "--crl", "--store", "My", "--json"}).out, "[]\n");

    // "УЦ" is in both issuers' names: nothing is removed, and the matches are listed.
    result = run({"certs", "remove", "--crl", "--store", "CA", "--issuer", "УЦ"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("more than one revocation list in store CA matches; nothing was removed"),
              std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("thumbprint " + caSha1), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("thumbprint " + strangerSha1), std::string::npos) << result.err;

    // The first digits of a thumbprint name the list too.
    std::string caPrefix = caSha1.substr(0, 10);
    for (char& c : caPrefix)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    result = run({"certs", "remove", "--crl", "--sha1", caPrefix});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "removed " + caText + " from store CA\n");
    EXPECT_FALSE(std::filesystem::exists(home.storeDirectory("CA") / (caSha1 + ".crl")));
    result = run({"certs", "remove", "--crl", "--sha1", caSha1});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, "korvelin-cli: no revocation list in the stores matches thumbprint " + caSha1 + "\n");
    result = run({"certs", "remove", "--crl", "--issuer", "Чужой", "-q"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(run({"certs", "list", "--crl", "--store", "CA"}).out, "");
}

TEST_F(CliRevocationLists, RefusesOptionsThatDoNotGoWithLists)
{
    const std::vector<std::vector<std::string>> usage{
        {"certs", "list", "--crl", "--long"},
        {"certs", "list", "--crl", "--gost"},
        {"certs", "remove", "--crl"},
        {"certs", "remove", "--crl", "--issuer", "УЦ", "--serial", "01"},
        {"certs", "remove", "--crl", "--sha1", "0123"},
    };
    for (const auto& arguments : usage) {
        const auto result = run(arguments);
        EXPECT_EQ(result.exitCode, 2) << arguments.back();
        EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
    }
}

}  // namespace
}  // namespace korvelin::cli
