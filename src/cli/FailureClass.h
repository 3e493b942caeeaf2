// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// How korvelin-cli classes a failure for scripts: the exit status a status text of the core calls
// for, the word that names each exit status, and the JSON object a failure prints with --json.

#include "platform/system/SystemError.h"

#include <optional>
#include <string>
#include <string_view>

namespace korvelin::cli {

// The exit status (CommandLine.h, exitCode) of a job that ended with the status `text` and `code`
// that the core showed: a signature that does not verify, a message for none of the user's keys, a
// file that could not be opened, read, created or written, or any other failure.
int exitCodeOfStatus(std::string_view text, platform::ErrorCode code);

// "usage", "untrusted", "bad-signature", "no-key", "input-output" or "failure".
std::string_view failureKind(int exitStatus);

// {"ok":false,"error":{"code":…,"kind":…,"text":…}}: a failure as a script reads it, `text` being
// the line of standard error without the program's name before it.
std::string failureJson(int exitStatus, std::string_view text);
// The same with the received file it is about, after "ok", for one of several files.
std::string failureJson(int exitStatus, std::string_view text, const std::string& received);

}  // namespace korvelin::cli
