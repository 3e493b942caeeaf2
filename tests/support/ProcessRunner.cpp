// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/ProcessRunner.h"

#include "support/TemporaryDirectory.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace korvelin::test {

namespace {

std::string readWhole(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

}  // namespace

ProcessResult runProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                         const std::string& input, const std::map<std::string, std::string>& environment)
{
    TemporaryDirectory scratch;
    const auto inPath = scratch / "stdin";
    const auto outPath = scratch / "stdout";
    const auto errPath = scratch / "stderr";
    std::ofstream(inPath, std::ios::binary) << input;

    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        const auto equals = text.find('=');
        if (equals != std::string::npos)
            variables[text.substr(0, equals)] = text.substr(equals + 1);
    }
    // Empty values count as unset for the locale.
    variables["LC_ALL"] = "C.UTF-8";
    variables["LANGUAGE"] = "";
    for (const auto& [name, value] : environment)
        variables[name] = value;
    std::vector<std::string> envText;
    for (const auto& [name, value] : variables)
        envText.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& entry : envText)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    std::string programText = program.string();
    std::vector<std::string> copies(arguments);
    std::vector<char*> argv{programText.data()};
    for (auto& argument : copies)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    const pid_t child = fork();
    if (child < 0)
        throw std::runtime_error("fork failed");
    if (child == 0) {
        if (freopen(inPath.c_str(), "rb", stdin) == nullptr || freopen(outPath.c_str(), "wb", stdout) == nullptr
            || freopen(errPath.c_str(), "wb", stderr) == nullptr)
            _exit(127);
        execve(programText.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ProcessResult result;
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = readWhole(outPath);
    result.err = readWhole(errPath);
    return result;
}

}  // namespace korvelin::test
