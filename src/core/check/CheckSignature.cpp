#include "core/check/CheckSignature.h"

#include "core/files/OutputName.h"

#include <cstdint>
#include <vector>

namespace korvelin::core {

namespace {

// The extension of the file part of `name`, from its last "."; empty when there is none.
std::string_view extensionOf(std::string_view name)
{
    const auto last = name.find_last_of("./");
    if (last == std::string_view::npos || name[last] != '.')
        return {};
    return name.substr(last);
}

bool equalIgnoringLatinCase(std::string_view first, std::string_view second)
{
    if (first.size() != second.size())
        return false;
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < first.size(); ++i) {
        if (lower(first[i]) != lower(second[i]))
            return false;
    }
    return true;
}

// What a check holds once the received file is open. Released in this order however the check
// ends: the open file, the message, the signer's certificate (before the stores it came from),
// the collection, then the eight stores.
struct CheckResources {
    StoreSlots& stores;
    platform::FileHandle file;
    platform::MessageHandle message;
    platform::CertificateHandle signerCertificate;
    platform::StoreHandle collection;

    CheckResources(StoreSlots& slots, platform::FileHandle openFile) : stores(slots), file(std::move(openFile)) {}
    ~CheckResources()
    {
        file.reset();
        message.reset();
        signerCertificate.reset();
        collection.reset();
        CloseStores(stores);
    }
    CheckResources(const CheckResources&) = delete;
    CheckResources& operator=(const CheckResources&) = delete;
};

}  // namespace

std::string ArchivePath(std::string_view receivedName)
{
    return ReplaceExtension(receivedName, archiveExtension);
}

std::string ZipReceivedFileText(std::string_view receivedName)
{
    std::string text = "Файл \"";
    text += receivedName;
    text += "\" не проверен: архив его содержимого с расширением .zip заменил бы сам файл.";
    return text;
}

bool CheckSignature(std::string_view receivedName, const platform::PlatformServices& services, StoreSlots& stores,
                    const StatusSink& showStatus, const ProtocolDisplay& showProtocol)
{
    platform::FileSystem& files = *services.files;
    platform::MessageApi& messages = *services.messages;
    const std::string name(receivedName);

    // The archive would take the received file's own name.
    if (equalIgnoringLatinCase(extensionOf(name), archiveExtension)) {
        showStatus(ZipReceivedFileText(name), platform::error::success);
        return false;
    }

    const std::optional<std::uint64_t> size = files.fileSize(name);
    if (!size) {
        showStatus(QuotedNameText(openFailedText, name), platform::error::success);
        return false;
    }
    if (*size > platform::largestWholeFile) {
        showStatus(TooLargeText(name), platform::error::fileTooLarge);
        return false;
    }
    std::vector<std::uint8_t> messageBytes(static_cast<std::size_t>(*size), 0);

    platform::FileHandle received = files.openForReading(name);
    if (!received) {
        showStatus(QuotedNameText(openFailedText, name), platform::error::success);
        return false;
    }

    CheckResources held(stores, std::move(received));
    if (!files.read(*held.file, messageBytes)) {
        showStatus(QuotedNameText(readFailedText, name), platform::error::success);
        return false;
    }
    held.file.reset();

    held.collection = OpenAllStores(*services.stores, stores, showStatus);
    if (!held.collection) {
        showStatus(storesFailedText, platform::error::success);
        return false;
    }

    const platform::DecryptParameters decryptParameters{{held.collection.get()}};
    const std::optional<platform::Bytes> inner = messages.decryptMessage(decryptParameters, messageBytes);
    if (!inner) {
        showStatus(decryptFailedText, platform::lastError());
        return false;
    }
    // The received bytes are not needed any more; the content of their size is yet to come.
    std::vector<std::uint8_t>().swap(messageBytes);

    held.message = messages.queryMessage(*inner);
    if (!held.message) {
        showStatus(signerNotFoundText, platform::lastError());
        return false;
    }
    const std::optional<platform::SignerInfo> signer = messages.signerInfo(*held.message, 0);
    if (!signer) {
        showStatus(signerNotFoundText, platform::lastError());
        return false;
    }
    held.signerCertificate = messages.findSubjectCertificate(*held.collection, *signer);
    if (!held.signerCertificate) {
        showStatus(signerNotFoundText, platform::lastError());
        return false;
    }

    // The certificate found in the stores, whatever the message names or carries; it stays held
    // here until the clean-up.
    const platform::CertificateContext* found = held.signerCertificate.get();
    const platform::VerifyParameters verifyParameters{[found](const platform::SignerInfo&) { return found; }};
    const std::optional<platform::Bytes> content = messages.verifyMessageSignature(verifyParameters, 0, *inner);
    if (!content) {
        showStatus(verifyFailedText, platform::lastError());
        return false;
    }

    const std::string archivePath = ArchivePath(name);
    held.file = files.createForReplacing(archivePath);
    if (!held.file) {
        showStatus(QuotedNameText(openFailedText, archivePath), platform::error::success);
        return false;
    }
    if (!files.write(*held.file, *content) || !files.commit(*held.file)) {
        showStatus(QuotedNameText(writeFailedText, archivePath), platform::error::success);
        return false;
    }
    held.file.reset();

    showProtocol(archivePath);
    return true;
}

}  // namespace korvelin::core
