// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/OptionParser.h"

#include "cli/Translation.h"

#include <getopt.h>

namespace korvelin::cli {

namespace {

// getopt_long reports a long option by this plus its index, a short one by its letter.
constexpr int firstLongValue = 256;

std::string optionString(std::span<const OptionSpec> options, OperandOrder order)
{
    // "+" stops at the first operand; ":" reports a missing value apart from an unknown option.
    std::string text = order == OperandOrder::optionsFirst ? "+:" : ":";
    for (const OptionSpec& option : options) {
        if (option.letter == 0)
            continue;
        text += option.letter;
        if (option.takesValue)
            text += ':';
    }
    return text;
}

std::optional<std::size_t> indexOfLetter(std::span<const OptionSpec> options, int letter)
{
    for (std::size_t i = 0; i < options.size(); ++i) {
        if (options[i].letter != 0 && options[i].letter == letter)
            return i;
    }
    return std::nullopt;
}

std::optional<std::size_t> indexOfReported(std::span<const OptionSpec> options, int value)
{
    if (value >= firstLongValue && static_cast<std::size_t>(value - firstLongValue) < options.size())
        return static_cast<std::size_t>(value - firstLongValue);
    return indexOfLetter(options, value);
}

// The long options an abbreviation `word` ("--sig") could stand for.
std::vector<std::string> candidatesFor(std::span<const OptionSpec> options, std::string_view word)
{
    std::string_view typed = word.substr(2);
    typed = typed.substr(0, typed.find('='));
    std::vector<std::string> candidates;
    for (const OptionSpec& option : options) {
        if (option.name.starts_with(typed))
            candidates.push_back(optionText(option.name));
    }
    return candidates;
}

std::string unknownOptionProblem(std::span<const OptionSpec> options, const std::string& word)
{
    const std::vector<std::string> candidates = candidatesFor(options, word);
    if (candidates.size() < 2)
        return fill(tr("unknown option '%1'"), {word.substr(0, word.find('='))});
    std::string list;
    for (const std::string& candidate : candidates)
        list += (list.empty() ? "" : ", ") + candidate;
    return fill(tr("ambiguous option '%1' (%2)"), {word.substr(0, word.find('=')), list});
}

std::string spelling(const OptionSpec& option, bool asLetter)
{
    return asLetter ? "-" + std::string(1, option.letter) : optionText(option.name);
}

}  // namespace

std::optional<std::string> ParsedOptions::value(std::string_view name) const
{
    const auto found = values.find(name);
    if (found == values.end())
        return std::nullopt;
    return found->second;
}

std::vector<std::string> ParsedOptions::allValues(std::string_view name) const
{
    const auto found = repeated.find(name);
    if (found != repeated.end())
        return found->second;
    if (const auto one = value(name))
        return {*one};
    return {};
}

std::string optionText(std::string_view name)
{
    return "--" + std::string(name);
}

std::optional<ParsedOptions> parseOptions(const std::vector<std::string>& arguments,
                                          std::span<const OptionSpec> options, std::string& problem,
                                          OperandOrder order)
{
    std::vector<option> longOptions;
    for (std::size_t i = 0; i < options.size(); ++i)
        longOptions.push_back({options[i].name.data(), options[i].takesValue ? required_argument : no_argument,
                               nullptr, firstLongValue + static_cast<int>(i)});
    longOptions.push_back({nullptr, 0, nullptr, 0});
    const std::string shortOptions = optionString(options, order);

    // getopt_long reorders what it is given: it works on copies.
    std::vector<std::string> words{"korvelin-cli"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(words.size());

    ParsedOptions parsed;
    opterr = 0;
    optind = 0;  // glibc: start afresh
    for (;;) {
        const int reported = getopt_long(argc, argv.data(), shortOptions.c_str(), longOptions.data(), nullptr);
        if (reported == -1)
            break;
        if (reported == '?') {
            // optopt: 0 for an unknown or ambiguous long option, a long option's value for one given a
            // value it does not take, else the unknown letter.
            if (optopt == 0)
                problem = unknownOptionProblem(options, argv[static_cast<std::size_t>(optind - 1)]);
            else if (optopt >= firstLongValue)
                problem = fill(tr("option %1 takes no value"),
                               {spelling(options[static_cast<std::size_t>(optopt - firstLongValue)], false)});
            else
                problem = fill(tr("unknown option '%1'"), {"-" + std::string(1, static_cast<char>(optopt))});
            return std::nullopt;
        }
        if (reported == ':') {
            const auto index = indexOfReported(options, optopt);
            problem = fill(tr("option %1 needs a value"),
                           {index ? spelling(options[*index], optopt < firstLongValue) : "?"});
            return std::nullopt;
        }
        const auto index = indexOfReported(options, reported);
        if (!index) {
            problem = tr("unknown option");
            return std::nullopt;
        }
        const OptionSpec& option = options[*index];
        const std::string name(option.sameAs.empty() ? option.name : option.sameAs);
        if (option.repeatable && option.takesValue) {
            parsed.values.try_emplace(name, optarg);
            parsed.repeated[name].emplace_back(optarg);
            continue;
        }
        if (parsed.has(name)) {
            problem = fill(tr("option %1 given twice"), {optionText(name)});
            return std::nullopt;
        }
        if (option.takesValue)
            parsed.values[name] = optarg;
        else
            parsed.flags.insert(name);
    }
    for (int i = optind; i < argc; ++i)
        parsed.operands.emplace_back(argv[static_cast<std::size_t>(i)]);
    return parsed;
}

}  // namespace korvelin::cli
