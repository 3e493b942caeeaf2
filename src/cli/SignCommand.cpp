#include "cli/SignCommand.h"

#include "cli/CliPasswordPrompt.h"
#include "cli/CommandArguments.h"
#include "cli/CommandLine.h"
#include "cli/TerminalText.h"
#include "core/certificates/StoreNames.h"
#include "core/files/OutputName.h"
#include "core/providers/ProviderDiscovery.h"
#include "core/sign/SignAndEncrypt.h"
#include "core/status/StatusText.h"

#include <algorithm>
#include <ostream>

namespace korvelin::cli {

namespace {

constexpr const char* signUsage
    = "usage: korvelin-cli sign --provider NAME --signer-store S --signer-issuer TEXT --signer-serial HEX "
      "--recipient-store S --recipient-issuer TEXT --recipient-serial HEX [--password-file FILE] INPUT [OUTPUT]";

void printHelp(std::ostream& out)
{
    out << signUsage << "\n\n"
        << "Signs INPUT with your certificate (GOST R 34.11-94 / 34.10-2001) and encrypts the signed\n"
        << "message for the recipient's certificate (GOST 28147-89), writing one CMS message to OUTPUT\n"
        << "(by default INPUT with its extension replaced by .vq7). An existing OUTPUT is replaced only\n"
        << "by a complete message.\n\n"
        << "  --provider NAME            a provider as `korvelin-cli providers` lists it\n"
        << "  --signer-store S           the store of your certificate, by name or index (My or 0)\n"
        << "  --signer-issuer TEXT       text contained in its issuer name (as `certs list` shows it)\n"
        << "  --signer-serial HEX        its serial number (as `certs list` shows it)\n"
        << "  --recipient-store S, --recipient-issuer TEXT, --recipient-serial HEX\n"
        << "                             the same for the recipient's certificate (AddressBook or 7)\n"
        << "  --password-file FILE       the password of a protected private key, on its first line;\n"
        << "                             without it the password is asked on the terminal\n\n"
        << "Stores: 0 My, 1 Root, 2 Trust, 3 CA, 4 AuthRoot, 5 TrustedPublisher, 6 TrustedPeople, 7 AddressBook.\n"
        << "The status text goes to standard output on success, to standard error on failure.\n"
        << "Exit status: 0 success, 1 the operation failed, 2 usage error.\n";
}

const std::vector<std::string> requiredOptions{"--provider",      "--signer-store",     "--signer-issuer",
                                               "--signer-serial", "--recipient-store",  "--recipient-issuer",
                                               "--recipient-serial"};

}  // namespace

int runSignCommand(const std::vector<std::string>& arguments, platform::PlatformServices services, std::ostream& out,
                   std::ostream& err)
{
    std::string problem;
    const auto parsed = parse(arguments,
                              {"--provider", "--signer-store", "--signer-issuer", "--signer-serial", "--recipient-store",
                               "--recipient-issuer", "--recipient-serial", "--password-file"},
                              {}, problem);
    if (!parsed)
        return usageError(err, problem, signUsage);
    if (parsed->help) {
        printHelp(out);
        return exitCode::success;
    }
    for (const std::string& option : requiredOptions) {
        if (!parsed->values.contains(option))
            return usageError(err, option + " is required", signUsage);
    }
    if (parsed->positional.empty() || parsed->positional.size() > 2)
        return usageError(err, parsed->positional.empty() ? "no input file given" : "too many files given", signUsage);

    const auto signerStore = core::StoreIndexOf(parsed->values.at("--signer-store"));
    const auto recipientStore = core::StoreIndexOf(parsed->values.at("--recipient-store"));
    if (!signerStore || !recipientStore)
        return usageError(err, "unknown store '" + parsed->values.at(signerStore ? "--recipient-store" : "--signer-store") + "'",
                          signUsage);

    const std::string& providerName = parsed->values.at("--provider");
    const auto providers = core::FillProviders(*services.providers);
    const auto provider = std::find_if(providers.begin(), providers.end(),
                                       [&](const core::ProviderEntry& entry) { return entry.name == providerName; });
    if (provider == providers.end())
        return usageError(err, "provider '" + providerName + "' is not in the provider list", signUsage);

    CliPasswordPrompt prompt;
    if (parsed->values.contains("--password-file")) {
        std::string problem;
        auto password = CliPasswordPrompt::readPasswordFile(parsed->values.at("--password-file"), problem);
        if (!password)
            return failure(err, "cannot read the password file " + inQuotes(parsed->values.at("--password-file"))
                                    + ": " + problem);
        prompt = CliPasswordPrompt(std::move(*password));
    }
    const InstalledPasswordPrompt installed(*services.stores, prompt);

    core::SignRequest request;
    request.inputName = parsed->positional.front();
    request.outputName
        = parsed->positional.size() == 2 ? parsed->positional.back() : core::ProposeOutputName(request.inputName);
    request.providerName = providerName;
    request.providerType = [type = provider->type] { return type; };
    request.signer = {*signerStore, "", parsed->values.at("--signer-issuer"), parsed->values.at("--signer-serial")};
    request.recipient
        = {*recipientStore, "", parsed->values.at("--recipient-issuer"), parsed->values.at("--recipient-serial")};

    bool succeeded = false;
    core::SignAndEncrypt(request, services, [&](std::string_view text, platform::ErrorCode code) {
        succeeded = text == core::signedText && code == platform::error::success;
        (succeeded ? out : err) << terminalText(core::StatusText(text, code)) << '\n';
    });
    return succeeded ? exitCode::success : exitCode::failure;
}

}  // namespace korvelin::cli
