// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The command-line face of the program: parses the arguments and runs one command.

#include "platform/PlatformServices.h"

#include <iosfwd>
#include <string>
#include <vector>

namespace korvelin::cli {

namespace exitCode {
inline constexpr int success = 0;
inline constexpr int failure = 1;
inline constexpr int usage = 2;
// --require-trusted refused a signer's or recipient's certificate that the stores do not vouch for.
inline constexpr int untrusted = 3;
}  // namespace exitCode

int runCommandLine(const std::vector<std::string>& arguments, platform::PlatformServices services, std::ostream& out,
                   std::ostream& err);

}  // namespace korvelin::cli
