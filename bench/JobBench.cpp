// SPDX-License-Identifier: GPL-3.0-or-later
// korvelin-bench: times our sign and check, with the GOST implementation korvelin-cli chooses and
// with the portable one, against the openssl pipeline on the same files, as whole processes, and
// prints a table of the medians.

#include "bench/JobFixture.h"
#include "bench/JobTable.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using namespace korvelin::bench;

// From this size on, one job of the peer takes minutes: fewer runs, and no warm-up (the input was
// just written and sits in the page cache; the programs' start-up is nothing beside a run).
constexpr std::uint64_t largeMebibytes = 1024;
constexpr int runsBelowLarge = 5;
constexpr int runsFromLarge = 3;
constexpr int warmupBelowLarge = 1;
constexpr int warmupFromLarge = 0;

struct Options {
    std::vector<std::uint64_t> sizes { 64, 1024 };
    std::vector<std::uint64_t> sizes2012 { 64 }; // of `sizes`, those measured with 2012 keys too
    std::optional<int> runs; // by size when not given
    std::optional<int> warmup; // by size when not given
    std::filesystem::path cli = KORVELIN_CLI_PROGRAM;
    std::optional<std::filesystem::path> markdown;
    bool help = false;

    int runsFor(std::uint64_t mebibytes) const
    {
        return runs.value_or(mebibytes >= largeMebibytes ? runsFromLarge : runsBelowLarge);
    }
    int warmupFor(std::uint64_t mebibytes) const
    {
        return warmup.value_or(mebibytes >= largeMebibytes ? warmupFromLarge : warmupBelowLarge);
    }
};

constexpr const char* usage
    = "usage: korvelin-bench [--sizes MIB,MIB,...] [--sizes-2012 MIB,...] [--runs N] [--warmup N] [--cli PATH]\n"
      "                      [--markdown FILE]";

constexpr const char* help = R"help(
Times sign and check of korvelin-cli against the openssl pipeline (the peer), as child processes
on the same files, in a temporary store home with GOST certificates made at start. Our jobs run
twice per round: as korvelin-cli chooses its GOST implementation ("ours") and with
KORVELIN_GOST_PORTABLE=1 ("ours (portable)"). In every round the three run one after the other,
each after a sync, in an order that turns from round to round;
the table gives medians, the medians of the pairwise peer/ours and peer/portable wall time ratios
(above 1: ours is faster) and the peak resident size of each (wait4). Rows "sign" and "check" use
GOST R 34.10-2001 keys (GOST R 34.11-94 hash); rows "sign 2012" and "check 2012" use
GOST R 34.10-2012 256-bit keys (GOST R 34.11-2012 hash), for the sizes of --sizes-2012, with
GOST 28147-89 content; rows "… 2012 kuznyechik" and "… 2012 magma" the same keys with Kuznyechik or
Magma CTR-ACPKM-OMAC content (sign --cipher, openssl cms -encrypt -kuznyechik-ctr-acpkm-omac …).
The peer's check of those two decrypts with the wrong sections (the engine's openssl cms -decrypt
re-keys every 4 KiB or 1 KiB, not as the parameters say) and fails at the end after doing the whole
work: it is timed, and neither its exit status nor its archive is held against the row.

  --sizes MIB,...   input sizes in MiB (default 64,1024)
  --sizes-2012 MIB,...
                    of those sizes, the ones also measured with 2012 keys (default 64; 0 for none)
  --runs N          measured rounds per size (default 5 below 1024 MiB, 3 from 1024 MiB on)
  --warmup N        unmeasured rounds before them (default 1 below 1024 MiB, 0 from 1024 MiB on)
  --cli PATH        the korvelin-cli to measure (default the one built beside this program)
  --markdown FILE   also write the table to FILE

The defaults take about 30 to 40 minutes on 2 cores: one 1 GiB job of the peer takes about
100 s, and our two runs of it depend on our speed. The temporary folder (TMPDIR) needs free space
for nine files of the largest size. A failing process or a check whose archive differs from the
signed ZIP is reported on standard error when it happens, its row is marked FAILED, and the exit
status is 1; the table is printed all the same.
Exit status: 0 every run succeeded, 1 something failed, 2 usage error.
)help";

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
        if (word == "--help" || word == "-h") {
            options.help = true;
            continue;
        }
        if (i + 1 >= argc)
            throw std::invalid_argument(word);
        const std::string value = argv[++i];
        if (word == "--sizes" || word == "--sizes-2012") {
            std::vector<std::uint64_t>& sizes = word == "--sizes" ? options.sizes : options.sizes2012;
            sizes.clear();
            std::istringstream list(value);
            for (std::string size; std::getline(list, size, ',');) {
                const int mebibytes = positive(size, word == "--sizes" ? 1 : 0);
                if (mebibytes > 0)
                    sizes.push_back(static_cast<std::uint64_t>(mebibytes));
            }
            if (word == "--sizes" && sizes.empty())
                throw std::invalid_argument(word);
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

volatile std::sig_atomic_t interrupted = 0;

void noteInterruption(int)
{
    interrupted = 1;
}

// Without SA_RESTART, so that waiting for a child is interrupted and the benchmark stops (and
// removes its files) once the running job has ended.
void stopOnSignals()
{
    struct sigaction action { };
    action.sa_handler = noteInterruption;
    sigemptyset(&action.sa_mask);
    for (const int signal : { SIGINT, SIGTERM, SIGHUP })
        sigaction(signal, &action, nullptr);
}

void throwIfInterrupted()
{
    if (interrupted != 0)
        throw std::runtime_error("interrupted; the temporary files are removed");
}

// Compares two files a piece at a time, so that files of any size are compared in little memory.
bool sameFiles(const std::filesystem::path& first, const std::filesystem::path& second)
{
    std::error_code error;
    const auto size = std::filesystem::file_size(first, error);
    if (error || size != std::filesystem::file_size(second, error) || error)
        return false;
    std::ifstream a(first, std::ios::binary);
    std::ifstream b(second, std::ios::binary);
    constexpr std::size_t piece = 1 << 20;
    std::vector<char> bufferA(piece);
    std::vector<char> bufferB(piece);
    while (a && b) {
        a.read(bufferA.data(), piece);
        b.read(bufferB.data(), piece);
        if (a.gcount() != b.gcount() || !std::equal(bufferA.begin(), bufferA.begin() + a.gcount(), bufferB.begin()))
            return false;
    }
    return a.eof() && b.eof();
}

std::string secondsText(double seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", seconds);
    return text;
}

// One side of a measurement: what runs, where its runs go, and for a check the archive it writes.
struct Contender {
    std::string name;
    Pipeline pipeline;
    std::vector<Usage>* runs;
    std::optional<std::filesystem::path> archive;
    bool archiveCompared = false;
    // The openssl pipeline's check of Kuznyechik or Magma content: its decryption re-keys every
    // 4 KiB or 1 KiB where the message's parameters say 256 KiB or 8 KiB, so it decrypts the whole
    // content wrongly after the first section, hands it to the verification, which hashes it whole,
    // and both fail at the end. Its runs are timed all the same; the failure is no problem of the row.
    bool failsAtTheEnd = false;
};

class JobMeasurement {
public:
    JobMeasurement(std::uint64_t mebibytes, std::string job, std::optional<std::filesystem::path> signedZip)
        : signedZip_(std::move(signedZip))
    {
        runs_.mebibytes = mebibytes;
        runs_.job = std::move(job);
    }

    void add(std::string name, Pipeline pipeline, std::vector<Usage> JobRuns::*runs,
        std::optional<std::filesystem::path> archive = std::nullopt, bool failsAtTheEnd = false)
    {
        contenders_.push_back(
            { std::move(name), std::move(pipeline), &(runs_.*runs), std::move(archive), false, failsAtTheEnd });
    }

    // Warm-up rounds, then the measured rounds, each running every contender once in turn; the
    // archive of each check is compared with the signed ZIP after its first measured success.
    JobRuns run(int warmup, int rounds)
    {
        for (int round = 1; round <= warmup; ++round) {
            for (Contender& contender : contenders_) {
                const Usage usage = measured(contender);
                if (usage.failed())
                    report(contender, "warm-up " + std::to_string(round) + ": " + usage.failure);
                throwIfInterrupted();
            }
        }
        for (int round = 1; round <= rounds; ++round) {
            std::string progress;
            // The order turns from round to round, and every job starts with nothing of the one
            // before still waiting to be written to the disk: a job that makes its output durable
            // would otherwise also wait for the output of the contender before it.
            for (std::size_t turn = 0; turn < contenders_.size(); ++turn) {
                Contender& contender = contenders_[(turn + static_cast<std::size_t>(round - 1)) % contenders_.size()];
                if (contender.archive && !contender.archiveCompared)
                    std::filesystem::remove(*contender.archive);
                ::sync();
                const Usage usage = measured(contender);
                contender.runs->push_back(usage);
                throwIfInterrupted();
                if (usage.failed()) {
                    report(contender, "run " + std::to_string(round) + ": " + usage.failure);
                    progress += ", " + contender.name + " FAILED";
                    continue;
                }
                progress += ", " + contender.name + " " + secondsText(usage.wallSeconds);
                if (contender.archive && !contender.archiveCompared && !contender.failsAtTheEnd) {
                    contender.archiveCompared = true;
                    if (!sameFiles(*signedZip_, *contender.archive))
                        report(contender,
                            "run " + std::to_string(round) + ": the archive " + contender.archive->string()
                                + " is not the signed ZIP byte for byte");
                }
            }
            std::cerr << "  " << runs_.mebibytes << " MiB " << runs_.job << " run " << round << progress << "\n";
        }
        return runs_;
    }

private:
    static Usage measured(const Contender& contender)
    {
        Usage usage = runMeasured(contender.pipeline);
        if (contender.failsAtTheEnd)
            usage.failure.clear();
        return usage;
    }

    void report(const Contender& contender, const std::string& what)
    {
        const std::string problem = contender.name + ", " + what;
        std::cerr << "korvelin-bench: FAILED: " << runs_.mebibytes << " MiB " << runs_.job << ", " << problem << "\n";
        runs_.problems.push_back(problem);
    }

    std::optional<std::filesystem::path> signedZip_;
    std::vector<Contender> contenders_;
    JobRuns runs_;
};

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
    if (options.help) {
        std::cout << usage << "\n" << help;
        return 0;
    }
    stopOnSignals();
    try {
        const std::string before = machineLine();
        JobFixture fixture(options.cli);
        std::vector<JobRuns> rows;
        for (const std::uint64_t mebibytes : options.sizes) {
            std::cerr << "preparing " << mebibytes << " MiB (" << options.runsFor(mebibytes) << " runs, "
                      << options.warmupFor(mebibytes) << " warm-up)\n";
            const bool with2012 = std::find(options.sizes2012.begin(), options.sizes2012.end(), mebibytes)
                != options.sizes2012.end();
            try {
                fixture.prepare(mebibytes, with2012);
            } catch (const std::exception& problem) {
                throwIfInterrupted();
                // The other sizes are still measured; this one gets a row that says why it has no runs.
                JobRuns row { mebibytes, "prepare", {}, {}, {}, { problem.what() } };
                std::cerr << "korvelin-bench: FAILED: cannot prepare " << mebibytes << " MiB: " << problem.what()
                          << "\n";
                rows.push_back(std::move(row));
                continue;
            }
            throwIfInterrupted();

            for (const Keys keys : { Keys::gost2001, Keys::gost2012, Keys::gost2012Kuznyechik, Keys::gost2012Magma }) {
                if (is2012(keys) && !with2012)
                    continue;
                const std::string suffix = keys == Keys::gost2012Kuznyechik ? " 2012 kuznyechik"
                    : keys == Keys::gost2012Magma                          ? " 2012 magma"
                    : is2012(keys)                                         ? " 2012"
                                                                           : "";
                JobMeasurement sign(mebibytes, "sign" + suffix, std::nullopt);
                sign.add("ours", fixture.ourSign(OurGost::chosen, keys), &JobRuns::ours);
                sign.add("ours (portable)", fixture.ourSign(OurGost::portable, keys), &JobRuns::portable);
                sign.add("peer", fixture.peerSign(keys), &JobRuns::peer);
                rows.push_back(sign.run(options.warmupFor(mebibytes), options.runsFor(mebibytes)));

                JobMeasurement check(mebibytes, "check" + suffix, fixture.contentZip());
                check.add("ours", fixture.ourCheck(OurGost::chosen, keys), &JobRuns::ours,
                    fixture.ourArchive(OurGost::chosen, keys));
                check.add("ours (portable)", fixture.ourCheck(OurGost::portable, keys), &JobRuns::portable,
                    fixture.ourArchive(OurGost::portable, keys));
                const bool peerFailsAtTheEnd = keys == Keys::gost2012Kuznyechik || keys == Keys::gost2012Magma;
                check.add("peer", fixture.peerCheck(keys), &JobRuns::peer, fixture.peerArchive(keys), peerFailsAtTheEnd);
                rows.push_back(check.run(options.warmupFor(mebibytes), options.runsFor(mebibytes)));
            }
        }
        const std::string text
            = "Measured " + before + " (at the end: " + machineLine() + ")\n\n" + kernelLines(options.cli) + "\n"
            + markdownTable(rows);
        std::cout << text;
        if (options.markdown) {
            std::ofstream out(*options.markdown);
            out << text;
            if (!out.flush())
                throw std::runtime_error("cannot write " + options.markdown->string());
        }
        const bool failed = std::any_of(rows.begin(), rows.end(), [](const JobRuns& row) { return row.failed(); });
        if (failed)
            std::cerr << "korvelin-bench: FAILED: some runs failed or gave a wrong archive (see the table)\n";
        return failed ? 1 : 0;
    } catch (const std::exception& failure) {
        std::cerr << "korvelin-bench: " << failure.what() << "\n";
        return 1;
    }
}
