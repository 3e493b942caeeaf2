// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/protocol/ShowProtocol.h"

#include "core/files/OutputName.h"

namespace korvelin::core {

std::string ProtocolEntryName(std::string_view receivedName)
{
    const auto separator = receivedName.find_last_of('/');
    const std::string_view filePart
        = separator == std::string_view::npos ? receivedName : receivedName.substr(separator + 1);
    return ReplaceExtension(filePart, protocolExtension);
}

void ShowProtocol(platform::ZipReader& unZip, const std::string& archivePath, std::string_view receivedName,
                  const PageWriter& writeHtml)
{
    ShowProtocol(unZip, archivePath, nullptr, receivedName, writeHtml);
}

void ShowProtocol(platform::ZipReader& unZip, const std::string& archivePath,
                  const std::shared_ptr<platform::OpenFile>& archive, std::string_view receivedName,
                  const PageWriter& writeHtml)
{
    std::string stream;
    if (archive)
        unZip.setZipFile(archivePath, archive);
    else
        unZip.setZipName(archivePath);
    // The archive's file is not kept open past the page, whichever way the reading ends.
    struct Release {
        platform::ZipReader& reader;
        ~Release() { reader.releaseZipFile(); }
    } release{unZip};
    unZip.ReadZip();
    const std::string entryName = ProtocolEntryName(receivedName);
    unZip.UnZipToStream(stream, entryName);
    writeHtml(stream);
}

}  // namespace korvelin::core
