// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/FailureClass.h"

#include "cli/CommandLine.h"
#include "cli/JsonText.h"
#include "core/check/CheckSignature.h"
#include "core/status/FileStatusTexts.h"
#include "core/stores/StoreLookup.h"

#include <array>

namespace korvelin::cli {

namespace {

// The status texts of a file or store that could not be opened, read, created or written.
constexpr std::array<std::string_view, 7> fileTexts{
    core::openFailedText,    core::readFailedText,      core::writeFailedText,   core::createFailedText,
    core::writeToFailedText, core::storeOpenFailedText, core::storesFailedText,
};

}  // namespace

int exitCodeOfStatus(std::string_view text, platform::ErrorCode code)
{
    if (text.starts_with(core::verifyFailedText)
        && (code == platform::error::badSignature || code == platform::error::hashValue))
        return exitCode::badSignature;
    if (text.starts_with(core::decryptFailedText)) {
        if (code == platform::error::noDecryptCertificate)
            return exitCode::noKey;
        if (code == platform::error::readFault)
            return exitCode::inputOutput;
    }
    for (const std::string_view fileText : fileTexts) {
        if (text.starts_with(fileText))
            return exitCode::inputOutput;
    }
    return exitCode::failure;
}

std::string_view failureKind(int exitStatus)
{
    switch (exitStatus) {
    case exitCode::usage:
        return "usage";
    case exitCode::untrusted:
        return "untrusted";
    case exitCode::badSignature:
        return "bad-signature";
    case exitCode::noKey:
        return "no-key";
    case exitCode::inputOutput:
        return "input-output";
    default:
        break;
    }
    return "failure";
}

namespace {

std::string failureObject(int exitStatus, std::string_view text, const std::optional<std::string>& received)
{
    JsonObject error;
    error.add("code", exitStatus).add("kind", failureKind(exitStatus)).add("text", text);
    JsonObject failure;
    failure.add("ok", false);
    if (received)
        failure.addFileName("received", received);
    failure.addJson("error", error.text());
    return failure.text();
}

}  // namespace

std::string failureJson(int exitStatus, std::string_view text)
{
    return failureObject(exitStatus, text, std::nullopt);
}

std::string failureJson(int exitStatus, std::string_view text, const std::string& received)
{
    return failureObject(exitStatus, text, received);
}

}  // namespace korvelin::cli
