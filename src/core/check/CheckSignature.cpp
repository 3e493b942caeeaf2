// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/check/CheckSignature.h"

#include "core/files/OutputName.h"
#include "core/jobs/FileSource.h"
#include "core/trust/SignerTrust.h"
#include "core/trust/TrustStatusText.h"

#include <openssl/err.h>

#include <cstdint>
#include <span>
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
// ends: the archive being written, the received file, the message, the signer's certificate
// (before the stores it came from), the collection, then the eight stores.
struct CheckResources {
    StoreSlots& stores;
    platform::FileHandle archive;
    std::unique_ptr<platform::DecryptStream> decrypted;
    platform::FileHandle file;
    platform::MessageHandle message;
    platform::CertificateHandle signerCertificate;
    platform::StoreHandle collection;

    CheckResources(StoreSlots& slots, platform::FileHandle openFile) : stores(slots), file(std::move(openFile)) {}
    ~CheckResources()
    {
        archive.reset();
        decrypted.reset();
        file.reset();
        message.reset();
        signerCertificate.reset();
        collection.reset();
        CloseStores(stores);
    }
    CheckResources(const CheckResources&) = delete;
    CheckResources& operator=(const CheckResources&) = delete;
};

// The verdict on the signer's certificate, with the certificates the message carries (those that
// do not parse, or all when they cannot be read, are left out).
platform::ChainVerification judgeSigner(const platform::PlatformServices& services, platform::Message& message,
                                        const platform::CertificateContext& signer)
{
    std::vector<platform::X509Ptr> carried;
    if (const auto encoded = services.messages->messageCertificates(message)) {
        for (const platform::Bytes& der : *encoded) {
            const unsigned char* cursor = der.data();
            if (platform::X509Ptr certificate{d2i_X509(nullptr, &cursor, static_cast<long>(der.size()))})
                carried.push_back(std::move(certificate));
        }
    }
    ERR_clear_error();
    std::vector<X509*> untrusted;
    for (const auto& certificate : carried)
        untrusted.push_back(certificate.get());
    return JudgeSignerTrust(services, signer.x509(), untrusted);
}

// Where the signed content goes while it is read: the new archive file, written only if it could
// be created and as long as every write succeeds; the first failure is reported once the message
// has been verified, as it would be had the content been written after the verification.
class ArchiveWriter {
public:
    ArchiveWriter(platform::FileSystem& files, platform::FileHandle& archive) : files_(files), archive_(archive)
    {
        created_ = static_cast<bool>(archive_);
    }

    void write(std::span<const std::uint8_t> piece)
    {
        if (created_ && !writeFailed_ && !files_.write(*archive_, piece)) {
            writeFailed_ = true;
            writeError_ = platform::lastError();
        }
    }

    bool created() const { return created_; }
    bool writeFailed() const { return writeFailed_; }
    platform::ErrorCode writeError() const { return writeError_; }

private:
    platform::FileSystem& files_;
    platform::FileHandle& archive_;
    bool created_ = false;
    bool writeFailed_ = false;
    platform::ErrorCode writeError_ = platform::error::success;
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
                    const StatusSink& showStatus, const ProtocolDisplay& showProtocol, const JobControl& control,
                    const CheckOptions& options)
{
    platform::FileSystem& files = *services.files;
    platform::MessageApi& messages = *services.messages;
    const std::string name(receivedName);

    // The archive would take the received file's own name.
    if (options.archivePath.empty() && equalIgnoringLatinCase(extensionOf(name), archiveExtension)) {
        showStatus(ZipReceivedFileText(name), platform::error::success);
        return false;
    }

    platform::FileHandle received = files.openForReading(name);
    if (!received) {
        showStatus(InputOpenFailedText(name, platform::lastError()), platform::error::success);
        return false;
    }
    const std::optional<std::uint64_t> size = files.fileSize(*received);
    if (!size) {
        showStatus(QuotedNameText(openFailedText, name), platform::error::success);
        return false;
    }

    CheckResources held(stores, std::move(received));
    FileSource source(files, *held.file, *size, control);
    // A failure to read the received file, or a cancel, wins over what it did to the message.
    const auto sourceFailure = [&](std::string_view otherwise, platform::ErrorCode code) {
        if (source.cancelled())
            showStatus(cancelledText, platform::error::success);
        else if (source.failed())
            showStatus(QuotedNameText(readFailedText, name), platform::error::success);
        else
            showStatus(otherwise, code);
        return false;
    };

    held.collection = OpenAllStores(*services.stores, stores, showStatus);
    if (!held.collection) {
        showStatus(storesFailedText, platform::error::success);
        return false;
    }

    const platform::DecryptParameters decryptParameters{{held.collection.get()}};
    held.decrypted = messages.decryptMessage(decryptParameters, source);
    if (!held.decrypted) {
        // The user declined to give the password of the key the message is for, or gave a wrong
        // one each time.
        const platform::ErrorCode code = platform::lastError();
        if (code == platform::error::cancelled)
            return sourceFailure(cancelledText, platform::error::success);
        if (code == platform::error::wrongPassword)
            return sourceFailure(wrongPasswordText, platform::error::success);
        return sourceFailure(decryptFailedText, code);
    }

    // The content goes into a new file beside the received one, which becomes the archive only
    // once the signature is verified. The protocol display reads it back: a FIFO or a device in
    // its place is refused.
    const std::string archivePath = options.archivePath.empty() ? ArchivePath(name) : options.archivePath;
    held.archive = files.createForReplacing(archivePath, platform::FileSystem::Streams::refused,
                                            platform::FileSystem::Readers::ownerOnly);
    ArchiveWriter archive(files, held.archive);
    const platform::cms::ContentSink toArchive = [&](std::span<const std::uint8_t> piece) {
        if (control.cancel.stop_requested())
            return false;
        archive.write(piece);
        return true;
    };

    held.message = messages.queryMessage(*held.decrypted, toArchive);
    const platform::ErrorCode queryError = platform::lastError();
    if (!held.message && control.cancel.stop_requested())
        return sourceFailure(cancelledText, platform::error::success);
    // The enveloped message is read to its end before anything of the signed one is judged.
    if (!held.decrypted->drain())
        return sourceFailure(decryptFailedText, platform::lastError());
    held.decrypted.reset();
    held.file.reset();
    // The envelope decrypted whole: a content that does not read as a signed message, or is a message
    // of another type, is told apart for whoever wants to say so.
    const auto notSigned = [&](platform::ErrorCode code) {
        showStatus(signerNotFoundText, code);
        if (options.contentNotSigned)
            options.contentNotSigned();
        return false;
    };
    if (!held.message) {
        if (queryError == platform::error::asn1BadTag || queryError == platform::error::asn1EndOfData)
            return notSigned(queryError);
        showStatus(signerNotFoundText, queryError);
        return false;
    }

    const std::optional<platform::SignerInfo> signer = messages.signerInfo(*held.message, 0);
    if (!signer) {
        const platform::ErrorCode signerError = platform::lastError();
        if (signerError == platform::error::invalidMessageType)
            return notSigned(signerError);
        showStatus(signerNotFoundText, signerError);
        return false;
    }
    SignerLookup lookup = LookUpSigner(services, *held.collection, *held.message, *signer);
    if (lookup.ambiguous()) {
        showStatus(AmbiguousSignerText(lookup.name), platform::error::success);
        if (options.showMatches)
            options.showMatches(lookup.matches);
        return false;
    }
    held.signerCertificate = std::move(lookup.certificate);
    if (!held.signerCertificate) {
        showStatus(signerNotFoundText, lookup.error);
        if (options.signerNotFound && lookup.error == platform::error::notFound)
            options.signerNotFound(lookup.name, CarriedSignerCertificate(services, *held.message, *signer).get());
        return false;
    }

    // The certificate found in the stores, whatever the message names or carries; it stays held
    // here until the clean-up.
    const platform::CertificateContext* found = held.signerCertificate.get();
    const platform::VerifyParameters verifyParameters{[found](const platform::SignerInfo&) { return found; }};
    if (!messages.verifyMessageSignature(verifyParameters, 0, *held.message)) {
        showStatus(verifyFailedText, platform::lastError());
        return false;
    }
    const std::optional<std::uint32_t> signerCount = messages.signerCount(*held.message);
    if (!signerCount) {
        showStatus(signerNotFoundText, platform::lastError());
        return false;
    }
    // Declared after `held`: their certificates go before the stores close.
    const std::vector<OtherSigner> others
        = CheckOtherSigners(services, *held.collection, *held.message, *signerCount);

    if (!archive.created()) {
        showStatus(QuotedNameText(openFailedText, archivePath), platform::error::success);
        return false;
    }
    // The page is read from the file written, not by its name, which others may since have taken.
    const std::shared_ptr<platform::OpenFile> written
        = archive.writeFailed() ? nullptr : std::shared_ptr<platform::OpenFile>(files.readBack(*held.archive));
    if (!written) {
        const platform::ErrorCode reason = archive.writeFailed() ? archive.writeError() : platform::lastError();
        showStatus(WriteFailedText(writeFailedText, archivePath, reason), platform::error::success);
        return false;
    }
    // The verdict is known before the archive takes its place, so that it can keep it out.
    std::optional<platform::ChainVerification> trust;
    if (options.signerTrust || options.requireTrusted)
        trust = judgeSigner(services, *held.message, *held.signerCertificate);
    if (options.requireTrusted && trust->verdict != platform::ChainVerdict::trusted) {
        if (options.signerTrust)
            options.signerTrust(*trust);
        showStatus(TrustStatusText(*trust) + std::string(untrustedNotSavedText), platform::error::success);
        return false;
    }
    if (options.beforeArchiveCommit) {
        if (const std::optional<std::string> refusal = options.beforeArchiveCommit(written)) {
            showStatus(*refusal, platform::error::success);
            return false;
        }
    }
    if (!files.commit(*held.archive)) {
        showStatus(WriteFailedText(writeFailedText, archivePath, platform::lastError()), platform::error::success);
        return false;
    }
    held.archive.reset();

    if (options.signerVerified)
        options.signerVerified(*held.signerCertificate);
    if (options.otherSigners)
        options.otherSigners(others);
    if (options.signerSigningTime)
        options.signerSigningTime(signer->signingTime);
    if (options.signerTrust)
        options.signerTrust(*trust);
    if (const std::string notVerified = OtherSignersNotVerifiedText(others); !notVerified.empty())
        showStatus(notVerified, platform::error::success);
    showProtocol(archivePath, written);
    return true;
}

}  // namespace korvelin::core
