// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A command-line program run on a pseudo-terminal, as a person at the terminal answers it.

#include <filesystem>
#include <string>
#include <vector>

namespace korvelin::test {

// What a person sees on the terminal.
struct TerminalRun {
    int exitCode = -1;
    std::string screen; // everything written to the terminal
    int questions = 0;
};

// `program` run with `arguments` (and XDG_DATA_HOME=`dataHome`) on a pseudo-terminal that answers
// each `question` it shows with the next of `answers` (an empty line once they run out).
TerminalRun runOnTerminal(const std::filesystem::path& program, const std::vector<std::string>& arguments,
    const std::filesystem::path& dataHome, const std::vector<std::string>& answers, const std::string& question);

} // namespace korvelin::test
