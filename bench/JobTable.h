#pragma once

// The measured runs of one job at one size, their medians and the table they make.

#include "bench/ChildProcess.h"

#include <cstdint>
#include <string>
#include <vector>

namespace korvelin::bench {

struct JobRuns {
    std::uint64_t mebibytes = 0;
    std::string job; // "sign" or "check"
    std::vector<Usage> ours;
    std::vector<Usage> peer; // peer[i] ran right after ours[i]
};

double median(std::vector<double> values);

// A Markdown table: one row per job and size with the medians, the median of the pairwise
// peer/ours wall time ratios (above 1: ours is faster), our throughput and both peaks.
std::string markdownTable(const std::vector<JobRuns>& rows);

// "YYYY-MM-DD, N cores, CPU model, load a b c", for the heading of a table.
std::string machineLine();

} // namespace korvelin::bench
