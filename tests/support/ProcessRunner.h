// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Runs a program to its end and collects its exit status and output.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace korvelin::test {

struct ProcessResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs `program` with `arguments`; `input` is written to its standard input; `environment`
// entries are set on top of the current environment. The program speaks English whatever the
// user's locale (LC_ALL=C.UTF-8, LANGUAGE empty) unless `environment` sets those two.
ProcessResult runProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                         const std::string& input = {}, const std::map<std::string, std::string>& environment = {});

}  // namespace korvelin::test
