// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Takes the protocol page of a checked file out of its saved archive.

#include "platform/zip/ZipReader.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace korvelin::core {

inline constexpr std::string_view protocolExtension = ".htm";

// Receives the page: the matching entries' bytes, unchanged (possibly none).
using PageWriter = std::function<void(const std::string& page)>;

// The entry that holds the protocol of `receivedName`: its file part with the extension replaced by
// ".htm" (appended when there is none).
std::string ProtocolEntryName(std::string_view receivedName);

// Extracts the entries of the archive at `archivePath` that match the protocol entry name of
// `receivedName` and hands their bytes to `writeHtml`. Errors of the reader are not caught.
void ShowProtocol(platform::ZipReader& unZip, const std::string& archivePath, std::string_view receivedName,
                  const PageWriter& writeHtml);

// The same, read from `archive`, the archive's file open for reading (which `archivePath` names in
// the reader's messages) rather than from whatever file the path leads to.
void ShowProtocol(platform::ZipReader& unZip, const std::string& archivePath,
                  const std::shared_ptr<platform::OpenFile>& archive, std::string_view receivedName,
                  const PageWriter& writeHtml);

}  // namespace korvelin::core
