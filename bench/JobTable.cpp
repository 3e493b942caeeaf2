// SPDX-License-Identifier: GPL-3.0-or-later
#include "bench/JobTable.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>

#include <unistd.h>

namespace korvelin::bench {

namespace {

constexpr const char* none = "–";

std::string format(const char* pattern, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

// The median of one measurement over the runs that succeeded; a dash when none did.
std::string medianOf(const std::vector<Usage>& runs, double Usage::*member, const char* pattern)
{
    std::vector<double> values;
    for (const Usage& usage : runs) {
        if (!usage.failed())
            values.push_back(usage.*member);
    }
    return values.empty() ? none : format(pattern, median(values));
}

// The median of peer/ours wall time over the rounds in which both succeeded.
std::string ratioOf(const std::vector<Usage>& peer, const std::vector<Usage>& ours)
{
    std::vector<double> ratios;
    for (std::size_t i = 0; i < std::min(peer.size(), ours.size()); ++i) {
        if (!peer[i].failed() && !ours[i].failed())
            ratios.push_back(peer[i].wallSeconds / ours[i].wallSeconds);
    }
    return ratios.empty() ? none : format("%.2f", median(ratios));
}

// Size over the median wall time of the runs that succeeded.
std::string throughputOf(const std::vector<Usage>& runs, std::uint64_t mebibytes)
{
    std::vector<double> values;
    for (const Usage& usage : runs) {
        if (!usage.failed())
            values.push_back(usage.wallSeconds);
    }
    return values.empty() ? none : format("%.1f", static_cast<double>(mebibytes) / median(values));
}

std::string oneLine(std::string text)
{
    for (std::size_t at = 0; (at = text.find('\n', at)) != std::string::npos;)
        text.replace(at, 1, " / ");
    return text;
}

std::string firstLineOf(const char* path, const std::string& prefix)
{
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(prefix, 0) == 0)
            return line;
    }
    return {};
}

// The CPU's features the GOST kernels choose between, as /proc/cpuinfo names them.
std::string vectorFeatures()
{
    std::istringstream flags(firstLineOf("/proc/cpuinfo", "flags"));
    std::vector<std::string> found;
    for (std::string flag; flags >> flag;) {
        for (const char* wanted : {"avx2", "bmi2", "avx512f", "avx512bw", "avx512vl", "avx512vbmi", "gfni", "vaes"}) {
            if (flag == wanted)
                found.push_back(flag);
        }
    }
    std::string text;
    for (const std::string& flag : found)
        text += (text.empty() ? "" : " ") + flag;
    return text.empty() ? "no AVX2" : text;
}

} // namespace

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

std::string markdownTable(const std::vector<JobRuns>& rows)
{
    std::string table = "| Size MiB | Job | Runs | Ours wall s | Portable wall s | Peer wall s | Peer/ours "
                        "| Peer/portable | Ours MiB/s | Portable MiB/s | Ours CPU s | Portable CPU s | Peer CPU s "
                        "| Ours peak MiB | Portable peak MiB | Peer peak MiB (largest / both) |\n"
                        "|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n";
    std::string problems;
    for (const JobRuns& row : rows) {
        table += "| " + std::to_string(row.mebibytes) + " | " + row.job + (row.failed() ? " **FAILED**" : "") + " | "
            + std::to_string(row.ours.size()) + " | " + medianOf(row.ours, &Usage::wallSeconds, "%.3f") + " | "
            + medianOf(row.portable, &Usage::wallSeconds, "%.3f") + " | "
            + medianOf(row.peer, &Usage::wallSeconds, "%.3f") + " | " + ratioOf(row.peer, row.ours) + " | "
            + ratioOf(row.peer, row.portable) + " | " + throughputOf(row.ours, row.mebibytes) + " | "
            + throughputOf(row.portable, row.mebibytes) + " | " + medianOf(row.ours, &Usage::cpuSeconds, "%.3f") + " | "
            + medianOf(row.portable, &Usage::cpuSeconds, "%.3f") + " | "
            + medianOf(row.peer, &Usage::cpuSeconds, "%.3f") + " | " + medianOf(row.ours, &Usage::peakMiB, "%.1f")
            + " | " + medianOf(row.portable, &Usage::peakMiB, "%.1f") + " | "
            + medianOf(row.peer, &Usage::peakMiB, "%.1f") + " / " + medianOf(row.peer, &Usage::peakSumMiB, "%.1f")
            + " |\n";
        for (const std::string& problem : row.problems)
            problems += "- " + std::to_string(row.mebibytes) + " MiB " + row.job + ": " + oneLine(problem) + "\n";
    }
    if (!problems.empty())
        table += "\n**FAILED** (the medians and ratios above leave out the runs that failed):\n\n" + problems;
    return table;
}

std::string machineLine()
{
    char date[32];
    const std::time_t now = std::time(nullptr);
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M", std::localtime(&now));
    std::string model = firstLineOf("/proc/cpuinfo", "model name");
    if (const auto colon = model.find(':'); colon != std::string::npos)
        model = model.substr(colon + 2);
    std::string load1, load5, load15;
    std::ifstream("/proc/loadavg") >> load1 >> load5 >> load15;
    return std::string(date) + ", " + std::to_string(std::thread::hardware_concurrency()) + " cores, "
        + (model.empty() ? "unknown CPU" : model) + " (" + vectorFeatures() + "), load average " + load1 + " "
        + load5 + " " + load15;
}

std::string kernelLines(const std::filesystem::path& cli)
{
    const std::filesystem::path said = std::filesystem::temp_directory_path()
        / ("korvelin-bench-kernels-" + std::to_string(::getpid()));
    Pipeline version;
    version.commands.push_back({cli, {"--version", "--verbose"}});
    version.output = said;
    version.environment = {{"KORVELIN_GOST_PORTABLE", std::nullopt}, {"KORVELIN_GOST_KERNEL", std::nullopt}};
    const Usage usage = runMeasured(version);
    std::ifstream in(said);
    std::string lines;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("GOST kernel", 0) == 0)
            lines += line + "\n";
    }
    std::filesystem::remove(said);
    return usage.failed() ? "(the kernels: " + usage.failure + ")\n" : lines;
}

} // namespace korvelin::bench
