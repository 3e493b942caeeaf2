// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// korvelin-cli certs export: a certificate of the stores written out as PEM or DER, never its key.

#include "cli/OptionParser.h"
#include "platform/PlatformServices.h"

#include <iosfwd>
#include <span>

namespace korvelin::cli {

inline constexpr const char* exportUsage
    = "usage: korvelin-cli certs export ([--store S] --sha1 HEX | --store S --issuer TEXT --serial HEX | "
      "[--store S] --cert FILE) [--der] [-o FILE]";

std::span<const OptionSpec> exportOptions();

void printExportHelp(std::ostream& out);

// Writes the certificate the options name to -o FILE, or to standard output.
int exportCertificate(const ParsedOptions& arguments, platform::PlatformServices services, std::ostream& out,
                      std::ostream& err);

}  // namespace korvelin::cli
