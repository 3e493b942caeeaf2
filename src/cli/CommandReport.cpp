// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/CommandReport.h"

#include "cli/CommandLine.h"
#include "cli/StandardStreams.h"
#include "cli/TerminalText.h"
#include "cli/Translation.h"

#include <ostream>

namespace korvelin::cli {

namespace {

thread_local std::string firstFailure;
thread_local bool toldAsJson = false;

void report(std::ostream& err, const std::string& line)
{
    if (firstFailure.empty())
        firstFailure = line;
    err << "korvelin-cli: " << line << "\n";
}

}  // namespace

std::string usageText(const char* usage)
{
    constexpr std::string_view lead = "usage: ";
    const std::string_view synopsis(usage);
    return synopsis.starts_with(lead) ? fill(tr("usage: %1"), {synopsis.substr(lead.size())}) : std::string(synopsis);
}

int usageError(std::ostream& err, const std::string& problem, const char* usage)
{
    report(err, terminalText(problem) + " (" + usageText(usage) + ")");
    return exitCode::usage;
}

int failure(std::ostream& err, const std::string& reason, int status)
{
    report(err, terminalText(reason));
    return status;
}

const std::string& firstFailureText()
{
    return firstFailure;
}

void forgetFailures()
{
    firstFailure.clear();
    toldAsJson = false;
}

void markFailuresToldAsJson()
{
    toldAsJson = true;
}

bool failuresToldAsJson()
{
    return toldAsJson;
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
