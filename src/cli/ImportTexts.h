// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What certs import says of a file and of a refusal, in the run's language.

#include "core/stores/CertificateImport.h"

#include <string>

namespace korvelin::cli {

// "a PKCS#12 key container": what the file was recognised as.
std::string fileKindText(core::CertificateFileKind kind);

// Why a certificate or file was not imported.
std::string importProblemText(core::ImportProblem problem);

}  // namespace korvelin::cli
