// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// How the commands of korvelin-cli report: one line on standard error, with the program's name
// before it, for a usage error or a failed operation.

#include "cli/CommandLine.h"

#include <iosfwd>
#include <string>

namespace korvelin::cli {

// One line on `err` and the exit status of a usage error; names in `problem` are printed escaped.
int usageError(std::ostream& err, const std::string& problem, const char* usage);

// The synopsis `usage` ("usage: korvelin-cli …") with its first word in the run's language; the
// rest names options and operands, which stay as they are typed.
std::string usageText(const char* usage);

// One line on `err` and the exit status of a failed operation, `status`; names in `reason` are
// printed escaped.
int failure(std::ostream& err, const std::string& reason, int status = exitCode::failure);

// The first failure or usage line of the command that runs on this thread, without the program's
// name before it, for the JSON a script reads; empty when none was printed. Forgotten, with the
// mark below, by forgetFailures(), which each command line calls before it runs its command.
const std::string& firstFailureText();
void forgetFailures();

// Marks the failures of the command that runs on this thread as told in JSON already (one object
// for each of several files), so that the command line adds none.
void markFailuresToldAsJson();
bool failuresToldAsJson();

std::string inQuotes(const std::string& text);

// A file name as the messages write it: in quotes, "-" as standard input or output.
std::string fileText(const std::string& name, bool written = false);

}  // namespace korvelin::cli
