// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/SignerImport.h"

#include "cli/CertificateFacts.h"
#include "cli/CliPasswordPrompt.h"
#include "cli/CommandReport.h"
#include "cli/FailureClass.h"
#include "cli/FileFailureReasons.h"
#include "cli/StandardStreams.h"
#include "cli/StatusTranslation.h"
#include "cli/TerminalText.h"
#include "cli/Translation.h"
#include "core/check/MessageSigner.h"
#include "core/jobs/JobControl.h"

#include <ostream>

namespace korvelin::cli {

std::unique_ptr<platform::CertificateContext> messageSignerCertificate(const std::string& received,
                                                                       const std::optional<std::string>& passwordFile,
                                                                       platform::PlatformServices services,
                                                                       std::ostream& out, std::ostream& err,
                                                                       int& status)
{
    std::string problem;
    auto prompt = passwordPrompt(passwordFile, problem);
    if (!prompt) {
        status = failure(err, problem, exitCode::inputOutput);
        return nullptr;
    }
    const InstalledPasswordPrompt installed(*services.stores, *prompt);
    StandardStreams files(*services.files);
    FileFailureReasons reasons(files);
    platform::PlatformServices withStreams = services;
    withStreams.files = &reasons;

    std::string line;
    status = exitCode::failure;
    std::optional<core::MessageSigner> signer
        = core::ReadMessageSigner(received, withStreams, [&](std::string_view text, platform::ErrorCode code) {
              status = exitCodeOfStatus(text, code);
              line = text == core::cancelledText && prompt->noPasswordGiven()
                               ? noPasswordText()
                               : statusLine(reasons.withReason(text), code);
          });
    const std::string file = fileText(received);
    if (!signer) {
        failure(err, line.find(inQuotes(received)) != std::string::npos ? line : fill(tr("%1: %2"), {file, line}),
                status);
        return nullptr;
    }
    if (!signer->carried) {
        const core::SignerName& name = signer->name;
        const std::string who = name.keyId.empty() ? fill(tr("issuer %1, serial %2"), {inQuotes(name.issuer), name.serial})
                                                   : fill(tr("key identifier %1"), {name.keyId});
        status = failure(err, fill(tr("%1: the message does not carry its signer's certificate (%2); nothing imported"),
                                   {file, who}));
        return nullptr;
    }
    if (!signer->carriedVerifies) {
        status = failure(err,
                         fill(tr("%1: the signature does not verify with the certificate the message carries; "
                                 "nothing imported"),
                              {file}),
                         exitCode::badSignature);
        return nullptr;
    }
    const CertificateFacts facts = certificateFacts(*services.stores, *signer->carried, platform::currentSystemTime());
    const core::CertificateDetails& details = facts.details;
    out << terminalText(fill(tr("the signer's certificate that %1 carries: subject %2, issuer %3, serial %4, valid "
                                "from %5 to %6 UTC, SHA-1 thumbprint %7"),
                             {file, inQuotes(details.subjectX500), inQuotes(details.issuerX500), details.serial,
                              details.validFrom, details.validTo, facts.sha1}))
        << '\n';
    status = exitCode::success;
    return std::move(signer->carried);
}

}  // namespace korvelin::cli
