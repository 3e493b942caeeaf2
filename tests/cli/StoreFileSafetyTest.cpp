// SPDX-License-Identifier: GPL-3.0-or-later
// What korvelin-cli does with certificate, key and password files that are not plain files of the
// user's, given on the command line or found in the stores.

#include "support/CertificateFactory.h"
#include "support/OpenSslPeer.h"
#include "support/ProcessRunner.h"
#include "support/TestStoreHome.h"
#include "support/ZipWriter.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <tuple>

namespace korvelin::cli {
namespace {

namespace fs = std::filesystem;
using test::KeyFile;

// sign() hands this name to --provider; the tests that compare a successful signing depend on the
// program knowing a provider by exactly this name.
constexpr const char* gostProvider = "Reference implementation of GOST engine";

// Every entry of a folder, by name: its type and mode, and the content of regular files.
using FolderState = std::map<std::string, std::tuple<mode_t, std::string>>;

// Taken before and after a command, two of these maps compare equal when names, types, modes and
// file contents are unchanged. Owner and times are left out. A folder that does not exist gives an
// empty map, so a store that must not appear can be compared in the same way.
FolderState stateOf(const fs::path& folder)
{
    FolderState state;
    std::error_code ec;
    // The overloads taking an error code do not throw: a folder that cannot be opened sets ec and
    // the loop ends before its first pass, and a failed increment ends it early.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        struct stat info {};
        // lstat describes a link itself and not its target, so a key replaced by a link to a
        // device is recorded as a link and the device is left alone.
        lstat(it->path().c_str(), &info);
        // Content is read for regular files alone. Opening a FIFO that has no writer would block
        // the test, and a zero device has no end to read to.
        state[it->path().filename().string()]
            = {info.st_mode, S_ISREG(info.st_mode) ? test::readFile(it->path()) : std::string()};
    }
    return state;
}

// A character device like the system's zero device, made here; false where this user may not.
bool makeZeroDevice(const fs::path& path)
{
    // Making a device node needs a privilege that ordinary users lack, so false is an expected
    // answer. Callers leave out the device cases then and do not fail.
    return mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 5)) == 0;
}

// Makes a file of 2 MiB (2 * 1024 * 1024 = 2097152 bytes), twice the 1 MiB named in the expected
// messages. Growing an empty file fills it with zero bytes without having to write them here. The
// mode is whatever the umask leaves, so a caller that needs 0600 sets it afterwards.
void makeLarge(const fs::path& path)
{
    test::writeFile(path, "");
    fs::resize_file(path, 2 * 1024 * 1024);
}

// Gives an owner other than root for the chown rows, which run as root. The fallback number serves
// where the account is not listed, since chown takes any user id, with or without an account.
uid_t nobody()
{
    const passwd* entry = getpwnam("nobody");
    return entry != nullptr ? entry->pw_uid : 65534;
}

// GoogleTest builds a new fixture for each test, so every test starts with its own home and its
// own stores. The two certificates exist in memory until a test calls home.put() or writes them to
// a file, which lets the import tests begin with no store at all.
class CliStoreFiles : public testing::Test {
protected:
    test::TestStoreHome home;
    // The serial bytes 0A 01 are what the command line and the messages write as 0A01. sign()
    // repeats both serial numbers, so a change here must be made there too.
    test::IssuedCertificate me = test::issueCertificate("Я сам", {0x0A, 0x01});
    test::IssuedCertificate correspondent = test::issueCertificate("Корреспондент", {0x7F});

    // Runs the real program as a child process. XDG_DATA_HOME points it at the test's own home, so
    // it reads and changes the stores there and not those of the user running the tests.
    test::ProcessResult run(const std::vector<std::string>& arguments)
    {
        return test::runProcess(KORVELIN_CLI_PROGRAM, arguments, {}, {{"XDG_DATA_HOME", home.dataHome().string()}});
    }

    // Signs as "me" for "correspondent", both looked up by issuer and serial number. The
    // recipient's store is given by its number 7, which the messages report as AddressBook. A
    // signing can succeed only after the test has put both certificates in their stores.
    test::ProcessResult sign(const fs::path& input, const fs::path& output)
    {
        return run({"sign", "--provider", gostProvider, "--signer-store", "My", "--signer-issuer", "Тестовый УЦ",
                    "--signer-serial", "0A01", "--recipient-store", "7", "--recipient-issuer", "Тестовый УЦ",
                    "--recipient-serial", "7F", input.string(), "-o", output.string()});
    }

    // The file name follows from the name "me" that the tests give to home.put(). Changing one
    // without the other would make the tests tamper with a file the program does not use.
    fs::path keyFile() const { return home.storeDirectory("My") / "me.key"; }
    // The folder above the single stores. Removing it clears all of them at once but leaves its
    // parent, and that parent's mode, as they were.
    fs::path stores() const { return home.dataHome() / "korvelin" / "stores"; }
};

// Compares standard error as a whole, so a message printed twice or an extra warning fails as
// surely as a wrong one. The default status 1 is that of a failed signing; the import test passes
// 6.
void expectOneLine(const test::ProcessResult& result, const std::string& err, int status = 1)
{
    EXPECT_EQ(result.exitCode, status) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, err);
}

// Tries a folder, a FIFO and a large file in each of three places: as the certificate, as --key
// and as --password-file. That makes nine cases, and twelve where a device could be made.
TEST_F(CliStoreFiles, ImportRefusesArgumentsThatAreNoSmallRegularFilesAndWritesNothing)
{
    // This certificate and the key below are good ones, so that in the later rows the bad argument
    // is the sole reason for the refusal.
    const auto certificate = home.writeFile("me.pem", me.pem());
    const auto key = home.writeFile("me.key", me.pkcs8Pem());
    const auto folder = home.dataHome() / "folder";
    const auto fifo = home.dataHome() / "fifo";
    const auto large = home.dataHome() / "large";
    const auto device = home.dataHome() / "zero";
    fs::create_directory(folder);
    // No one opens this FIFO for writing. A program that simply opened it for reading would wait
    // without end, so an answer at all shows that the type was looked at first.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    makeLarge(large);
    const bool haveDevice = makeZeroDevice(device);

    const auto cannotRead = [](const fs::path& file, const std::string& why) {
        return "korvelin-cli: cannot read \"" + file.string() + "\": " + why + "\n";
    };
    // A password file has wording of its own, so the message tells which of several file arguments
    // was at fault.
    const auto cannotReadPassword = [](const fs::path& file, const std::string& why) {
        return "korvelin-cli: cannot read the password file \"" + file.string() + "\": " + why + "\n";
    };
    // The extra arguments follow "certs import --store My"; err is the complete text expected on
    // standard error.
    struct Case {
        std::vector<std::string> extra;
        std::string err;
    };
    std::vector<Case> cases{
        {{folder.string()}, cannotRead(folder, "it is a directory")},
        {{fifo.string()}, cannotRead(fifo, "it is a FIFO")},
        {{large.string()}, cannotRead(large, "it is larger than 1 MiB")},
        {{certificate.string(), "--key", folder.string()}, cannotRead(folder, "it is a directory")},
        {{certificate.string(), "--key", fifo.string()}, cannotRead(fifo, "it is a FIFO")},
        {{certificate.string(), "--key", large.string()}, cannotRead(large, "it is larger than 1 MiB")},
        {{certificate.string(), "--key", key.string(), "--password-file", folder.string()},
         cannotReadPassword(folder, "it is a directory")},
        {{certificate.string(), "--key", key.string(), "--password-file", fifo.string()},
         cannotReadPassword(fifo, "it is a FIFO")},
        {{certificate.string(), "--key", key.string(), "--password-file", large.string()},
         cannotReadPassword(large, "it is larger than 1 MiB")},
    };
    // The device rows are added only when the node exists. Without it the program would answer for
    // a missing file instead.
    if (haveDevice) {
        cases.push_back({{device.string()}, cannotRead(device, "it is a device")});
        cases.push_back({{certificate.string(), "--key", device.string()}, cannotRead(device, "it is a device")});
        cases.push_back({{certificate.string(), "--key", key.string(), "--password-file", device.string()},
                         cannotReadPassword(device, "it is a device")});
    }
    for (const Case& c : cases) {
        std::vector<std::string> arguments{"certs", "import", "--store", "My"};
        arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
        // A file that cannot be read is a failure of input and output.
        expectOneLine(run(arguments), c.err, 6);
        // This test puts nothing in My, so the folder could only come from the import. Its absence
        // shows that the refusal came before the store was created.
        EXPECT_FALSE(fs::exists(home.storeDirectory("My"))) << c.err;
    }
}

// Replaces the signer's key file with one odd thing after another and signs. The expected line is
// the same for all, because the program treats such an entry as a key that is not there and does
// not name its type.
TEST_F(CliStoreFiles, SigningWithAKeyFileThatIsNoSmallRegularFileFailsAndWritesNothing)
{
    // Puts both the certificate and a usable key in My. The loop removes the key alone, so the
    // signer's certificate is still found and the failure can only concern the key.
    home.put("My", "me", me, KeyFile::plain);
    home.put("AddressBook", "correspondent", correspondent);
    const auto input = home.writeFile("report.txt", "quarterly report");
    const auto output = home.dataHome() / "report.vq7";
    const std::string noKey = "korvelin-cli: signing \"" + input.string()
                              + "\" with a certificate with issuer \"Тестовый УЦ\" and serial number 0A01 (store My): "
                                "Encryption failed (The certificate's private key cannot be found).\n";

    // Each is taken for no key at all.
    const struct {
        const char* name;
        // Builds the replacement at keyFile() and tells whether that worked. It runs inside the
        // loop, after the entry of the previous row has been removed.
        std::function<bool()> make;
    } cases[] = {
        {"a folder", [&] { return fs::create_directory(keyFile()); }},
        {"a FIFO", [&] { return mkfifo(keyFile().c_str(), 0600) == 0; }},
        {"a device", [&] { return makeZeroDevice(keyFile()); }},
        {"a link to a device",
         [&] {
             // A link may be made before its target exists. If the device then cannot be made, a
             // dangling link stays behind, which the next pass removes.
             const auto device = home.dataHome() / "zero";
             fs::create_symlink(device, keyFile());
             return makeZeroDevice(device);
         }},
        {"larger than 1 MiB",
         [&] {
             // The mode is set to 0600 so that the size is the one thing wrong: a key its group or
             // others may read draws a warning, which would break the single expected line.
             makeLarge(keyFile());
             return chmod(keyFile().c_str(), 0600) == 0;
         }},
    };
    for (const auto& c : cases) {
        std::error_code ignored;
        // Clears the way for the next row; on the first pass this is the good key. The call
        // removes an empty folder as well, and of a link it removes the link and not its target.
        // Errors are ignored because the entry may be missing already.
        fs::remove(keyFile(), ignored);
        if (!c.make())
            continue;  // no device nodes for this user
        // Taken after the replacement is in place, so the later comparison shows what signing did
        // and not what the test did.
        const FolderState before = stateOf(home.storeDirectory("My"));
        expectOneLine(sign(input, output), noKey);
        EXPECT_FALSE(fs::exists(output)) << c.name;
        EXPECT_EQ(stateOf(home.storeDirectory("My")), before) << c.name;
    }
}

TEST_F(CliStoreFiles, StoreFoldersAreMadeForTheUserAloneWhateverTheUmask)
{
    const auto certificate = home.writeFile("theirs.pem", correspondent.pem());
    // With -c, the shell takes the argument after the script as $0 and the rest as $@, so the
    // program runs with its arguments intact. Under umask 000 a folder made with the usual 0777
    // would keep all those bits; 0700 must therefore be asked for by the program.
    const std::vector<std::string> arguments{"-c",    "umask 000 && exec \"$0\" \"$@\"", KORVELIN_CLI_PROGRAM,
                                             "certs", "import", "--store", "AddressBook", certificate.string()};
    const auto result
        = test::runProcess("/bin/sh", arguments, {}, {{"XDG_DATA_HOME", home.dataHome().string()}});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // Checks all three levels, since a folder that others may write to anywhere along the path
    // would let them replace what lies below it.
    for (const fs::path& folder : {home.dataHome() / "korvelin", stores(), home.storeDirectory("AddressBook")}) {
        struct stat info {};
        ASSERT_EQ(stat(folder.c_str(), &info), 0) << folder;
        // The mask 07777 keeps the set-id and sticky bits beside the permissions, so the mode must
        // be exactly 0700.
        EXPECT_EQ(info.st_mode & 07777, 0700U) << folder;
    }
}

// A store folder or file that another user owns or may write to is not read, and korvelin-cli says
// so once, on standard error, as ssh does for its folder; the stores stay as they were.
TEST_F(CliStoreFiles, WhatOtherUsersOwnOrMayWriteIsNotReadAndToldOnce)
{
    // Giving a file to another user takes root's privilege, so the ownership rows are added for
    // root alone.
    const bool root = geteuid() == 0;
    const auto input = home.writeFile("report.txt", "quarterly report");
    const auto output = home.dataHome() / "report.vq7";
    const std::string storesPath = stores().string();
    const std::string programPath = (home.dataHome() / "korvelin").string();
    const std::string myPath = home.storeDirectory("My").string();
    const std::string bookPath = home.storeDirectory("AddressBook").string();
    const auto writable = [](const std::string& path) {
        return "korvelin-cli: not reading \"" + path + "\": its group or others may write to it (chmod go-w)\n";
    };
    const auto foreign = [](const std::string& path) {
        return "korvelin-cli: not reading \"" + path + "\": it belongs to another user\n";
    };
    // The signer is looked up before the recipient. Where neither store may be read, as in the
    // first two rows, signing therefore ends with this line and does not reach the recipient's.
    const std::string noCertificate = "korvelin-cli: store My holds no certificate with issuer \"Тестовый УЦ\" and "
                                      "serial number 0A01 (the signer's certificate)\n";
    const std::string noRecipient = "korvelin-cli: store AddressBook holds no certificate with issuer \"Тестовый УЦ\" "
                                    "and serial number 7F (the recipient's certificate)\n";
    const std::string noKey = "korvelin-cli: signing \"" + input.string()
                              + "\" with a certificate with issuer \"Тестовый УЦ\" and serial number 0A01 (store My): "
                                "Encryption failed (The certificate's private key cannot be found).\n";

    // For example, when AddressBook is writable by others, the list names that folder on standard
    // error and shows My alone ("0"). Signing finds the signer, repeats the notice and then ends
    // with noRecipient.
    struct Case {
        std::string path;       // made unsafe
        bool chownToNobody;     // else chmod 0777 (folders) or 0666 (files)
        std::string listErr;    // what `certs list` says
        std::string listed;     // the stores listed ("07": My and AddressBook)
        std::string signErr;    // what signing says: it fails
    };
    // The rows go from the outermost folder down to single files. The key file's row expects a
    // silent, complete list: the notice about a key comes when signing needs it.
    std::vector<Case> cases{
        {programPath, false, writable(programPath), "", writable(programPath) + noCertificate},
        {storesPath, false, writable(storesPath), "", writable(storesPath) + noCertificate},
        {bookPath, false, writable(bookPath), "0", writable(bookPath) + noRecipient},
        {bookPath + "/correspondent.cer", false, writable(bookPath + "/correspondent.cer"), "0",
         writable(bookPath + "/correspondent.cer") + noRecipient},
        {myPath + "/me.key", false, "", "07", writable(myPath + "/me.key") + noKey},
    };
    if (root) {
        cases.push_back({bookPath, true, foreign(bookPath), "0", foreign(bookPath) + noRecipient});
        cases.push_back({bookPath + "/correspondent.cer", true, foreign(bookPath + "/correspondent.cer"), "0",
                         foreign(bookPath + "/correspondent.cer") + noRecipient});
        cases.push_back({myPath + "/me.key", true, "", "07", foreign(myPath + "/me.key") + noKey});
    }

    for (const Case& c : cases) {
        // Each row starts from fresh stores, or the modes and owners of the previous row and the
        // certificate imported at its end would carry over.
        fs::remove_all(stores());
        home.put("My", "me", me, KeyFile::plain);
        home.put("AddressBook", "correspondent", correspondent);
        // remove_all() above does not touch this parent folder, which the first row leaves at
        // 0777. Without the reset all later rows would report it instead of their own path.
        ASSERT_EQ(chmod(programPath.c_str(), 0700), 0);
        // Read before the change to tell a folder from a file: a folder gets 0777 and a file 0666.
        struct stat original {};
        ASSERT_EQ(stat(c.path.c_str(), &original), 0);
        if (c.chownToNobody)
            ASSERT_EQ(chown(c.path.c_str(), nobody(), static_cast<gid_t>(-1)), 0);
        else
            ASSERT_EQ(chmod(c.path.c_str(), S_ISDIR(original.st_mode) ? 0777 : 0666), 0);
        // Both snapshots already include the changed mode, so a program that quietly repaired the
        // mode would fail the comparison as well.
        const FolderState myBefore = stateOf(home.storeDirectory("My"));
        const FolderState bookBefore = stateOf(home.storeDirectory("AddressBook"));

        const auto listed = run({"certs", "list"});
        EXPECT_EQ(listed.exitCode, 0) << c.path;
        EXPECT_EQ(listed.err, c.listErr) << c.path;
        // Collects the first character of each line, which is the number of the store: lines
        // starting "0" and "7" give "07". The loop steps from one newline to the next and relies
        // on the output being empty or ending in a newline.
        std::string stores;
        for (std::size_t line = 0; line < listed.out.size(); line = listed.out.find('\n', line) + 1)
            stores += listed.out[line];
        EXPECT_EQ(stores, c.listed) << c.path;

        const auto signing = sign(input, output);
        EXPECT_EQ(signing.exitCode, 1) << c.path;
        // The two streams are joined so that one comparison also shows that standard output stayed
        // empty.
        EXPECT_EQ(signing.out + signing.err, c.signErr) << c.path;
        EXPECT_FALSE(fs::exists(output)) << c.path;

        // Nothing is added to a store that is not read.
        const auto other = home.writeFile("other.pem", test::issueCertificate("Другой", {0x05}).pem());
        // The import is tried in every row, but its refusal is expected only where the store's
        // folder, or one above it, is not read. When a single file is at fault, AddressBook may
        // still change, so it is not compared.
        const auto imported = run({"certs", "import", "--store", "AddressBook", other.string()});
        if (c.path == bookPath || c.path == storesPath || c.path == programPath) {
            EXPECT_EQ(imported.exitCode, 6) << c.path;
            EXPECT_EQ(imported.out, "not imported \"Другой\" (issuer \"Тестовый УЦ\", serial 05) into store AddressBook: "
                                    "the store cannot be written\n");
            // The import gives the same notice as the list, once, and then its own refusal.
            EXPECT_EQ(imported.err,
                      c.listErr + "korvelin-cli: \"" + other.string() + "\": refused: cannot write to store AddressBook\n");
            EXPECT_EQ(stateOf(home.storeDirectory("AddressBook")), bookBefore) << c.path;
        }
        // My is the target of none of these commands, so it must be unchanged in all rows,
        // including those where AddressBook accepts the import.
        EXPECT_EQ(stateOf(home.storeDirectory("My")), myBefore) << c.path;
    }

    // The same stores made safe again sign as before.
    fs::remove_all(stores());
    // Builds the same contents again with ordinary owners and modes, which shows that the failures
    // above came from those and not from the certificates or arguments.
    home.put("My", "me", me, KeyFile::plain);
    home.put("AddressBook", "correspondent", correspondent);
    ASSERT_EQ(chmod(programPath.c_str(), 0700), 0);
    const auto signing = sign(input, output);
    EXPECT_EQ(signing.exitCode, 0) << signing.err;
    EXPECT_EQ(signing.out, "The file is encrypted and signed.\n");
}

// A private key file that its group or others may read is still used (its password, where it has
// one, still guards it), and the job says so once.
TEST_F(CliStoreFiles, APrivateKeyOthersMayReadIsUsedAndToldOnce)
{
    home.put("My", "me", me, KeyFile::plain);
    home.put("AddressBook", "correspondent", correspondent);
    // With the authority in Root both certificates chain to a trusted root, so signing has no
    // trust warning to add and standard error can be compared whole.
    home.put("Root", "authority", test::sharedCertificateFactory().authority());
    const auto input = home.writeFile("report.txt", "quarterly report");
    const auto output = home.dataHome() / "report.vq7";
    const std::string warning = "korvelin-cli: warning: the private key \"" + keyFile().string()
                                + "\" may be read by its group or others (chmod go-r)\n";
    // 0640 opens the key to the group alone and 0604 to others alone; either bit is enough for the
    // warning. From the second pass on the output file exists already, and signing is still
    // expected to succeed.
    for (const mode_t mode : {0640, 0604}) {
        ASSERT_EQ(chmod(keyFile().c_str(), mode), 0);
        const auto signing = sign(input, output);
        EXPECT_EQ(signing.exitCode, 0) << signing.err;
        EXPECT_EQ(signing.out, "The file is encrypted and signed.\n");
        EXPECT_EQ(signing.err, warning);
    }
    // The counterpart: with 0600 the same signing is silent, so the warning depends on the mode
    // and nothing else.
    ASSERT_EQ(chmod(keyFile().c_str(), 0600), 0);
    const auto quiet = sign(input, output);
    EXPECT_EQ(quiet.exitCode, 0) << quiet.err;
    EXPECT_EQ(quiet.err, "");
}

}  // namespace
}  // namespace korvelin::cli
