// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The one option parser of korvelin-cli (getopt_long): "--name=value", "--name value", "-x value",
// "-xvalue", flags, "--" to end the options, options before and after the operands.

#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvelin::cli {

// One option a command takes.
struct OptionSpec {
    std::string_view name;          // the long name, without "--"
    char letter = 0;                // the short name, 0 for none
    bool takesValue = false;
    std::string_view sameAs = {};   // the option this is another spelling of; empty for itself
    bool repeatable = false;        // may be given more than once, each value kept
};

// What one command's words gave, options by their own name (not by another spelling).
struct ParsedOptions {
    std::map<std::string, std::string, std::less<>> values;
    std::set<std::string, std::less<>> flags;
    std::vector<std::string> operands;
    // Every value of a repeatable option, in the order given (`values` holds the first).
    std::map<std::string, std::vector<std::string>, std::less<>> repeated;

    bool has(std::string_view name) const { return values.contains(name) || flags.contains(name); }
    std::optional<std::string> value(std::string_view name) const;
    std::vector<std::string> allValues(std::string_view name) const;
};

enum class OperandOrder {
    anywhere,         // options may follow operands, as GNU programs take them
    optionsFirst,     // the first operand ends the options (the rest belongs to a subcommand)
};

// Nothing, with `problem` set, for an unknown or ambiguous option, a missing value, a value given
// to a flag, or an option that is not repeatable given twice (under any of its spellings).
std::optional<ParsedOptions> parseOptions(const std::vector<std::string>& arguments,
                                          std::span<const OptionSpec> options, std::string& problem,
                                          OperandOrder order = OperandOrder::anywhere);

// The spelling of an option as a user writes it: "--name".
std::string optionText(std::string_view name);

}  // namespace korvelin::cli
