// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the window tells the user about importing certificates into the stores and removing them
// from there, in Russian.

#include "core/stores/CertificateImport.h"
#include "core/stores/CertificateRemoval.h"

#include <filesystem>
#include <string>
#include <vector>

namespace korvelin::core {

// One file imported, with what became of it.
struct FileImport {
    std::filesystem::path file;
    ImportReport report;
};

// The report of one import of one or more files: a paragraph per file that names it and its kind,
// then a line per certificate (added, already there, not imported and why). `tabStore` is the store
// the user imported into; a keyed certificate put elsewhere gets a line that says where and why.
std::string ImportMessageText(const std::vector<FileImport>& imports, int tabStore);

// The question before a removal: the certificate, its store and, when it has one, that its
// private key goes for good.
std::string RemovalQuestionText(const StoredCertificateFacts& facts);

// Why the removal of the certificate `facts` describe did not happen; empty when it did.
std::string RemovalFailureText(RemovalStatus status, const StoredCertificateFacts& facts);

}  // namespace korvelin::core
