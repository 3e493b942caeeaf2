// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// korvelin-cli certs import|list|remove|export: the user's certificate stores from the command line.

#include "platform/PlatformServices.h"

#include <iosfwd>
#include <string>
#include <vector>

namespace korvelin::cli {

// `arguments` follow the word "certs".
int runCertsCommand(const std::vector<std::string>& arguments, platform::PlatformServices services,
                    std::ostream& out, std::ostream& err);

}  // namespace korvelin::cli
