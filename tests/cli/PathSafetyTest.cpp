// SPDX-License-Identifier: GPL-3.0-or-later
// korvelin-cli given inputs and outputs that are no regular files, files the user may not write,
// the longest names, and jobs ended by a signal: each outcome, and that nothing was replaced or
// left behind.

#include "support/CertificateFactory.h"
#include "support/OpenSslPeer.h"
#include "support/PeerMessages.h"
#include "support/TemporaryDirectory.h"
#include "support/TestStoreHome.h"
#include "support/ZipWriter.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <thread>

namespace korvelin::cli {
namespace {

using namespace std::chrono_literals;
using Type = std::filesystem::file_type;

constexpr const char* gostProvider = "Reference implementation of GOST engine";
constexpr uid_t nobody = 65534;
const std::string signedLine = "The file is encrypted and signed.\n";

struct Outcome {
    int status = -1;  // the exit status, or 128 and the signal that ended the program
    std::string out;
    std::string err;
};

// korvelin-cli running in a child process: standard input is a pipe (with `input` in it, then its
// end), the signals it may be sent are at their defaults, and its output is collected in files.
class Cli {
public:
    struct Options {
        std::map<std::string, std::string> environment;
        std::string input;
        bool asNobody = false;  // as the user nobody
    };

    Cli(const std::vector<std::string>& arguments, const Options& options)
    {
        std::vector<std::string> words{KORVELIN_CLI_PROGRAM};
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        std::map<std::string, std::string> variables;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string text(*entry);
            variables[text.substr(0, text.find('='))] = text.substr(text.find('=') + 1);
        }
        for (const auto& [name, value] : options.environment)
            variables[name] = value;
        std::vector<std::string> settings;
        for (const auto& [name, value] : variables)
            settings.push_back(name + "=" + value);
        std::vector<char*> envp;
        for (std::string& setting : settings)
            envp.push_back(setting.data());
        envp.push_back(nullptr);
        const std::string outPath = (scratch_ / "out").string();
        const std::string errPath = (scratch_ / "err").string();
        int input[2];
        if (::pipe2(input, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");

        pid_ = ::fork();
        if (pid_ == 0) {
            for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE})
                ::signal(signal, SIG_DFL);
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (out < 0 || err < 0 || ::dup2(input[0], 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0)
                ::_exit(126);
            if (options.asNobody && (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0))
                ::_exit(125);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        ::close(input[0]);
        if (!options.input.empty()) {
            EXPECT_EQ(::write(input[1], options.input.data(), options.input.size()),
                      static_cast<ssize_t>(options.input.size()));
        }
        ::close(input[1]);
    }

    ~Cli()
    {
        if (!done_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Cli(const Cli&) = delete;
    Cli& operator=(const Cli&) = delete;

    pid_t pid() const { return pid_; }

    bool running()
    {
        if (!done_ && ::waitpid(pid_, &status_, WNOHANG) == pid_)
            done_ = true;
        return !done_;
    }

    // Waits for the end; a program that runs past `limit` is killed and fails the test.
    Outcome finish(std::chrono::seconds limit = 300s)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (running() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(2ms);
        if (running()) {
            ADD_FAILURE() << "korvelin-cli did not end within " << limit.count() << " s";
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status_, 0);
            done_ = true;
        }
        Outcome outcome;
        outcome.status = WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
        outcome.out = test::readFile(scratch_ / "out");
        outcome.err = test::readFile(scratch_ / "err");
        return outcome;
    }

private:
    test::TemporaryDirectory scratch_;
    pid_t pid_ = -1;
    int status_ = 0;
    bool done_ = false;
};

std::set<std::string> entriesIn(const std::filesystem::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

Type typeOf(const std::filesystem::path& path)
{
    return std::filesystem::symlink_status(path).type();
}

bool makeFifo(const std::filesystem::path& path)
{
    return ::mkfifo(path.c_str(), 0666) == 0;
}

// A character device like the system's null device, made in the test's folder; false where the
// test may not make device nodes.
bool makeNullDevice(const std::filesystem::path& path)
{
    return ::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
}

// A device whose every write fails for want of space, as /dev/full.
bool makeFullDevice(const std::filesystem::path& path)
{
    return ::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0;
}

// The folder and everything in it given to the user `owner`.
void giveTo(const std::filesystem::path& folder, uid_t owner)
{
    ASSERT_EQ(::lchown(folder.c_str(), owner, owner), 0) << folder;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        ASSERT_EQ(::lchown(entry.path().c_str(), owner, owner), 0) << entry.path();
}

// The holder of a FIFO's writing end, opened before the program opens the FIFO: it writes
// `content` and lets go once the bytes have been read or the program has ended.
class FifoWriter {
public:
    FifoWriter(const std::filesystem::path& fifo, std::string content) : content_(std::move(content))
    {
        end_ = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
        EXPECT_GE(end_, 0);
        thread_ = std::thread([this] {
            EXPECT_EQ(::write(end_, content_.data(), content_.size()), static_cast<ssize_t>(content_.size()));
            int unread = 1;
            while (!stop_ && ::ioctl(end_, FIONREAD, &unread) == 0 && unread > 0)
                std::this_thread::sleep_for(1ms);
            ::close(end_);
        });
    }
    ~FifoWriter()
    {
        stop_ = true;
        thread_.join();
    }
    FifoWriter(const FifoWriter&) = delete;
    FifoWriter& operator=(const FifoWriter&) = delete;

private:
    std::string content_;
    int end_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A reader of a FIFO, there before the program opens it; what it got once the program ended.
class FifoReader {
public:
    explicit FifoReader(const std::filesystem::path& fifo)
        : end_(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC))
    {
        EXPECT_GE(end_, 0);
    }
    ~FifoReader() { ::close(end_); }
    FifoReader(const FifoReader&) = delete;
    FifoReader& operator=(const FifoReader&) = delete;

    std::string received() const
    {
        std::string bytes;
        char buffer[4096];
        ssize_t count = 0;
        while ((count = ::read(end_, buffer, sizeof buffer)) > 0)
            bytes.append(buffer, static_cast<std::size_t>(count));
        return bytes;
    }

private:
    int end_;
};

// Signing and checking through the command line, with one certificate of the user's that signs
// and receives.
class CliPaths : public testing::Test {
protected:
    test::TestStoreHome home;
    test::IssuedCertificate me = test::issueCertificate("Получатель", {0x21});
    test::OpenSslPeer peer;
    test::TemporaryDirectory work;
    const std::string page = "<p>protocol</p>";

    void SetUp() override
    {
        home.put("My", "me", me, test::KeyFile::plain);
        home.put("Root", "authority", test::sharedCertificateFactory().authority());
    }

    Cli::Options options(bool asNobody = false, bool named = false) const
    {
        Cli::Options result;
        result.environment["XDG_DATA_HOME"] = home.dataHome().string();
        if (named)
            result.environment["KORVELIN_NAMED_TEMPORARY_FILES"] = "1";
        result.asNobody = asNobody;
        return result;
    }

    static std::vector<std::string> signArguments(const std::string& input, const std::string& output)
    {
        return {"sign", "--provider", gostProvider, "--signer-store", "My", "--signer-issuer", "Тестовый УЦ",
                "--signer-serial", "21", "--recipient-store", "My", "--recipient-issuer", "Тестовый УЦ",
                "--recipient-serial", "21", input, "-o", output};
    }

    // The content of a message of ours, as the openssl command decrypts and verifies it.
    std::string openedByPeer(const std::string& message) const
    {
        const auto decrypted = peer.run({"cms", "-decrypt", "-binary", "-inform", "DER", "-in",
                                         peer.write("m.vq7", message).string(), "-recip",
                                         peer.write("me.pem", me.pem()).string(), "-inkey",
                                         peer.write("me.key", me.pkcs8Pem()).string(), "-outform", "DER"});
        EXPECT_EQ(decrypted.exitCode, 0) << decrypted.err;
        const auto verified = peer.run({"cms", "-verify", "-binary", "-inform", "DER", "-noverify", "-nointern",
                                        "-certfile", peer.file("me.pem").string()},
                                       decrypted.out);
        EXPECT_EQ(verified.exitCode, 0) << verified.err;
        return verified.out;
    }

    // A received file for the user, with the protocol page named after it.
    std::filesystem::path receive(const std::string& name) const
    {
        const std::string stem = std::filesystem::path(name).stem().string();
        const std::string archive = test::zipArchive({{.name = stem + ".htm", .data = page, .utf8Flag = true}});
        const auto path = work / name;
        test::writeFile(path, test::peerEncrypt(peer, test::peerSign(peer, archive, {&me}, false), me));
        return path;
    }
};

// Inputs that are no regular files: read to their end (a pipe, a FIFO someone writes to), or
// refused at once with the reason; nothing is written.
TEST_F(CliPaths, InputsAreSignedWholeOrRefused)
{
    struct Case {
        const char* label;
        std::function<bool(const std::filesystem::path&)> make;  // false: cannot be made here
        std::string argument;     // instead of the input's path
        std::string standardInput;
        std::string fifoContent;  // a writer holds the FIFO and writes this
        int status;
        std::string text;         // "%I": the input's name
        std::string signedContent{};
    };
    const Case cases[] = {
        {"a pipe on standard input", {}, "/dev/stdin", "piped data", {}, 0, signedLine, "piped data"},
        {"an empty pipe on standard input", {}, "/dev/stdin", {}, {}, 0, signedLine, ""},
        {"a FIFO someone writes to", makeFifo, {}, {}, "written to the FIFO", 0, signedLine, "written to the FIFO"},
        {"a FIFO no one writes to", makeFifo, {}, {}, {}, 6,
         "korvelin-cli: Cannot open \"%I\". Nothing writes to this pipe.\n"},
        {"a device", makeNullDevice, {}, {}, {}, 6, "korvelin-cli: Cannot open \"%I\". It is a device, not a file.\n"},
        {"a folder", [](const auto& path) { return std::filesystem::create_directory(path); }, {}, {}, {}, 6,
         "korvelin-cli: Cannot open \"%I\". Access is denied.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const test::TemporaryDirectory folder;
        const auto input = folder / "input";
        const auto output = folder / "out.vq7";
        if (c.make && !c.make(input)) {
            std::cout << "[ note ] " << c.label << ": cannot be made here, not tried\n";
            continue;
        }
        const std::string argument = c.argument.empty() ? input.string() : c.argument;
        Cli::Options running = options();
        running.input = c.standardInput;
        std::optional<FifoWriter> writer;
        if (!c.fifoContent.empty())
            writer.emplace(input, c.fifoContent);
        Cli cli(signArguments(argument, output.string()), running);
        const Outcome outcome = cli.finish(180s);
        writer.reset();

        std::string text = c.text;
        if (const auto at = text.find("%I"); at != std::string::npos)
            text.replace(at, 2, argument);
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(c.status == 0 ? outcome.out : outcome.err, text);
        if (c.status == 0) {
            EXPECT_EQ(openedByPeer(test::readFile(output)), c.signedContent);
        } else {
            EXPECT_FALSE(std::filesystem::exists(output));
        }
        std::set<std::string> expected{"out.vq7"};
        if (c.make)
            expected.insert("input");
        if (c.status != 0)
            expected.erase("out.vq7");
        EXPECT_EQ(entriesIn(folder.path()), expected);
    }
}

// The signed output, the check's archive and the page of --html-out, given a target that is no
// regular file or that the user may not write: written where it is (a FIFO being read, a device)
// or refused with the text for a file that cannot be created, and never replaced.
TEST_F(CliPaths, OutputsThatAreNoRegularFilesOrNotWritableAreNeverReplaced)
{
    enum class Job { sign, archive, page };
    enum class Target { fifoWithReader, fifoWithoutReader, device, fullDevice, folder, readOnly, othersFile };
    struct Case {
        Job job;
        Target target;
        int status;
        std::string text;  // standard error; "%T": the target's path
        std::string read = {};  // what a FIFO's reader gets: "message" (a message of ours) or the page
    };
    // Each is a failure of input and output, with the system's reason where it has one.
    const int io = 6;
    const std::string signCreate = "korvelin-cli: Cannot create \"%T\".\n";
    const std::string signDenied = "korvelin-cli: Cannot create \"%T\". Access is denied.\n";
    const std::string archiveOpen = "korvelin-cli: Cannot open \"%T\".\n";
    const std::string archiveDenied = "korvelin-cli: Cannot open \"%T\". Access is denied.\n";
    const std::string pageCreate = "korvelin-cli: cannot create \"%T\" for the protocol page\n";
    const std::string pageDenied = "korvelin-cli: cannot create \"%T\" for the protocol page: Permission denied\n";
    const std::string pageNoReader
        = "korvelin-cli: cannot create \"%T\" for the protocol page: No such device or address\n";
    // A page that cannot be written leaves no archive.
    const std::string signFull = "korvelin-cli: Cannot write to \"%T\". There is not enough space on the disk.\n";
    const std::string pageFull = "korvelin-cli: cannot write the protocol page to \"%T\": No space left on device\n";
    const Case cases[] = {
        {Job::sign, Target::fifoWithReader, 0, "", "message"},
        {Job::sign, Target::fifoWithoutReader, io, signCreate},
        {Job::sign, Target::device, 0, ""},
        {Job::sign, Target::fullDevice, io, signFull},
        {Job::sign, Target::folder, io, signDenied},
        {Job::sign, Target::readOnly, io, signDenied},
        {Job::sign, Target::othersFile, io, signDenied},
        // The archive is read back after it is written: only a regular file will do.
        {Job::archive, Target::fifoWithReader, io, archiveOpen},
        {Job::archive, Target::fifoWithoutReader, io, archiveOpen},
        {Job::archive, Target::device, io, archiveOpen},
        {Job::archive, Target::fullDevice, io, archiveOpen},
        {Job::archive, Target::folder, io, archiveDenied},
        {Job::archive, Target::readOnly, io, archiveDenied},
        {Job::archive, Target::othersFile, io, archiveDenied},
        {Job::page, Target::fifoWithReader, 0, "", page},
        {Job::page, Target::fifoWithoutReader, io, pageNoReader},
        {Job::page, Target::device, 0, ""},
        {Job::page, Target::fullDevice, io, pageFull},
        {Job::page, Target::folder, io, pageCreate},
        {Job::page, Target::readOnly, io, pageDenied},
        {Job::page, Target::othersFile, io, pageDenied},
    };
    const bool root = ::geteuid() == 0;
    const std::string message = test::readFile(receive("report.vq7"));
    for (const Case& c : cases) {
        const auto label = "job " + std::to_string(static_cast<int>(c.job)) + ", target "
                           + std::to_string(static_cast<int>(c.target));
        SCOPED_TRACE(label);
        const test::TemporaryDirectory folder;
        const auto input = folder / "in.txt";
        test::writeFile(input, "content");
        const auto received = folder / "report.vq7";
        test::writeFile(received, message);
        const auto target
            = folder / (c.job == Job::sign ? "out.vq7" : c.job == Job::archive ? "report.zip" : "page.htm");

        bool made = true;
        Type type = Type::regular;
        switch (c.target) {
        case Target::fifoWithReader:
        case Target::fifoWithoutReader:
            made = makeFifo(target);
            type = Type::fifo;
            break;
        case Target::device:
        case Target::fullDevice:
            made = c.target == Target::device ? makeNullDevice(target) : makeFullDevice(target);
            type = Type::character;
            break;
        case Target::folder:
            made = std::filesystem::create_directory(target);
            type = Type::directory;
            break;
        case Target::readOnly:
        case Target::othersFile:
            test::writeFile(target, "kept");
            ::chmod(target.c_str(), c.target == Target::readOnly ? 0444 : 0644);
            made = root || c.target == Target::readOnly;
            break;
        }
        if (!made) {
            std::cout << "[ note ] " << label << ": the target cannot be made here, not tried\n";
            continue;
        }
        // Who runs it: the user nobody, where the test runs as root, for a file the user may not write.
        const bool asNobody = root && (c.target == Target::readOnly || c.target == Target::othersFile);
        if (asNobody) {
            giveTo(home.dataHome(), nobody);
            giveTo(folder.path(), nobody);
            if (c.target == Target::othersFile) {
                ASSERT_EQ(::lchown(target.c_str(), 0, 0), 0);
            }
        }
        std::optional<FifoReader> reader;
        if (c.target == Target::fifoWithReader)
            reader.emplace(target);
        const auto before = entriesIn(folder.path());

        std::vector<std::string> arguments;
        if (c.job == Job::sign)
            arguments = signArguments(input.string(), target.string());
        else if (c.job == Job::archive)
            arguments = {"check", received.string()};
        else
            arguments = {"check", received.string(), "--html-out", target.string()};
        Cli cli(arguments, options(asNobody));
        const Outcome outcome = cli.finish(180s);
        if (asNobody)
            giveTo(home.dataHome(), 0);

        std::string text = c.text;
        if (const auto at = text.find("%T"); at != std::string::npos)
            text.replace(at, 2, target.string());
        EXPECT_EQ(outcome.status, c.status) << outcome.err;
        EXPECT_EQ(outcome.err, text);
        EXPECT_EQ(typeOf(target), type);
        if (type == Type::regular) {
            EXPECT_EQ(test::readFile(target), "kept");
        }
        if (reader) {
            const std::string got = reader->received();
            if (c.read == "message") {
                EXPECT_EQ(openedByPeer(got), "content");
            } else {
                EXPECT_EQ(got, c.read);
            }
        }
        auto expected = before;
        if (c.job == Job::page && c.status == 0)
            expected.insert("report.zip");
        EXPECT_EQ(entriesIn(folder.path()), expected);
    }
}

// --html-out naming the received file or its archive, whatever the spelling, is a usage error
// before anything is read or written.
TEST_F(CliPaths, APageFileThatIsTheReceivedFileOrItsArchiveIsRefused)
{
    const auto received = receive("report.vq7");
    const std::string message = test::readFile(received);
    std::filesystem::create_hard_link(received, work / "same.vq7");
    std::filesystem::create_directory(work / "sub");
    const std::string namesReceived = "korvelin-cli: --html-out names the received file (";
    const std::string namesArchive = "korvelin-cli: --html-out names the archive the check writes (";
    const struct {
        std::string page;
        std::string text;
        bool archiveExists;
    } cases[] = {
        {received.string(), namesReceived, false},
        {(work / "sub" / ".." / "report.vq7").string(), namesReceived, false},
        {(work / "same.vq7").string(), namesReceived, false},
        {(work / "report.zip").string(), namesArchive, false},
        {(work / "." / "report.zip").string(), namesArchive, false},
        {(work / "report.zip").string(), namesArchive, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        if (c.archiveExists)
            test::writeFile(work / "report.zip", "an older archive");
        Cli cli({"check", received.string(), "--html-out", c.page}, options());
        const Outcome outcome = cli.finish(180s);
        EXPECT_EQ(outcome.status, 2);
        EXPECT_EQ(outcome.err.rfind(c.text, 0), 0U) << outcome.err;
        EXPECT_EQ(test::readFile(received), message);
        if (c.archiveExists) {
            EXPECT_EQ(test::readFile(work / "report.zip"), "an older archive");
        } else {
            EXPECT_FALSE(std::filesystem::exists(work / "report.zip"));
        }
        EXPECT_EQ(entriesIn(work.path()).size(), c.archiveExists ? 4U : 3U);
    }
}

// Names of 255 bytes, the most a folder takes (125 Cyrillic letters, a Latin one and an
// extension), are signed and checked, with unnamed and with named temporary files.
TEST_F(CliPaths, TheLongestNamesAreSignedAndChecked)
{
    std::string stem;
    while (stem.size() < 250)
        stem += "я";
    stem += "x";
    ASSERT_EQ(stem.size(), 251U);
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "named" : "unnamed");
        const test::TemporaryDirectory folder;
        const auto input = folder / (stem + ".txt");
        test::writeFile(input, "long name");
        Cli signing(signArguments(input.string(), (folder / (stem + ".vq7")).string()), options(false, named));
        const Outcome signedOutcome = signing.finish();
        EXPECT_EQ(signedOutcome.status, 0) << signedOutcome.err;
        EXPECT_EQ(openedByPeer(test::readFile(folder / (stem + ".vq7"))), "long name");

        const auto received = receive(stem + ".vq7");
        Cli checking({"check", received.string(), "--html-out", "-"}, options(false, named));
        const Outcome checked = checking.finish();
        EXPECT_EQ(checked.status, 0) << checked.err;
        EXPECT_EQ(checked.out, page);
        EXPECT_TRUE(std::filesystem::exists(work / (stem + ".zip")));
        EXPECT_EQ(entriesIn(folder.path()), (std::set<std::string>{stem + ".txt", stem + ".vq7"}));
        std::filesystem::remove(work / (stem + ".zip"));
    }
}

// Whether the program has a file of `folder` open other than `except`: the file being written.
bool writesInto(pid_t pid, const std::filesystem::path& folder, const std::filesystem::path& except)
{
    std::error_code failed;
    const std::string prefix = folder.string() + "/";
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", failed)) {
        std::error_code unreadable;
        const std::string target = std::filesystem::read_symlink(entry.path(), unreadable).string();
        if (!unreadable && target.rfind(prefix, 0) == 0 && target != except.string())
            return true;
    }
    return false;
}

// A job ended by a signal while it writes leaves nothing of its new file, and the file it would
// have replaced stays as it was. SIGKILL cannot be caught: with a named temporary file it leaves
// that file, so it is tried with the unnamed one only.
TEST_F(CliPaths, AJobEndedByASignalLeavesNothingBehind)
{
    // Signed in full once, for the checks: large enough to be caught half-way.
    const auto big = work / "big.bin";
    {
        const int file = ::open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(file, 0);
        ASSERT_EQ(::ftruncate(file, off_t{256} << 20), 0);
        ::close(file);
    }
    const auto bigMessage = work / "big.vq7";
    Cli preparing(signArguments(big.string(), bigMessage.string()), options());
    ASSERT_EQ(preparing.finish(900s).status, 0);

    for (const bool check : {false, true}) {
        for (const bool named : {false, true}) {
            for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGKILL}) {
                if (named && signal == SIGKILL)
                    continue;
                const std::string label = std::string(check ? "check" : "sign") + (named ? ", named" : ", unnamed")
                                          + ", signal " + std::to_string(signal);
                SCOPED_TRACE(label);
                const test::TemporaryDirectory folder;
                const auto input = folder / (check ? "big.vq7" : "big.bin");
                std::filesystem::create_hard_link(check ? bigMessage : big, input);
                const auto earlier = folder / (check ? "big.zip" : "big.vq7");
                test::writeFile(earlier, "earlier output");
                const auto before = entriesIn(folder.path());

                Cli cli(check ? std::vector<std::string>{"check", input.string()}
                              : signArguments(input.string(), earlier.string()),
                        options(false, named));
                const auto deadline = std::chrono::steady_clock::now() + 300s;
                while (cli.running() && !writesInto(cli.pid(), folder.path(), input)
                       && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::sleep_for(1ms);
                ASSERT_TRUE(cli.running()) << "the job ended before it was caught writing";
                ::kill(cli.pid(), signal);
                const Outcome outcome = cli.finish();
                EXPECT_EQ(outcome.status, 128 + signal) << outcome.err;
                EXPECT_EQ(entriesIn(folder.path()), before);
                EXPECT_EQ(test::readFile(earlier), "earlier output");
            }
        }
    }
}

}  // namespace
}  // namespace korvelin::cli
