// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The core's status texts, which are the window's Russian ones, in the language of the run.

#include "platform/system/SystemError.h"

#include <string>
#include <string_view>
#include <vector>

namespace korvelin::cli {

// A status text of the core as a pattern (%1 … %9 stand for names and reasons) and its
// translation. `reasons` has bit n set when %(n+1) is one of the system's descriptions of an
// error, which is translated in turn: as a whole sentence, or without its full stop.
struct StatusTranslation {
    std::string_view russian;
    std::string translated;
    unsigned reasons = 0;
};

// The status texts of signing and checking, and the system's descriptions of errors (without
// their line break), each with its translation into the run's language.
std::vector<StatusTranslation> statusTranslations();
std::vector<StatusTranslation> systemMessageTranslations();

// `text` in the run's language; a text the tables do not know is kept as it is.
std::string translatedStatus(std::string_view text);

// The file layer's English reason why a small file (a password, a certificate) could not be read,
// in the run's language; the system's own reasons come translated already.
std::string translatedFileProblem(const std::string& problem);

// What the archive reader says of an archive it cannot read ("Incomplete Zip File", "Cannot read
// the archive "x": …"), in the run's language.
std::string translatedArchiveProblem(std::string_view text);

// Why the demo could not be prepared (core::DemoError), in the run's language.
std::string translatedDemoProblem(std::string_view text);

// Why no provider was chosen (core::ChooseProvider), in the run's language; the providers' names
// stay as they are.
std::string translatedProviderProblem(const std::string& problem);

// What core::StatusText makes of `text` and `code`, in the run's language.
std::string statusLine(std::string_view text, platform::ErrorCode code);

}  // namespace korvelin::cli
