#pragma once

// Runs a command, or a pipeline of commands, as child processes and measures what they used:
// wall time from the first start to the last exit, CPU time and peak resident memory of each.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace korvelin::bench {

struct Command {
    std::filesystem::path program;
    std::vector<std::string> arguments;
};

struct Usage {
    double wallSeconds = 0;
    double cpuSeconds = 0; // user + system, all processes of the pipeline
    double peakMiB = 0; // the largest peak resident size of one process
    double peakSumMiB = 0; // the peaks of all processes added, an upper bound of what they held together
};

struct Pipeline {
    std::vector<Command> commands; // each one's standard output feeds the next one's standard input
    std::optional<std::filesystem::path> input; // standard input of the first; /dev/null when not given
    std::optional<std::filesystem::path> output; // standard output of the last; /dev/null when not given
    std::map<std::string, std::string> environment; // set on top of the current environment
};

// Runs the pipeline to its end. Throws std::runtime_error when a process cannot be started or any
// of them exits with a failure; the message holds that process's standard error.
Usage runMeasured(const Pipeline& pipeline);

} // namespace korvelin::bench
