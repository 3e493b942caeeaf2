#include "bench/ChildProcess.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <utility>

namespace korvelin::bench {

namespace {

class Descriptor {
public:
    explicit Descriptor(int value = -1)
        : value_(value)
    {
    }
    ~Descriptor() { reset(); }
    Descriptor(Descriptor&& other) noexcept
        : value_(other.release())
    {
    }
    Descriptor& operator=(Descriptor&& other) noexcept
    {
        reset(other.release());
        return *this;
    }

    int get() const { return value_; }
    int release() { return std::exchange(value_, -1); }
    void reset(int value = -1)
    {
        if (value_ >= 0)
            ::close(value_);
        value_ = value;
    }

private:
    int value_;
};

Descriptor openOrThrow(const std::filesystem::path& path, int flags)
{
    const int descriptor = ::open(path.c_str(), flags | O_CLOEXEC, 0600);
    if (descriptor < 0)
        throw std::runtime_error("cannot open " + path.string());
    return Descriptor(descriptor);
}

// A file for one process's standard error, read back when the process fails.
Descriptor errorFile()
{
    char pattern[] = "/tmp/korvelin-bench-stderr-XXXXXX";
    const int descriptor = ::mkostemp(pattern, O_CLOEXEC);
    if (descriptor < 0)
        throw std::runtime_error("cannot create a file for standard error");
    ::unlink(pattern);
    return Descriptor(descriptor);
}

std::string readAll(int descriptor)
{
    std::string text;
    char chunk[4096];
    ::lseek(descriptor, 0, SEEK_SET);
    for (ssize_t count; (count = ::read(descriptor, chunk, sizeof chunk)) > 0;)
        text.append(chunk, static_cast<std::size_t>(count));
    return text;
}

double seconds(const timeval& value)
{
    return static_cast<double>(value.tv_sec) + static_cast<double>(value.tv_usec) / 1e6;
}

[[noreturn]] void execInChild(
    const Command& command, int input, int output, int error, const std::map<std::string, std::string>& environment)
{
    ::dup2(input, STDIN_FILENO);
    ::dup2(output, STDOUT_FILENO);
    ::dup2(error, STDERR_FILENO);
    for (const auto& [name, value] : environment)
        ::setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> argv;
    std::string program = command.program.string();
    argv.push_back(program.data());
    std::vector<std::string> arguments = command.arguments;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    std::perror(program.c_str());
    ::_exit(127);
}

} // namespace

Usage runMeasured(const Pipeline& pipeline)
{
    if (pipeline.commands.empty())
        throw std::invalid_argument("an empty pipeline");
    Descriptor firstInput = openOrThrow(pipeline.input.value_or("/dev/null"), O_RDONLY);
    Descriptor lastOutput = openOrThrow(pipeline.output.value_or("/dev/null"), O_WRONLY | O_CREAT | O_TRUNC);

    struct Child {
        pid_t pid = -1;
        Descriptor error;
        const Command* command = nullptr;
    };
    std::vector<Child> children;

    const auto start = std::chrono::steady_clock::now();
    Descriptor nextInput = std::move(firstInput);
    for (std::size_t i = 0; i < pipeline.commands.size(); ++i) {
        const bool last = i + 1 == pipeline.commands.size();
        Descriptor readEnd;
        Descriptor writeEnd;
        if (!last) {
            int ends[2];
            if (::pipe2(ends, O_CLOEXEC) != 0)
                throw std::runtime_error("cannot create a pipe");
            readEnd.reset(ends[0]);
            writeEnd.reset(ends[1]);
        }
        Child child { -1, errorFile(), &pipeline.commands[i] };
        const int output = last ? lastOutput.get() : writeEnd.get();
        child.pid = ::fork();
        if (child.pid < 0)
            throw std::runtime_error("cannot start " + pipeline.commands[i].program.string());
        if (child.pid == 0)
            execInChild(pipeline.commands[i], nextInput.get(), output, child.error.get(), pipeline.environment);
        children.push_back(std::move(child));
        nextInput = std::move(readEnd);
    }
    nextInput.reset();
    lastOutput.reset();

    Usage usage;
    std::string failure;
    for (Child& child : children) {
        int status = 0;
        rusage used {};
        while (::wait4(child.pid, &status, 0, &used) < 0) {
            if (errno != EINTR)
                throw std::runtime_error("cannot wait for a child process");
        }
        usage.cpuSeconds += seconds(used.ru_utime) + seconds(used.ru_stime);
        const double peak = static_cast<double>(used.ru_maxrss) / 1024.0; // KiB on Linux
        usage.peakMiB = std::max(usage.peakMiB, peak);
        usage.peakSumMiB += peak;
        if ((!WIFEXITED(status) || WEXITSTATUS(status) != 0) && failure.empty())
            failure = child.command->program.string() + " failed: " + readAll(child.error.get());
    }
    usage.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!failure.empty())
        throw std::runtime_error(failure);
    return usage;
}

} // namespace korvelin::bench
