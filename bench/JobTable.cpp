#include "bench/JobTable.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <thread>

namespace korvelin::bench {

namespace {

std::string format(const char* pattern, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

std::vector<double> field(const std::vector<Usage>& runs, double Usage::*member)
{
    std::vector<double> values;
    for (const Usage& usage : runs)
        values.push_back(usage.*member);
    return values;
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
    std::string table = "| Size MiB | Job | Runs | Ours wall s | Peer wall s | Peer/ours | Ours MiB/s | Ours CPU s "
                        "| Peer CPU s | Ours peak MiB | Peer peak MiB (largest / both) |\n"
                        "|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n";
    for (const JobRuns& row : rows) {
        std::vector<double> ratios;
        for (std::size_t i = 0; i < std::min(row.ours.size(), row.peer.size()); ++i)
            ratios.push_back(row.peer[i].wallSeconds / row.ours[i].wallSeconds);
        const double oursWall = median(field(row.ours, &Usage::wallSeconds));
        table += "| " + std::to_string(row.mebibytes) + " | " + row.job + " | " + std::to_string(row.ours.size())
            + " | " + format("%.3f", oursWall) + " | " + format("%.3f", median(field(row.peer, &Usage::wallSeconds)))
            + " | " + format("%.2f", median(ratios)) + " | "
            + format("%.1f", static_cast<double>(row.mebibytes) / oursWall) + " | "
            + format("%.3f", median(field(row.ours, &Usage::cpuSeconds))) + " | "
            + format("%.3f", median(field(row.peer, &Usage::cpuSeconds))) + " | "
            + format("%.1f", median(field(row.ours, &Usage::peakMiB))) + " | "
            + format("%.1f", median(field(row.peer, &Usage::peakMiB))) + " / "
            + format("%.1f", median(field(row.peer, &Usage::peakSumMiB))) + " |\n";
    }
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
        + (model.empty() ? "unknown CPU" : model) + ", load average " + load1 + " " + load5 + " " + load15;
}

} // namespace korvelin::bench
