// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/TerminalRun.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>

namespace korvelin::test {

TerminalRun runOnTerminal(const std::filesystem::path& program, const std::vector<std::string>& arguments,
    const std::filesystem::path& dataHome, const std::vector<std::string>& answers, const std::string& question)
{
    std::vector<std::string> words { program.string() };
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    const std::string environment = "XDG_DATA_HOME=" + dataHome.string();

    int terminal = -1;
    const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (child == 0) {
        putenv(const_cast<char*>(environment.c_str()));
        execv(argv.front(), argv.data());
        _exit(127);
    }
    TerminalRun run;
    if (child < 0)
        return run;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::array<char, 4096> buffer {};
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd ready { terminal, POLLIN, 0 };
        if (poll(&ready, 1, 1000) <= 0)
            continue;
        const ssize_t count = read(terminal, buffer.data(), buffer.size());
        if (count <= 0)
            break; // the program has gone
        run.screen.append(buffer.data(), static_cast<std::size_t>(count));
        int asked = 0;
        for (std::size_t at = run.screen.find(question); at != std::string::npos;
             at = run.screen.find(question, at + 1))
            ++asked;
        for (; run.questions < asked; ++run.questions) {
            const std::string answer
                = (static_cast<std::size_t>(run.questions) < answers.size() ? answers[run.questions] : "") + "\n";
            EXPECT_EQ(write(terminal, answer.data(), answer.size()), static_cast<ssize_t>(answer.size()));
        }
    }
    int status = 0;
    if (waitpid(child, &status, 0) == child && WIFEXITED(status))
        run.exitCode = WEXITSTATUS(status);
    close(terminal);
    return run;
}

} // namespace korvelin::test
