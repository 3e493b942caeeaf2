// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/CommandReport.h"

#include "cli/CommandLine.h"
#include "cli/StandardStreams.h"
#include "cli/TerminalText.h"
#include "cli/Translation.h"

#include <ostream>

namespace korvelin::cli {

int usageError(std::ostream& err, const std::string& problem, const char* usage)
{
    // The synopsis itself names options and operands, which stay as they are typed.
    constexpr std::string_view lead = "usage: ";
    const std::string_view synopsis(usage);
    const std::string line = synopsis.starts_with(lead) ? fill(tr("usage: %1"), {synopsis.substr(lead.size())})
                                                        : std::string(synopsis);
    err << "korvelin-cli: " << terminalText(problem) << " (" << line << ")\n";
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

std::string fileText(const std::string& name, bool written)
{
    if (isStandardStream(name))
        return written ? tr("standard output") : tr("standard input");
    return inQuotes(name);
}

}  // namespace korvelin::cli
