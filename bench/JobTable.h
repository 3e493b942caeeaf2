// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The measured runs of one job at one size, their medians and the table they make.

#include "bench/ChildProcess.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace korvelin::bench {

struct JobRuns {
    std::uint64_t mebibytes = 0;
    std::string job; // "sign" or "check"
    // Run i of each contender belongs to round i, in which they ran one after the other.
    std::vector<Usage> ours; // korvelin-cli as it chooses its GOST implementation
    std::vector<Usage> portable; // korvelin-cli with KORVELIN_GOST_PORTABLE=1
    std::vector<Usage> peer; // the openssl pipeline
    std::vector<std::string> problems; // failed runs and wrong outputs, one line each

    bool failed() const { return !problems.empty(); }
};

double median(std::vector<double> values);

// A Markdown table: one row per job and size with the medians of the runs that succeeded, the
// medians of the pairwise peer/ours and peer/ours-portable wall time ratios (above 1: ours is
// faster), our throughput and the peaks of all three. A row with problems says FAILED, and the
// problems are listed under the table.
std::string markdownTable(const std::vector<JobRuns>& rows);

// "YYYY-MM-DD, N cores, CPU model (its vector features), load a b c", for the heading of a table.
std::string machineLine();

// The kernel each GOST primitive uses in `cli`, as its --version --verbose says: a line each.
std::string kernelLines(const std::filesystem::path& cli);

} // namespace korvelin::bench
