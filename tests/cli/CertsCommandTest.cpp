// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/CertificateFactory.h"
#include "support/CertificateFiles.h"
#include "support/OpenSslPeer.h"
#include "support/ProcessRunner.h"
#include "support/TerminalRun.h"
#include "support/TestStoreHome.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <set>
#include <sstream>

namespace korvelin::cli {
namespace {

using test::CertificateDraft;

// Runs the certs commands of the command-line program as child processes, each test with its own
// store home, and checks the exit code, the two output streams and the files left in the stores. A
// test writes certificates and keys to files, passes their paths to import, and follows them
// through list, export and remove. CliImport extends this fixture with an owner, an intermediate
// and a root certificate shared by its tests, which it packs into containers, bundles and bags.
// The table tests there delete the store directory before each case, so the expected file counts
// start from nothing.
class CliCerts : public testing::Test {
protected:
    static const test::CertificateFactory& factory()
    {
        // A function-local static is built on first use and kept until the program ends, so the
        // tests share one issuer instead of making a new one each time.
        static const test::CertificateFactory instance;
        return instance;
    }

    test::ProcessResult run(const std::vector<std::string>& arguments)
    {
        return test::runProcess(KORVELIN_CLI_PROGRAM, arguments, {},
                                {{"XDG_DATA_HOME", home.dataHome().string()}});
    }

    test::IssuedCertificate issue(const std::string& name, std::vector<std::uint8_t> serial)
    {
        CertificateDraft draft;
        // The "77" of the second attribute comes back as the third column of certs list, which the
        // round-trip test compares.
        draft.subject = {{"CN", name}, {"1.2.643.3.141.1.1", "77"}, {"1.2.643.3.141.1.2", "1"}};
        draft.serial = std::move(serial);
        return factory().issue(draft);
    }

    // "Store:files" for each store that holds files (certificates and keys), in the stores' order.
    std::string storeFiles()
    {
        std::string text;
        // The expected texts follow the order of this list, as in "My:2 Root:1 CA:1". Stores
        // without files are left out, so the empty text means that nothing was stored.
        for (const char* store : {"My", "Root", "Trust", "CA", "AuthRoot", "TrustedPublisher", "TrustedPeople",
                                  "AddressBook"}) {
            if (const std::size_t count = filesIn(store); count != 0)
                text += (text.empty() ? "" : " ") + std::string(store) + ":" + std::to_string(count);
        }
        return text;
    }

    // Counts directory entries, so a certificate stored with its key counts as two.
    std::size_t filesIn(std::string_view store)
    {
        // With an error code the iterator does not throw when the directory does not exist: it
        // becomes the end iterator and the count stays 0. A store that was never written to
        // therefore counts as empty.
        std::error_code ec;
        std::size_t count = 0;
        for (auto it = std::filesystem::directory_iterator(home.storeDirectory(store), ec);
             !ec && it != std::filesystem::directory_iterator(); ++it)
            ++count;
        return count;
    }

    test::TestStoreHome home;
};

// The common shape of a failed command: the given exit code, nothing on standard output, and a
// single line on standard error.
void expectOneLineError(const test::ProcessResult& result, int exitCode)
{
    EXPECT_EQ(result.exitCode, exitCode);
    EXPECT_EQ(result.out, "");
    // Needed before the next check. For an empty text find() returns npos and size() - 1 wraps
    // round to the same value, so the comparison would pass. As an ASSERT in a helper it leaves
    // this function, not the calling test.
    ASSERT_FALSE(result.err.empty());
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
}

// Follows two certificates through import, list and remove. One goes into My with an encrypted
// key, the other into AddressBook without one.
TEST_F(CliCerts, ImportListAndRemoveRoundTrip)
{
    const auto mine = issue("Мой сертификат", {0x00, 0x9F});
    const auto theirs = issue("Корреспондент", {0x05});
    const auto key = home.writeFile("mine.key", mine.pkcs8Pem("секрет"));
    // The newline at the end of the file is not part of the password: the key was encrypted
    // without it, and the import has to succeed.
    const auto password = home.writeFile("password.txt", "секрет\n");

    auto result = run({"certs", "import", "--store", "My", home.writeFile("mine.pem", mine.pem()).string(), "--key",
                       key.string(), "--password-file", password.string()});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    const auto der = theirs.der();
    // The store is given by its number here, 7 for AddressBook, and the file is DER where the
    // first one was PEM.
    result = run({"certs", "import", "--store", "7", home.writeFile("theirs.cer", std::string(der.begin(), der.end())).string()});
    EXPECT_EQ(result.exitCode, 0) << result.err;

    struct stat keyStat {};
    bool keyFound = false;
    // The key file is found by its extension, so the test does not depend on the name the program
    // chose for it.
    for (const auto& entry : std::filesystem::directory_iterator(home.storeDirectory("My"))) {
        if (entry.path().extension() == ".key") {
            ASSERT_EQ(stat(entry.path().c_str(), &keyStat), 0);
            keyFound = true;
        }
    }
    // Without this check a store with no key file would be reported as a key with mode 0, which
    // hides the real cause.
    ASSERT_TRUE(keyFound);
    // The mask drops the file type bits. 0600 means that the owner alone can read and write the
    // key.
    EXPECT_EQ(keyStat.st_mode & 0777, 0600U);

    result = run({"certs", "list"});
    EXPECT_EQ(result.exitCode, 0);
    // Columns are separated by tabs, starting with the store's number and the common name and
    // ending with the serial and the algorithm's identifier. Rows come in store order, 0 before 7.
    // The serial 00 9F keeps its leading zeros.
    EXPECT_EQ(result.out,
              "0\tМой сертификат\t77\tТестовый УЦ\t05.03.2010 07:08:09\t01.01.2035 00:00:00\t009F\t1.2.643.2.2.3\n"
              "7\tКорреспондент\t77\tТестовый УЦ\t05.03.2010 07:08:09\t01.01.2035 00:00:00\t05\t1.2.643.2.2.3\n");
    result = run({"certs", "list", "--store", "AddressBook", "--gost", "--lrd"});
    // The row begins with the store's number, so this shows that a row from AddressBook passed
    // both filters.
    EXPECT_EQ(result.out.substr(0, 2), "7\t");

    // The issuer is given by a part of its name and the serial in lower case, where the list shows
    // 009F.
    result = run({"certs", "remove", "--store", "My", "--issuer", "УЦ", "--serial", "009f"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "removed \"Мой сертификат\" (issuer \"Тестовый УЦ\", serial 009F) and its private key from store My\n");
    // Zero files means that the key was deleted along with the certificate.
    EXPECT_EQ(filesIn("My"), 0U);
    result = run({"certs", "remove", "--store", "My", "--issuer", "УЦ", "--serial", "009F"});
    expectOneLineError(result, 1);
    EXPECT_EQ(run({"certs", "list", "--store", "0"}).out, "");
}

// "RT CA" is in both issuer names: nothing is removed, and both matches are listed.
TEST_F(CliCerts, RemovingByAnAmbiguousIssuerTextRemovesNothing)
{
    // The two certificates share the serial 7F, so the issuer text has to tell them apart. The
    // second argument of put() becomes the file name, which the check for "RT CA.cer" relies on.
    for (const std::string issuer : {"RT CA", "RT CA 2"}) {
        CertificateDraft draft;
        draft.subject = {{"CN", "from " + issuer}};
        draft.serial = {0x7F};
        draft.issuer = test::DistinguishedName{{"CN", issuer}};
        home.put("AddressBook", issuer, factory().issue(draft));
    }
    // "RT CA" is also the beginning of "RT CA 2", and an exact match is not preferred over a
    // partial one. A caller has to give a text that fits one issuer.
    const auto ambiguous = run({"certs", "remove", "--store", "AddressBook", "--issuer", "RT CA", "--serial", "7F"});
    EXPECT_EQ(ambiguous.exitCode, 1);
    EXPECT_EQ(ambiguous.out, "");
    EXPECT_NE(ambiguous.err.find("more than one certificate"), std::string::npos) << ambiguous.err;
    EXPECT_NE(ambiguous.err.find("\"CN=from RT CA\", issued by \"CN=RT CA\", serial 7F"), std::string::npos)
        << ambiguous.err;
    EXPECT_NE(ambiguous.err.find("\"CN=from RT CA 2\", issued by \"CN=RT CA 2\", serial 7F"), std::string::npos)
        << ambiguous.err;
    // Both files are still there, so the refusal came before anything was deleted.
    EXPECT_EQ(filesIn("AddressBook"), 2U);

    // The longer text fits the second issuer alone. The checks after it show that the other
    // certificate stays.
    const auto removed = run({"certs", "remove", "--store", "AddressBook", "--issuer", "RT CA 2", "--serial", "7F"});
    EXPECT_EQ(removed.exitCode, 0) << removed.err;
    EXPECT_NE(removed.out.find("\"from RT CA 2\""), std::string::npos) << removed.out;
    EXPECT_TRUE(std::filesystem::exists(home.storeDirectory("AddressBook") / "RT CA.cer"));
    EXPECT_EQ(filesIn("AddressBook"), 1U);
}

TEST_F(CliCerts, RefusedImportsWriteNothing)
{
    const auto mine = issue("Mine", {0x01});
    const auto other = issue("Other", {0x02});
    const auto certificate = home.writeFile("mine.pem", mine.pem()).string();
    // The rows in order: plain text, a file that does not exist, the key of another certificate, a
    // certificate given as the key, an encrypted key without a password, and an encrypted key with
    // a wrong one. In the last four the certificate itself is good, yet it must not be stored
    // without the key that was asked for.
    const std::vector<std::vector<std::string>> refused{
        {"certs", "import", "--store", "My", home.writeFile("note.txt", "just text").string()},
        {"certs", "import", "--store", "My", (home.dataHome() / "absent.pem").string()},
        {"certs", "import", "--store", "My", certificate, "--key", home.writeFile("other.key", other.pkcs8Pem()).string()},
        {"certs", "import", "--store", "My", certificate, "--key", certificate},
        {"certs", "import", "--store", "My", certificate, "--key", home.writeFile("p.key", mine.pkcs8Pem("pw")).string()},
        {"certs", "import", "--store", "My", certificate, "--key", home.writeFile("p2.key", mine.pkcs8Pem("pw")).string(),
         "--password-file", home.writeFile("wrong.txt", "nope\n").string()},
    };
    for (const auto& arguments : refused) {
        // A file that cannot be read is a failure of input and output.
        expectOneLineError(run(arguments), arguments[4].ends_with("absent.pem") ? 6 : 1);
        // Checked after each command, so the first one that leaves a file behind is identified by
        // its arguments. Index 4 is the file to import.
        EXPECT_EQ(filesIn("My"), 0U) << arguments[4];
    }
}

// `"Subject" (issuer "Тестовый УЦ", serial XX)` as the import report names a certificate.
std::string named(const std::string& subject, const std::string& serial)
{
    // The issuer is fixed because the certificates named through this helper were issued by the
    // same test authority.
    return "\"" + subject + "\" (issuer \"Тестовый УЦ\", serial " + serial + ")";
}

// Imports of files as users receive them: key containers made by `openssl pkcs12 -export` with the
// GOST engine, bundles and bags, and what is no certificate at all.
class CliImport : public CliCerts {
protected:
    // GoogleTest calls this once before the first test of the suite, so the certificates are made
    // once and shared. Tests must not change them.
    static void SetUpTestSuite()
    {
        owner_ = new test::IssuedCertificate(test::issueCertificate("Владелец", {0x11}));
        // It is called an intermediate, but it did not issue the owner's certificate: both come
        // from "Тестовый УЦ". The import still treats it as a chain certificate when it arrives in
        // the owner's container.
        intermediate_ = new test::IssuedCertificate(test::issueCertificate("Промежуточный УЦ", {0x12}));
    }
    static void TearDownTestSuite()
    {
        delete owner_;
        delete intermediate_;
    }

    // Valid between SetUpTestSuite() and TearDownTestSuite(), as the pointer is null before that
    // and deleted after.
    static const test::IssuedCertificate& owner() { return *owner_; }
    static const test::IssuedCertificate& intermediate() { return *intermediate_; }
    static const test::IssuedCertificate& authority() { return test::sharedCertificateFactory().authority(); }

    // Writes a container with the owner's certificate and key, plus the intermediate and the root
    // as further certificates, and returns its path. The protection arguments are extra openssl
    // options, such as the GOST ciphers used below.
    std::string container(const std::string& name, const std::string& password,
                          const std::vector<std::string>& protection = {}) const
    {
        return test::MakeKeyContainer(peer, name, owner(), {&intermediate(), &authority()}, password, protection)
            .string();
    }

    test::ProcessResult runWithInput(const std::vector<std::string>& arguments, const std::string& input)
    {
        // The same call as run(), but with text on standard input, from which "--password-file -"
        // reads the password.
        return test::runProcess(KORVELIN_CLI_PROGRAM, arguments, input, {{"XDG_DATA_HOME", home.dataHome().string()}});
    }

    test::OpenSslPeer peer;

private:
    // Plain pointers let the suite decide when the certificates are made and deleted, instead of
    // leaving that to the initialisation of statics at program start.
    static inline test::IssuedCertificate* owner_ = nullptr;
    static inline test::IssuedCertificate* intermediate_ = nullptr;
};

// Each case compares the whole of both output streams and the files in the stores, so an import
// that reports a refusal but still writes something fails the test.
TEST_F(CliImport, ImportsEachKindOfFileWithOneLinePerCertificate)
{
    const std::string ownerLine = "added " + named("Владелец", "11") + " and its private key to store My\n";
    // Without --with-chain the other certificates of a container are reported but not stored. The
    // suggested store depends on the certificate: CA for the one issued by somebody else, Root for
    // the self-signed one.
    const std::string chainLines = "not imported " + named("Промежуточный УЦ", "12")
                                   + ": a chain certificate of the container (--with-chain adds it to store CA)\n"
                                   + "not imported " + named("Тестовый УЦ", "0CA0")
                                   + ": a chain certificate of the container (--with-chain adds it to store Root)\n";
    const std::string protectedContainer = container("Иванов.pfx", "secret");
    const std::string openContainer = container("open.p12", "");
    // The key, the certificates and the MAC are protected by GOST algorithms here. The password is
    // in Cyrillic, so its encoding is put to the test as well.
    const std::string gostContainer
        = container("gost.p12", "пароль", {"-keypbe", "gost89", "-certpbe", "gost89", "-macalg", "md_gost12_256"});
    const std::string password = peer.write("password.txt", "secret\n").string();
    // Two letters are swapped, so the file is read without trouble and the failure comes from the
    // password itself.
    const std::string wrongPassword = peer.write("wrong.txt", "secert\n").string();
    const std::string bundle = peer.write("bundle.pem", owner().pem() + intermediate().pem() + authority().pem()).string();
    const std::string bag = test::MakeCertificateBag(peer, "bag.p7b", {&owner(), &authority()}).string();
    const std::string pemBag = test::MakeCertificateBag(peer, "bag.p7c", {&intermediate()}, "PEM").string();
    const std::string garbage = peer.write("garbage.cer", "not a certificate at all\n").string();
    const std::string loneKey = peer.write("owner.key", owner().pkcs8Pem()).string();
    const std::string ownerFile = peer.write("owner.pem", owner().pem()).string();
    const std::string otherKey = peer.write("intermediate.key", intermediate().pkcs8Pem()).string();
    // The iteration count is replaced after the container has been made, so the test does not have
    // to spend a million iterations on building it. Its password is the right one, which leaves
    // the amount of work as the reason for the refusal.
    const std::vector<std::uint8_t> slowMac = test::WithMacIterations(
        test::MakeKeyContainerOfShape(owner(), "secret", {1, 2048, false, 2048, EVP_get_digestbyname("md_gost12_512")}),
        1'000'000);
    const std::string slowContainer = peer.write("slow.p12", std::string(slowMac.begin(), slowMac.end())).string();
    // 100,000,000 iterations are reported as 50.0 times the limit, so the limit is worth about
    // 2,000,000 iterations of this kind. The case gives no password, and the amount of work is
    // still what the refusal names.
    const std::vector<std::uint8_t> slowKeyDer = test::KeyFileAskingIterations(100'000'000);
    const std::string slowKey = peer.write("slow.key", std::string(slowKeyDer.begin(), slowKeyDer.end())).string();

    // A count of two, as in "My:2", is the certificate and its key. With --with-chain one import
    // fills three stores. The path in an error is that of the file at fault: the key file when the
    // key does not fit or asks for too much work, but the container when a key file is given along
    // with it.
    const struct Case {
        std::string name;
        std::vector<std::string> arguments;  // after "certs import"
        std::string input;                   // standard input
        int exitCode;
        std::string out;
        std::string err;
        std::string stores;
    } cases[] = {
        {"PKCS#12 with a password from a file", {"--store", "My", protectedContainer, "--password-file", password}, "",
         0, ownerLine + chainLines, "", "My:2"},
        {"PKCS#12 with its chain", {"--store", "My", protectedContainer, "--password-file", password, "--with-chain"},
         "", 0,
         ownerLine + "added " + named("Промежуточный УЦ", "12") + " to store CA\n" + "added "
             + named("Тестовый УЦ", "0CA0") + " to store Root\n",
         "", "My:2 Root:1 CA:1"},
        {"PKCS#12 with the empty password, into the store chosen", {"--store", "TrustedPeople", openContainer}, "", 0,
         "added " + named("Владелец", "11") + " and its private key to store TrustedPeople\n" + chainLines, "",
         "TrustedPeople:2"},
        {"PKCS#12 protected by GOST, the password from standard input",
         {"--store", "My", gostContainer, "--password-file", "-"}, "пароль\n", 0, ownerLine + chainLines, "", "My:2"},
        {"PKCS#12, wrong password", {"--store", "My", protectedContainer, "--password-file", wrongPassword}, "", 1, "",
         "korvelin-cli: \"" + protectedContainer + "\": refused: a PKCS#12 key container; the password is wrong\n", ""},
        {"PKCS#12, no password and no terminal", {"--store", "My", protectedContainer}, "", 1, "",
         "korvelin-cli: \"" + protectedContainer
             + "\": refused: a PKCS#12 key container; no password was given (--password-file FILE, or run on a "
               "terminal)\n",
         ""},
        {"PKCS#12 with a key file", {"--store", "My", openContainer, "--key", loneKey}, "", 1, "",
         "korvelin-cli: \"" + openContainer
             + "\": refused: a key container brings its own key; no key file is taken with it\n",
         ""},
        {"PEM bundle", {"--store", "AddressBook", bundle}, "", 0,
         "added " + named("Владелец", "11") + " to store AddressBook\n" + "added " + named("Промежуточный УЦ", "12")
             + " to store AddressBook\n" + "added " + named("Тестовый УЦ", "0CA0") + " to store AddressBook\n",
         "", "AddressBook:3"},
        {"PKCS#7 bag, DER", {"--store", "CA", bag}, "", 0,
         "added " + named("Владелец", "11") + " to store CA\n" + "added " + named("Тестовый УЦ", "0CA0")
             + " to store CA\n",
         "", "CA:2"},
        {"PKCS#7 bag, PEM", {"--store", "CA", pemBag}, "", 0,
         "added " + named("Промежуточный УЦ", "12") + " to store CA\n", "", "CA:1"},
        {"garbage", {"--store", "My", garbage}, "", 1, "",
         "korvelin-cli: \"" + garbage + "\": refused: not a certificate, key container, bundle or revocation list\n", ""},
        {"a lone private key", {"--store", "My", loneKey}, "", 1, "",
         "korvelin-cli: \"" + loneKey + "\": refused: a private key, not a certificate\n", ""},
        // The work of a million iterations of HMAC-Streebog-512 (twice, as the MAC's key is 96 bytes).
        {"PKCS#12 whose MAC asks for too much work", {"--store", "My", slowContainer, "--password-file", password}, "",
         1, "",
         "korvelin-cli: \"" + slowContainer
             + "\": refused: a PKCS#12 key container; its iteration counts ask for more password work than an import "
               "allows (10.1 times the limit)\n",
         ""},
        {"a key file that asks for too much work", {"--store", "My", ownerFile, "--key", slowKey}, "", 1, "",
         "korvelin-cli: \"" + slowKey
             + "\": refused: a certificate; its iteration counts ask for more password work than an import allows "
               "(50.0 times the limit)\n",
         ""},
        {"the key of another certificate", {"--store", "My", ownerFile, "--key", otherKey}, "", 1, "",
         "korvelin-cli: \"" + otherKey + "\": refused: a certificate; the private key belongs to none of its certificates\n",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The stores live under this directory. Deleting it makes the cases independent of each
        // other and of their order, while the files to import stay where they are.
        std::filesystem::remove_all(home.dataHome() / "korvelin");
        std::vector<std::string> arguments{"certs", "import"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const auto result = runWithInput(arguments, c.input);
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, c.err);
        // The stores are compared for failed imports too, where the expected text is empty.
        EXPECT_EQ(storeFiles(), c.stores);
    }
}

// Without --store a certificate goes where it is at home: with its key into My, alone into
// AddressBook. A self-signed one is refused, naming --store Root: trusting a root is the user's call.
TEST_F(CliImport, WithoutAStoreKeyedCertificatesGoToMyAndOthersToAddressBook)
{
    // The owner's container and the owner's certificate with its key file must give the same first
    // line, since both bring a key and so go to My.
    const std::string ownerLine = "added " + named("Владелец", "11") + " and its private key to store My\n";
    const std::string protectedContainer = container("Иванов.pfx", "secret");
    const std::string password = peer.write("password.txt", "secret\n").string();
    const std::string ownerFile = peer.write("owner.pem", owner().pem()).string();
    const std::string ownerKey = peer.write("owner.key", owner().pkcs8Pem()).string();
    const std::vector<std::uint8_t> rootDer = authority().der();
    const std::string root = peer.write("root.cer", std::string(rootDer.begin(), rootDer.end())).string();
    const std::string bundle = peer.write("bundle.pem", intermediate().pem() + authority().pem()).string();
    const std::string rootRefused = "not imported " + named("Тестовый УЦ", "0CA0")
                                    + ": a self-signed certificate, for which no store was named (--store Root "
                                      "trusts it as a root)\n";
    // The message on standard error names the file, while the line on standard output names the
    // certificate in it. A refused root therefore produces both.
    const auto refusedLine = [](const std::string& file) {
        return "korvelin-cli: \"" + file
               + "\": refused: a self-signed certificate is trusted as a root wherever it is put, which is your "
                 "decision: give --store Root to trust it, or another store\n";
    };
    // A root inside a key container is passed over and the import still succeeds with exit code 0.
    // A root in a certificate file or bundle is a failure, and then the whole file is refused: the
    // intermediate, which could have gone to AddressBook, is not written either. Naming --store
    // Root makes the same file acceptable.
    const struct Case {
        std::string name;
        std::vector<std::string> arguments;  // after "certs import"
        int exitCode;
        std::string out;
        std::string err;
        std::string stores;
    } cases[] = {
        {"a key container", {protectedContainer, "--password-file", password}, 0,
         ownerLine + "not imported " + named("Промежуточный УЦ", "12")
             + ": a chain certificate of the container (--with-chain adds it to store CA)\n" + "not imported "
             + named("Тестовый УЦ", "0CA0")
             + ": a chain certificate of the container (--with-chain adds it to store Root)\n",
         "", "My:2"},
        {"a certificate with its key file", {ownerFile, "--key", ownerKey}, 0, ownerLine, "", "My:2"},
        {"a lone certificate", {ownerFile}, 0, "added " + named("Владелец", "11") + " to store AddressBook\n", "",
         "AddressBook:1"},
        {"a self-signed certificate", {root}, 1, rootRefused, refusedLine(root), ""},
        {"a bundle with a root", {bundle}, 1,
         "not imported " + named("Промежуточный УЦ", "12")
             + " into store AddressBook: not written, as another certificate of the file failed\n" + rootRefused,
         refusedLine(bundle), ""},
        {"a self-signed certificate into Root", {"--store", "Root", root}, 0,
         "added " + named("Тестовый УЦ", "0CA0") + " to store Root\n", "", "Root:1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(home.dataHome() / "korvelin");
        std::vector<std::string> arguments{"certs", "import"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const auto result = run(arguments);
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(storeFiles(), c.stores);
    }
}

// certs export writes the stored certificate as the `openssl` command reads it, PEM or DER, and
// never its private key; a certificate no store holds is a failure that writes nothing.
TEST_F(CliImport, ExportWritesTheStoredCertificateWithoutItsKey)
{
    const std::string ownerFile = peer.write("owner.pem", owner().pem()).string();
    const std::string ownerKey = peer.write("owner.key", owner().pkcs8Pem()).string();
    // The private key is stored too, so the check below that no key is exported has something to
    // find. Without --store the pair goes to My, which the expected report names.
    ASSERT_EQ(run({"certs", "import", ownerFile, "--key", ownerKey}).exitCode, 0);
    const std::string thumbprint = test::thumbprintOf(owner());
    const std::vector<std::uint8_t> der = owner().der();
    const std::string derText(der.begin(), der.end());
    const auto exported = home.dataHome() / "exported";

    // The rows cover naming by thumbprint, by issuer and serial, and by file, then both spellings
    // of the output option. Without an output option, or with "-", the certificate goes to
    // standard output.
    const struct Case {
        std::vector<std::string> arguments;  // after "certs export"
        bool derForm;
    } cases[] = {
        {{"--sha1", thumbprint}, false},
        {{"--store", "My", "--issuer", "Тестовый", "--serial", "11", "-o", exported.string()}, false},
        {{"--sha1", thumbprint, "--der", "--output", exported.string()}, true},
        {{"--cert", ownerFile, "--der", "-o", "-"}, true},
    };
    for (const Case& c : cases) {
        // A file from the case before would make toFile true for a case that writes to standard
        // output.
        std::filesystem::remove(exported);
        std::vector<std::string> arguments{"certs", "export"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        SCOPED_TRACE(testing::PrintToString(arguments));
        const auto result = run(arguments);
        ASSERT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(result.err, "");
        const bool toFile = std::filesystem::exists(exported);
        const std::string written = toFile ? test::readFile(exported) : result.out;
        if (toFile) {
            // The report line appears when the certificate goes to a file. In the other cases
            // standard output has to carry the certificate alone, which the comparisons below
            // check.
            EXPECT_EQ(result.out, "exported " + named("Владелец", "11") + " from store My to \"" + exported.string()
                                      + "\"\n");
        }
        EXPECT_EQ(written.find("PRIVATE KEY"), std::string::npos);
        // DER has a single encoding of the certificate, so it can be compared byte for byte with
        // the original.
        if (c.derForm) {
            EXPECT_EQ(written, derText);
            continue;
        }
        EXPECT_TRUE(written.starts_with("-----BEGIN CERTIFICATE-----\n")) << written;
        // PEM is not compared as text. openssl converts it back to DER, and that has to equal the
        // original.
        const auto read = peer.run({"x509", "-outform", "DER", "-in", peer.write("read.pem", written).string()});
        EXPECT_EQ(read.exitCode, 0) << read.err;
        EXPECT_EQ(read.out, derText);
    }

    // The intermediate was never imported. The last case above removed the exported file and wrote
    // to standard output, so a file found after this command would be its own work.
    const auto absent = run({"certs", "export", "--sha1", test::thumbprintOf(intermediate()), "-o", exported.string()});
    EXPECT_EQ(absent.exitCode, 1);
    EXPECT_EQ(absent.out, "");
    EXPECT_TRUE(absent.err.starts_with("korvelin-cli: no store holds ")) << absent.err;
    EXPECT_FALSE(std::filesystem::exists(exported));
}

// --gost keeps its meaning, GOST R 34.10-2001; --gost2012 lists the 2012 certificates, both options
// either kind.
TEST_F(CliCerts, ListFiltersGostSignaturesOf2001And2012)
{
    CertificateDraft draft;
    draft.subject = {{"CN", "Новый"}};
    draft.serial = {0x20};
    // This certificate differs from the other in the kind of its key, GOST R 34.10-2012 with 256
    // bits, and that is what the two filters tell apart.
    draft.key = test::KeyKind::gost2012_256;
    const auto newer = factory().issue(draft);
    ASSERT_EQ(run({"certs", "import", "--store", "AddressBook", home.writeFile("old.pem", issue("Старый", {0x01}).pem()).string()}).exitCode, 0);
    ASSERT_EQ(run({"certs", "import", "--store", "AddressBook", home.writeFile("new.pem", newer.pem()).string()}).exitCode, 0);
    // Runs certs list with the given filters and returns the names it shows. A set is used, so
    // neither the order of the rows nor a repeated name is checked.
    const auto subjects = [this](std::vector<std::string> filters) {
        std::vector<std::string> arguments{"certs", "list"};
        arguments.insert(arguments.end(), filters.begin(), filters.end());
        const auto result = run(arguments);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        std::set<std::string> names;
        std::istringstream lines(result.out);
        for (std::string line; std::getline(lines, line);)
            names.insert(line.substr(2, line.find('\t', 2) - 2));
        return names;
    };
    using Names = std::set<std::string>;
    EXPECT_EQ(subjects({}), (Names{"Старый", "Новый"}));
    EXPECT_EQ(subjects({"--gost"}), Names{"Старый"});
    EXPECT_EQ(subjects({"--gost2012"}), Names{"Новый"});
    // The two options add up. If they narrowed each other, the list would be empty here, as no
    // certificate has both kinds of signature.
    EXPECT_EQ(subjects({"--gost", "--gost2012"}), (Names{"Старый", "Новый"}));
}

// A key added beside a certificate already in the store is reported as added, not as "already" there.
TEST_F(CliImport, ACertificateWithTheIssuerAndSerialOfAStoredOneIsRefusedNamingIt)
{
    // Two separate calls with the same name and serial give two different certificates. The
    // program has to notice that they differ although issuer and serial agree.
    const test::IssuedCertificate sender = test::issueCertificate("Отправитель", {0x10, 0x01});
    const test::IssuedCertificate forged = test::issueCertificate("Отправитель", {0x10, 0x01});
    const std::string senderFile = home.writeFile("sender.pem", sender.pem()).string();
    ASSERT_EQ(run({"certs", "import", "--store", "AddressBook", senderFile}).exitCode, 0);
    // The thumbprint is read from the program's own list, because the refusal has to show the same
    // one.
    const std::string listed = run({"certs", "list", "--long", "--store", "AddressBook"}).out;
    // The thumbprint is the column before the verdict, the last.
    const std::string beforeVerdict = listed.substr(0, listed.rfind('\t'));
    std::string thumbprint;
    for (const char c : beforeVerdict.substr(beforeVerdict.rfind('\t') + 1))
        if (c != ' ' && c != '\n')
            thumbprint += c;
    // A thumbprint has 40 digits. Any other length means that a different column was read, and the
    // comparison below would then fail for a misleading reason.
    ASSERT_EQ(thumbprint.size(), 40U) << listed;

    // The import goes into a different store than the one holding the first certificate, so the
    // check has to look beyond the store named in the command.
    const auto result = run({"certs", "import", "--store", "TrustedPeople", home.writeFile("forged.pem", forged.pem()).string()});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, "not imported " + named("Отправитель", "1001") + " into store TrustedPeople: a different "
                          "certificate with the same issuer and serial number is in the stores (an issuer never gives "
                          "one serial number twice: one of them is forged or a mistake): \"Отправитель\" in store "
                          "AddressBook, thumbprint " + thumbprint + "\n");
    EXPECT_NE(result.err.find("refused: a different certificate with the same issuer and serial number"), std::string::npos)
        << result.err;
    // Just the first certificate is stored. The refused one left nothing in TrustedPeople.
    EXPECT_EQ(storeFiles(), "AddressBook:1");
    // The same certificate again is only already there.
    const auto again = run({"certs", "import", "--store", "AddressBook", senderFile});
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(again.out, named("Отправитель", "1001") + " is already in store AddressBook\n");
}

// Imports the same certificate with and without its key, in several orders, and checks that the
// report says what was new each time: the certificate, the key or nothing.
TEST_F(CliImport, AKeyForACertificateAlreadyThereIsReportedAsAdded)
{
    const std::string certificate = peer.write("owner.pem", owner().pem()).string();
    const std::string key = peer.write("owner.key", owner().pkcs8Pem("ключ")).string();
    const std::string password = peer.write("password.txt", "ключ\n").string();
    const std::vector<std::string> withKey{"certs", "import", "--store", "My", certificate, "--key", key,
                                           "--password-file", password};
    // This local name hides the fixture's owner() from here on, so the files made from it are
    // written above.
    const std::string owner = named("Владелец", "11");

    auto result = run({"certs", "import", "--store", "My", certificate});
    EXPECT_EQ(result.out, "added " + owner + " to store My\n");
    result = run(withKey);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "added the private key of " + owner + " to store My, which held the certificate already\n");
    // Two files, the certificate and the key added later. The certificate was not stored a second
    // time.
    EXPECT_EQ(filesIn("My"), 2U);
    result = run(withKey);
    EXPECT_EQ(result.out, owner + " and its private key are already in store My\n");
    // Without a key file the reply speaks of the certificate alone, although its key is stored as
    // well.
    result = run({"certs", "import", "--store", "My", certificate});
    EXPECT_EQ(result.out, owner + " is already in store My\n");

    // A container's key beside the certificate imported before it.
    std::filesystem::remove_all(home.dataHome() / "korvelin");
    // The stores start empty again with the certificate alone, so the container below brings a key
    // that is new and a certificate that is not.
    EXPECT_EQ(run({"certs", "import", "--store", "My", certificate}).exitCode, 0);
    result = run({"certs", "import", "--store", "My", container("owner.p12", "")});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // Only the first line is compared, because the container's chain certificates are reported
    // after it.
    EXPECT_EQ(result.out.substr(0, result.out.find('\n') + 1),
              "added the private key of " + owner + " to store My, which held the certificate already\n");
    EXPECT_EQ(filesIn("My"), 2U);
}

// On a terminal the container's password is asked by the container's file name, up to three times.
TEST_F(CliImport, AsksForAContainersPasswordOnTheTerminalUpToThreeTimes)
{
    const std::string file = container("Иванов.pfx", "secret");
    const std::vector<std::string> arguments{"certs", "import", "--store", "My", file};
    // The question shows the file name without its directory, even though the command is given the
    // full path.
    const std::string question = "Password of the key container Иванов.pfx: ";

    // The first answer is wrong and the second right, so two questions are expected. The variable
    // hides the fixture's run() for the rest of the test.
    test::TerminalRun run = test::runOnTerminal(KORVELIN_CLI_PROGRAM, arguments, home.dataHome(), {"secert", "secret"}, question);
    EXPECT_EQ(run.exitCode, 0) << run.screen;
    EXPECT_EQ(run.questions, 2) << run.screen;
    EXPECT_NE(run.screen.find("added " + named("Владелец", "11") + " and its private key to store My"),
              std::string::npos)
        << run.screen;
    EXPECT_EQ(filesIn("My"), 2U);

    std::filesystem::remove_all(home.dataHome() / "korvelin");
    // Four answers are on offer and three questions are expected, so the program has to give up by
    // itself and not because it ran out of input.
    run = test::runOnTerminal(KORVELIN_CLI_PROGRAM, arguments, home.dataHome(), {"one", "two", "three", "four"}, question);
    EXPECT_EQ(run.exitCode, 1) << run.screen;
    EXPECT_EQ(run.questions, 3) << run.screen;
    EXPECT_NE(run.screen.find("refused: a PKCS#12 key container; the password is wrong"), std::string::npos)
        << run.screen;
    // Three wrong passwords end like one wrong password from a file: the refusal is shown and
    // nothing is stored.
    EXPECT_EQ(filesIn("My"), 0U);
}

TEST_F(CliCerts, UsageErrorsAndHelp)
{
    const std::string certificate = home.writeFile("x.pem", issue("X", {0x01}).pem()).string();
    // Among the rows are filters that do not go together, a store number above the last one, 7, an
    // option without its value, and a serial that is absent, empty or not hexadecimal. The imports
    // from an unknown store must end with 2 rather than 6, the code for an unreadable file, so the
    // options are judged before the file is opened.
    const std::vector<std::vector<std::string>> usage{
        {"certs"},
        {"certs", "export"},
        {"certs", "export", "--sha1", test::thumbprintOf(issue("Y", {0x02})), "extra"},
        {"certs", "list", "--crl", "--gost2012"},
        {"certs", "import", "--store", "Nowhere", "x.pem"},
        {"certs", "import", "--store", "8", "x.pem"},
        {"certs", "import", "--store", "My"},
        {"certs", "list", "--store"},
        {"certs", "list", "--color"},
        {"certs", "remove", "--store", "My", "--issuer", "CA"},
        {"certs", "remove", "--store", "My", "--issuer", "CA", "--serial", ""},
        {"certs", "remove", "--store", "My", "--issuer", "CA", "--serial", "0G"},
    };
    for (const auto& arguments : usage)
        expectOneLineError(run(arguments), 2);
    // Help that was asked for is a success: it goes to standard output with exit code 0, where the
    // errors above go to standard error.
    for (const char* command : {"import", "list", "remove", "export"}) {
        const auto result = run({"certs", command, "--help"});
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_NE(result.out.find(std::string("korvelin-cli certs ") + command), std::string::npos);
    }
}

}  // namespace
}  // namespace korvelin::cli
