#pragma once

// What the commands of korvelin-cli share: reading one command's options and reporting errors.

#include <iosfwd>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace korvelin::cli {

// Options with a value, flags, and the remaining words, as one command's line gives them.
struct ParsedArguments {
    std::map<std::string, std::string> values;
    std::set<std::string> flags;
    std::vector<std::string> positional;
    bool help = false;
};

// Nothing, with `problem` set, for an unknown option, a missing value or an option given twice.
std::optional<ParsedArguments> parse(const std::vector<std::string>& arguments,
                                     const std::set<std::string>& valueOptions, const std::set<std::string>& flagOptions,
                                     std::string& problem);

// One line on `err` and the exit status of a usage error; names in `problem` are printed escaped.
int usageError(std::ostream& err, const std::string& problem, const char* usage);

// One line on `err` and the exit status of a failed operation; names in `reason` are printed escaped.
int failure(std::ostream& err, const std::string& reason);

std::string inQuotes(const std::string& text);

}  // namespace korvelin::cli
