// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Checks a received file: decrypts it with a key of the user's stores, verifies its first signer
// with the certificate found in the stores, saves the signed content beside it as ".zip" and hands
// that archive to the protocol display. Every other signer that the stores name is verified too
// and reported beside.

#include "core/check/SignerLookup.h"
#include "core/jobs/JobControl.h"
#include "core/status/PasswordStatusText.h"
#include "core/stores/StoreLookup.h"
#include "platform/PlatformServices.h"
#include "platform/certificates/ChainVerification.h"

#include "core/status/FileStatusTexts.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace korvelin::core {

inline constexpr std::string_view archiveExtension = ".zip";

inline constexpr std::string_view writeFailedText = "Ошибка записи \"";
inline constexpr std::string_view storesFailedText = "Не удалось открыть хранилища.";
inline constexpr std::string_view decryptFailedText = "Ошибка при дешифровании ";
inline constexpr std::string_view signerNotFoundText = "Ошибка при поиске подходящего сертификата ";
inline constexpr std::string_view verifyFailedText = "Ошибка при проверке подписи ";
inline constexpr std::string_view untrustedNotSavedText = " Архив не сохранён.";

// Shows the page of the archive written at `archivePath`, read from `archive`: the file the check
// wrote, open for reading, which whoever may write to the folder cannot swap for another.
using ProtocolDisplay
    = std::function<void(const std::string& archivePath, const std::shared_ptr<platform::OpenFile>& archive)>;

// Where a check may put the archive instead of beside the received file, and who is told of the
// certificate that verified the signature.
struct CheckOptions {
    // Empty: ArchivePath of the received file, which must not itself end in ".zip".
    std::string archivePath;
    // Called on success, before the protocol display, with the signer's certificate from the stores.
    std::function<void(const platform::CertificateContext& signer)> signerVerified;
    // Called on success after signerVerified, with the signers after the first and what became of each.
    std::function<void(const std::vector<OtherSigner>& others)> otherSigners;
    // Called on success after otherSigners, with the verdict of the stores on the first signer's
    // certificate (JudgeSignerTrust, the message's certificates among the way up); the check goes
    // as it would without it. Not judged when not given, nor requireTrusted set.
    std::function<void(const platform::ChainVerification& trust)> signerTrust;
    // Called on success before signerTrust, with the signing time that the first signer's signed
    // attributes state, if any: the signer's word, on which the verdict does not rest.
    std::function<void(const std::optional<platform::SystemTime>& signingTime)> signerSigningTime;
    // A first signer whose certificate the stores do not vouch for ends the check, once the
    // signature is verified and the archive written, before beforeArchiveCommit: signerTrust is
    // called with the verdict, then the status is TrustStatusText followed by
    // untrustedNotSavedText, and the archive is left as it was.
    bool requireTrusted = false;
    // Called after the status of a first signer that no certificate of the stores names, with how
    // the message names it and the certificate the message carries for it (null when none).
    std::function<void(const SignerName& name, const platform::CertificateContext* carried)> signerNotFound;
    // Called after the status of a decrypted content that is not a signed message: it does not read
    // as one, or it is a message of another type.
    std::function<void()> contentNotSigned;
    // Called after the status of a first signer that several certificates match, with them.
    std::function<void(const std::vector<MatchedCertificate>& matches)> showMatches;
    // Called once the signature is verified and the archive is written, before it takes its place,
    // with what was written; a text it returns ends the check with that status and the archive as
    // it was (so that what goes with the archive is put in place with it or not at all).
    std::function<std::optional<std::string>(const std::shared_ptr<platform::OpenFile>& archive)> beforeArchiveCommit;
};

// Where the signed content of `receivedName` is saved: the name with its extension replaced by ".zip".
std::string ArchivePath(std::string_view receivedName);

// The text that refuses a received file whose own extension is ".zip": its archive would replace it.
std::string ZipReceivedFileText(std::string_view receivedName);

// Runs the check of `receivedName` as the file streams in: the signed content goes into a new file
// beside it (readable by the user alone where it replaces no file) that becomes the archive only
// when the signature is verified. Every failure is shown once through `showStatus` and ends the
// check, leaving nothing new; on success nothing is shown unless another signer's signature did not
// verify (OtherSignersNotVerifiedText), and `showProtocol` gets the archive path and the archive as
// written. A first signer that several certificates of the stores match ends the check with
// AmbiguousSignerText. A password prompt the user declines ends the check with cancelledText, a
// wrong password given as often as the prompt allows with wrongPasswordText.
// Once the received file has been opened, everything the check acquired is released and `stores`
// is closed and emptied whichever way the check ends, an error of the protocol display included
// (which is not caught). Returns whether the check succeeded.
bool CheckSignature(std::string_view receivedName, const platform::PlatformServices& services, StoreSlots& stores,
                    const StatusSink& showStatus, const ProtocolDisplay& showProtocol, const JobControl& control = {},
                    const CheckOptions& options = {});

}  // namespace korvelin::core
