// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/secrets/ProcessSecrets.h"
#include "platform/secrets/SecretBytes.h"
#include "platform/secrets/SecretText.h"
#include "support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace korvelin::platform {
namespace {

using namespace std::chrono_literals;

// AddressSanitizer turns mlock into a call that does nothing.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool memoryCanBeLocked = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool memoryCanBeLocked = false;
#else
constexpr bool memoryCanBeLocked = true;
#endif
#else
constexpr bool memoryCanBeLocked = true;
#endif

// The flags the kernel shows for the mapping that holds `address` ("dd": left out of core dumps,
// "lo": locked in memory); empty when no mapping holds it.
std::string mappingFlags(const void* address)
{
    const auto wanted = reinterpret_cast<std::uintptr_t>(address);
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        std::uintptr_t from = 0;
        std::uintptr_t to = 0;
        char dash = 0;
        std::istringstream head(line);
        if (head >> std::hex >> from >> dash >> to && dash == '-') {
            inside = wanted >= from && wanted < to;
            continue;
        }
        if (inside && line.starts_with("VmFlags:"))
            return line.substr(8) + " ";
    }
    return {};
}

// The soft and hard core file limits of a running process, as it shows them.
std::string coreLimitOf(pid_t pid)
{
    std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
    std::string line;
    while (std::getline(limits, line)) {
        if (line.starts_with("Max core file size")) {
            std::istringstream words(line.substr(18));
            std::string soft;
            std::string hard;
            words >> soft >> hard;
            return soft + " " + hard;
        }
    }
    return {};
}

TEST(ProcessSecrets, TheProcessDumpsNoCore)
{
    // In a child of its own, so that the test process keeps its settings.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
        ::setrlimit(RLIMIT_CORE, &unlimited);
        const SecretProtection protection = protectProcessSecrets();
        rlimit core{};
        ::getrlimit(RLIMIT_CORE, &core);
        const bool held = protection.notDumpable && protection.noCoreFiles && ::prctl(PR_GET_DUMPABLE) == 0
                          && core.rlim_cur == 0 && core.rlim_max == 0;
        ::_exit(held ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(ProcessSecrets, KeysAndPasswordsLieOnLockedPagesLeftOutOfDumps)
{
    const SecretBytes key(std::vector<std::uint8_t>(32, 0x5A));
    const SecretText password("короткий");
    for (const void* secret : {static_cast<const void*>(key.data()), static_cast<const void*>(password.data())}) {
        const std::string flags = mappingFlags(secret);
        EXPECT_NE(flags.find(" dd "), std::string::npos) << flags;
        if (memoryCanBeLocked) {
            EXPECT_NE(flags.find(" lo "), std::string::npos) << flags;
        }
    }
    EXPECT_EQ(std::string(password.data(), password.size()), "короткий");
    EXPECT_EQ(password.data()[password.size()], '\0');

    // A vector handed over is wiped where it was.
    std::vector<std::uint8_t> handed(16, 0xC3);
    const std::uint8_t* before = handed.data();
    const SecretBytes taken(std::move(handed));
    EXPECT_EQ(taken.size(), 16u);
    EXPECT_NE(static_cast<const void*>(taken.data()), static_cast<const void*>(before));
    EXPECT_TRUE(handed.empty());
}

// Bytes a key no longer holds are zero at once, not only when its pages go back: a key cut short
// after the engine told its length, a container's plaintext cleared after a wrong password.
TEST(ProcessSecrets, SecretBytesWipeWhatTheyStopHolding)
{
    SecretBytes key(std::vector<std::uint8_t>(32, 0x5A));
    const std::uint8_t* place = key.data();
    const auto zero = [place](std::size_t from, std::size_t to) {
        return std::all_of(place + from, place + to, [](std::uint8_t byte) { return byte == 0; });
    };

    key.resize(8);
    EXPECT_EQ(key.size(), 8u);
    EXPECT_EQ(key.data(), place);
    EXPECT_EQ(key.bytes()[7], 0x5A);
    EXPECT_TRUE(zero(8, 32));

    key.clear();
    EXPECT_TRUE(key.empty());
    EXPECT_TRUE(zero(0, 32));

    const std::uint8_t replacement[] = {1, 2, 3};
    key.assign(replacement);
    key.writable()[0] = 9;
    EXPECT_EQ(std::vector<std::uint8_t>(key.bytes().begin(), key.bytes().end()), (std::vector<std::uint8_t>{9, 2, 3}));
}

// Started on their own and ended by SIGQUIT while they wait (the command line for a password on its
// standard input, the window in its event loop), both programs leave no core, even where the user
// allowed core files of any size.
TEST(ProcessSecrets, NeitherProgramLeavesACoreWhenItIsKilled)
{
    const struct {
        const char* title;
        std::vector<std::string> arguments;
    } programs[] = {
        {"korvelin-cli", {KORVELIN_CLI_PROGRAM, "check", "--password-file", "-", "received.vq7"}},
        {"korvelin", {KORVELIN_GUI_PROGRAM}},
    };
    for (const auto& program : programs) {
        SCOPED_TRACE(program.title);
        const test::TemporaryDirectory folder;
        int input[2];
        ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
            ::setrlimit(RLIMIT_CORE, &unlimited);
            ::dup2(input[0], STDIN_FILENO);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
            if (::chdir(folder.path().c_str()) != 0)
                ::_exit(127);
            ::setenv("XDG_DATA_HOME", folder.path().c_str(), 1);
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
            std::vector<char*> argv;
            for (const std::string& argument : program.arguments)
                argv.push_back(const_cast<char*>(argument.c_str()));
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(input[0]);

        // The limit the program set for itself, once it has started.
        std::string limit;
        for (auto waited = 0ms; waited < 20s; waited += 20ms) {
            limit = coreLimitOf(child);
            if (limit == "0 0")
                break;
            std::this_thread::sleep_for(20ms);
        }
        EXPECT_EQ(limit, "0 0");
        // Long enough for the window to reach its event loop.
        std::this_thread::sleep_for(300ms);
        ::kill(child, SIGQUIT);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ::close(input[1]);
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        EXPECT_EQ(WTERMSIG(status), SIGQUIT);
        EXPECT_FALSE(WCOREDUMP(status));
    }
}

}  // namespace
}  // namespace korvelin::platform
