// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// korvelin-cli info: what a received file says of itself, without writing anything: whom it is for,
// its content cipher and, when the user holds a key for it, its signers and certificates.

#include "platform/PlatformServices.h"

#include <iosfwd>
#include <string>
#include <vector>

namespace korvelin::cli {

// `arguments` follow the word "info".
int runInfoCommand(const std::vector<std::string>& arguments, platform::PlatformServices services, std::ostream& out,
                   std::ostream& err);

}  // namespace korvelin::cli
