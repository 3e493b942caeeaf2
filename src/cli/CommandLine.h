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
// Any failure that no other class below names.
inline constexpr int failure = 1;
inline constexpr int usage = 2;
// --require-trusted refused a signer's or recipient's certificate that the stores do not vouch for.
inline constexpr int untrusted = 3;
// A signature that does not verify: the message was changed, or was not signed by that key.
inline constexpr int badSignature = 4;
// The message is for recipients none of whose keys the user holds.
inline constexpr int noKey = 5;
// A file could not be opened, read, created or written.
inline constexpr int inputOutput = 6;
}  // namespace exitCode

int runCommandLine(const std::vector<std::string>& arguments, platform::PlatformServices services, std::ostream& out,
                   std::ostream& err);

}  // namespace korvelin::cli
