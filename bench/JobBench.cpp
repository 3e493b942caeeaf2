// korvelin-bench: times our sign and check against the openssl pipeline on the same files, as
// whole processes, and prints a table of the medians.
//
//   korvelin-bench [--sizes 1,16,64,256] [--runs 5] [--warmup 1] [--cli PATH] [--markdown FILE]

#include "bench/JobFixture.h"
#include "bench/JobTable.h"

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>

namespace {

using namespace korvelin::bench;

struct Options {
    std::vector<std::uint64_t> sizes { 1, 16, 64, 256 };
    int runs = 5;
    int warmup = 1;
    std::filesystem::path cli = KORVELIN_CLI_PROGRAM;
    std::optional<std::filesystem::path> markdown;
};

constexpr const char* usage
    = "usage: korvelin-bench [--sizes MIB,MIB,...] [--runs N] [--warmup N] [--cli PATH] [--markdown FILE]";

int positive(const std::string& text, int least)
{
    std::size_t used = 0;
    const int value = std::stoi(text, &used);
    if (used != text.size() || value < least)
        throw std::invalid_argument(text);
    return value;
}

Options parseOptions(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (i + 1 >= argc)
            throw std::invalid_argument(word);
        const std::string value = argv[++i];
        if (word == "--sizes") {
            options.sizes.clear();
            std::istringstream list(value);
            for (std::string size; std::getline(list, size, ',');)
                options.sizes.push_back(static_cast<std::uint64_t>(positive(size, 1)));
        } else if (word == "--runs") {
            options.runs = positive(value, 1);
        } else if (word == "--warmup") {
            options.warmup = positive(value, 0);
        } else if (word == "--cli") {
            options.cli = value;
        } else if (word == "--markdown") {
            options.markdown = value;
        } else {
            throw std::invalid_argument(word);
        }
    }
    return options;
}

bool sameFiles(const std::filesystem::path& first, const std::filesystem::path& second)
{
    std::ifstream a(first, std::ios::binary);
    std::ifstream b(second, std::ios::binary);
    return a && b && std::equal(std::istreambuf_iterator<char>(a), {}, std::istreambuf_iterator<char>(b), {});
}

// Warm-up runs, then ours and the peer's one after the other, `runs` times; what the first pair
// wrote is checked.
JobRuns measure(std::uint64_t mebibytes, const std::string& job, const Pipeline& ours, const Pipeline& peer,
    const Options& options, const std::function<void()>& checkOutputs)
{
    for (int i = 0; i < options.warmup; ++i) {
        runMeasured(ours);
        runMeasured(peer);
    }
    JobRuns runs { mebibytes, job, {}, {} };
    for (int i = 0; i < options.runs; ++i) {
        runs.ours.push_back(runMeasured(ours));
        runs.peer.push_back(runMeasured(peer));
        if (i == 0)
            checkOutputs();
        std::cerr << "  " << mebibytes << " MiB " << job << " run " << i + 1 << ": ours "
                  << runs.ours.back().wallSeconds << " s, peer " << runs.peer.back().wallSeconds << " s\n";
    }
    return runs;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    try {
        options = parseOptions(argc, argv);
    } catch (const std::exception& problem) {
        std::cerr << "korvelin-bench: bad option " << problem.what() << "\n" << usage << "\n";
        return 2;
    }
    try {
        const std::string before = machineLine();
        JobFixture fixture(options.cli);
        std::vector<JobRuns> rows;
        for (const std::uint64_t mebibytes : options.sizes) {
            std::cerr << "preparing " << mebibytes << " MiB\n";
            fixture.prepare(mebibytes);
            const auto noCheck = [] {};
            rows.push_back(measure(mebibytes, "sign", fixture.ourSign(), fixture.peerSign(), options, noCheck));
            rows.push_back(measure(mebibytes, "check", fixture.ourCheck(), fixture.peerCheck(), options, [&] {
                if (!sameFiles(fixture.file("content.zip"), fixture.file("received.zip"))
                    || !sameFiles(fixture.file("content.zip"), fixture.file("peer-content.zip")))
                    throw std::runtime_error("a check did not give back the signed ZIP unchanged");
            }));
        }
        const std::string text
            = "Measured " + before + " (at the end: " + machineLine() + ")\n\n" + markdownTable(rows);
        std::cout << text;
        if (options.markdown) {
            std::ofstream out(*options.markdown);
            out << text;
            if (!out.flush())
                throw std::runtime_error("cannot write " + options.markdown->string());
        }
    } catch (const std::exception& failure) {
        std::cerr << "korvelin-bench: " << failure.what() << "\n";
        return 1;
    }
    return 0;
}
