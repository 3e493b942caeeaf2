// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/check/MessageSigner.h"

#include "core/check/CheckSignature.h"
#include "core/jobs/FileSource.h"

namespace korvelin::core {

namespace {

// The stores, closed when the reading ends, after everything taken from them.
struct OpenStores {
    StoreSlots slots;
    ~OpenStores() { CloseStores(slots); }
};

}  // namespace

// Takes the same steps as CheckSignature as far as the first signer, but checks the signature with
// the certificate the message carries, not with one found in the stores.
std::optional<MessageSigner> ReadMessageSigner(std::string_view receivedName,
                                               const platform::PlatformServices& services,
                                               const StatusSink& showStatus)
{
    platform::FileSystem& files = *services.files;
    platform::MessageApi& messages = *services.messages;
    const std::string name(receivedName);
    const platform::FileHandle received = files.openForReading(name);
    if (!received) {
        showStatus(InputOpenFailedText(name, platform::lastError()), platform::error::success);
        return std::nullopt;
    }
    const std::optional<std::uint64_t> size = files.fileSize(*received);
    if (!size) {
        showStatus(QuotedNameText(openFailedText, name), platform::error::success);
        return std::nullopt;
    }

    // Declared before the collection, the stream and the message: locals are destroyed in reverse
    // order, so these are released before CloseStores runs, on an early return too.
    OpenStores stores;
    const platform::StoreHandle collection = OpenAllStores(*services.stores, stores.slots, showStatus);
    if (!collection) {
        showStatus(storesFailedText, platform::error::success);
        return std::nullopt;
    }
    // Local to this call, so the caller has no hold on it; hence `failure` has no branch for a
    // cancel, unlike its counterpart in CheckSignature.
    const JobControl control;
    FileSource source(files, *received, *size, control);
    const auto failure = [&](std::string_view text, platform::ErrorCode code) {
        // A failed read of the file also makes decryption or parsing fail, so it is reported in
        // place of the error it led to.
        if (source.failed())
            showStatus(QuotedNameText(readFailedText, name), platform::error::success);
        else
            showStatus(text, code);
        return std::nullopt;
    };

    const platform::DecryptParameters decryptParameters{{collection.get()}};
    const std::unique_ptr<platform::DecryptStream> decrypted = messages.decryptMessage(decryptParameters, source);
    if (!decrypted) {
        const platform::ErrorCode code = platform::lastError();
        if (code == platform::error::cancelled)
            return failure(cancelledText, platform::error::success);
        if (code == platform::error::wrongPassword)
            return failure(wrongPasswordText, platform::error::success);
        return failure(decryptFailedText, code);
    }
    // Returning true lets the reading go on; the content is needed only to pass through the
    // message.
    const platform::cms::ContentSink dropped = [](std::span<const std::uint8_t>) { return true; };
    const platform::MessageHandle message = messages.queryMessage(*decrypted, dropped);
    // Saved at once, because drain() below may replace the last error.
    const platform::ErrorCode queryError = platform::lastError();
    // Drained even when no message was read, so that a decryption failure is reported ahead of a
    // signer that was not found.
    if (!decrypted->drain())
        return failure(decryptFailedText, platform::lastError());
    if (!message)
        return failure(signerNotFoundText, queryError);
    const std::optional<platform::SignerInfo> signer = messages.signerInfo(*message, 0);
    if (!signer)
        return failure(signerNotFoundText, platform::lastError());
    MessageSigner found{SignerNameOf(*signer), CarriedSignerCertificate(services, *message, *signer)};
    if (const platform::CertificateContext* carried = found.carried.get()) {
        // The pointer is borrowed: `found` keeps the certificate through the verification. The
        // callback returns it whatever signer it is asked for.
        const platform::VerifyParameters verify{[carried](const platform::SignerInfo&) { return carried; }};
        // A signature that does not verify is a result, not a failure: nothing is shown, and the
        // name and certificate are still returned.
        found.carriedVerifies = messages.verifyMessageSignature(verify, 0, *message);
    }
    return found;
}

}  // namespace korvelin::core
