#include "cli/CheckCommand.h"

#include "cli/CliPasswordPrompt.h"
#include "cli/CommandLine.h"
#include "cli/TerminalText.h"
#include "core/check/CheckSignature.h"
#include "core/protocol/ShowProtocol.h"
#include "core/status/ErrorReportText.h"
#include "core/status/StatusText.h"
#include "platform/system/PlatformError.h"
#include "platform/zip/ZipReader.h"

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <span>

namespace korvelin::cli {

namespace {

constexpr const char* checkUsage = "usage: korvelin-cli check RECEIVED [--html-out FILE] [--password-file FILE]";

void printHelp(std::ostream& out)
{
    out << checkUsage << "\n\n"
        << "Decrypts the received file RECEIVED with a private key of your certificate stores, finds the\n"
        << "certificate of its first signer in your stores by issuer and serial number, verifies the\n"
        << "signature with it and writes the signed content (a ZIP archive) beside RECEIVED with the\n"
        << "extension .zip, replacing a file of that name. It then reads the protocol page, the entry\n"
        << "named like RECEIVED with the extension .htm, from the archive.\n\n"
        << "  --html-out FILE       also write the protocol page, unchanged, to FILE (\"-\": standard output);\n"
        << "                        FILE may be neither RECEIVED nor its archive\n"
        << "  --password-file FILE  the password of a protected private key is the first line of FILE;\n"
        << "                        without it, it is asked on the terminal\n\n"
        << "A failure is reported in one line on standard error.\n"
        << "Exit status: 0 success, 1 the check failed, 2 usage error.\n";
}

int usageError(std::ostream& err, const std::string& problem)
{
    err << "korvelin-cli: " << terminalText(problem) << " (" << checkUsage << ")\n";
    return exitCode::usage;
}

int failure(std::ostream& err, const std::string& reason)
{
    err << "korvelin-cli: " << terminalText(reason) << "\n";
    return exitCode::failure;
}

struct CheckArguments {
    std::string received;
    std::optional<std::string> htmlOut;
    std::optional<std::string> passwordFile;
};

// Whether two paths name one file: the same device and inode where both exist, else the same
// absolute path.
bool sameFile(const std::string& first, const std::string& second)
{
    struct stat firstStatus {};
    struct stat secondStatus {};
    const bool firstExists = ::stat(first.c_str(), &firstStatus) == 0;
    const bool secondExists = ::stat(second.c_str(), &secondStatus) == 0;
    if (firstExists && secondExists)
        return firstStatus.st_dev == secondStatus.st_dev && firstStatus.st_ino == secondStatus.st_ino;
    std::error_code firstFailed;
    std::error_code secondFailed;
    const auto firstPath = std::filesystem::weakly_canonical(first, firstFailed);
    const auto secondPath = std::filesystem::weakly_canonical(second, secondFailed);
    return !firstFailed && !secondFailed && firstPath == secondPath;
}

int check(const CheckArguments& arguments, platform::PlatformServices services, std::ostream& out,
          std::ostream& err)
{
    CliPasswordPrompt prompt;
    if (arguments.passwordFile) {
        std::string problem;
        auto password = CliPasswordPrompt::readPasswordFile(*arguments.passwordFile, problem);
        if (!password)
            return failure(err, "cannot read the password file \"" + *arguments.passwordFile + "\": " + problem);
        prompt = CliPasswordPrompt(std::move(*password));
    }
    services.stores->setPasswordPrompt(&prompt);
    struct PromptReset {
        platform::StoreApi& api;
        ~PromptReset() { api.setPasswordPrompt(nullptr); }
    } reset{*services.stores};

    // The page's file is created before the check, so that one that cannot be written stops it
    // before the archive is; it takes its place only with the whole page.
    platform::FileHandle pageFile;
    if (arguments.htmlOut && *arguments.htmlOut != "-") {
        pageFile
            = services.files->createForReplacing(*arguments.htmlOut, platform::FileSystem::Streams::writtenInPlace);
        if (!pageFile)
            return failure(err, "cannot create \"" + *arguments.htmlOut + "\" for the protocol page");
    }

    core::StoreSlots stores;
    std::string status;
    const core::StatusSink showStatus = [&status](std::string_view text, platform::ErrorCode code) {
        status = core::StatusText(text, code);
    };
    platform::ZipReader unZip;
    unZip.setMessageBox([&err](const std::string& text, const std::string& caption) {
        err << "korvelin-cli: " << terminalText(caption + ": " + text) << "\n";
    });
    std::string page;
    const core::ProtocolDisplay showProtocol = [&](const std::string& archivePath) {
        core::ShowProtocol(unZip, archivePath, arguments.received, [&page](const std::string& text) { page = text; });
    };

    try {
        if (!core::CheckSignature(arguments.received, services, stores, showStatus, showProtocol))
            return failure(err, status);
    } catch (const platform::PlatformError& error) {
        return failure(err, core::ErrorReportText(error.what()));
    }

    if (!arguments.htmlOut)
        return exitCode::success;
    if (*arguments.htmlOut == "-") {
        out << page << std::flush;
        return out ? exitCode::success : exitCode::failure;
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(page.data());
    if (!services.files->write(*pageFile, std::span<const std::uint8_t>(bytes, page.size()))
        || !services.files->commit(*pageFile))
        return failure(err, "cannot write the protocol page to \"" + *arguments.htmlOut + "\"");
    return exitCode::success;
}

}  // namespace

int runCheckCommand(const std::vector<std::string>& arguments, platform::PlatformServices services,
                    std::ostream& out, std::ostream& err)
{
    CheckArguments parsed;
    bool haveReceived = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& word = arguments[i];
        if (word == "--help" || word == "-h") {
            printHelp(out);
            return exitCode::success;
        }
        if (word == "--html-out" || word == "--password-file") {
            std::optional<std::string>& value = word == "--html-out" ? parsed.htmlOut : parsed.passwordFile;
            if (i + 1 >= arguments.size())
                return usageError(err, "option " + word + " needs a value");
            if (value)
                return usageError(err, "option " + word + " given twice");
            value = arguments[++i];
        } else if (word.size() > 1 && word.front() == '-') {
            return usageError(err, "unknown option '" + word + "'");
        } else if (haveReceived) {
            return usageError(err, "unexpected argument '" + word + "'");
        } else {
            parsed.received = word;
            haveReceived = true;
        }
    }
    if (!haveReceived || parsed.received.empty())
        return usageError(err, "no received file given");
    if (parsed.htmlOut && *parsed.htmlOut != "-") {
        if (sameFile(*parsed.htmlOut, parsed.received))
            return usageError(err, "--html-out names the received file");
        if (sameFile(*parsed.htmlOut, core::ArchivePath(parsed.received)))
            return usageError(err, "--html-out names the archive the check writes");
    }
    if (services.files == nullptr || services.stores == nullptr || services.messages == nullptr)
        return failure(err, "the file and crypto services are not available");
    return check(parsed, services, out, err);
}

}  // namespace korvelin::cli
