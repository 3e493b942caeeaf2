#include "cli/CommandArguments.h"

#include "cli/CommandLine.h"
#include "cli/TerminalText.h"

#include <ostream>

namespace korvelin::cli {

std::optional<ParsedArguments> parse(const std::vector<std::string>& arguments,
                                     const std::set<std::string>& valueOptions, const std::set<std::string>& flagOptions,
                                     std::string& problem)
{
    ParsedArguments parsed;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& word = arguments[i];
        if (word == "--help" || word == "-h") {
            parsed.help = true;
        } else if (valueOptions.contains(word)) {
            if (i + 1 >= arguments.size()) {
                problem = "option " + word + " needs a value";
                return std::nullopt;
            }
            if (parsed.values.contains(word)) {
                problem = "option " + word + " given twice";
                return std::nullopt;
            }
            parsed.values[word] = arguments[++i];
        } else if (flagOptions.contains(word)) {
            parsed.flags.insert(word);
        } else if (word.size() > 1 && word.front() == '-') {
            problem = "unknown option '" + word + "'";
            return std::nullopt;
        } else {
            parsed.positional.push_back(word);
        }
    }
    return parsed;
}

int usageError(std::ostream& err, const std::string& problem, const char* usage)
{
    err << "korvelin-cli: " << terminalText(problem) << " (" << usage << ")\n";
    return exitCode::usage;
}

int failure(std::ostream& err, const std::string& reason)
{
    err << "korvelin-cli: " << terminalText(reason) << "\n";
    return exitCode::failure;
}

std::string inQuotes(const std::string& text)
{
    return "\"" + text + "\"";
}

}  // namespace korvelin::cli
