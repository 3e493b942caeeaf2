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
#include <optional>
#include <ostream>
#include <string_view>

namespace korvelin::cli {

namespace {

constexpr const char* signUsage
    = "usage: korvelin-cli sign --provider NAME --signer-store S (--signer-issuer TEXT --signer-serial HEX | "
      "--signer-thumbprint SHA1) --recipient-store S (--recipient-issuer TEXT --recipient-serial HEX | "
      "--recipient-thumbprint SHA1) [--password-file FILE] INPUT [OUTPUT]";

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
        << "  --signer-thumbprint SHA1   instead of the issuer and serial: its SHA-1 thumbprint (40 hex\n"
        << "                             digits, the name of its file in the store)\n"
        << "  --recipient-store S, --recipient-issuer TEXT, --recipient-serial HEX, --recipient-thumbprint SHA1\n"
        << "                             the same for the recipient's certificate (AddressBook or 7)\n"
        << "  --password-file FILE       the password of a protected private key, on its first line;\n"
        << "                             without it the password is asked on the terminal\n\n"
        << "Stores: 0 My, 1 Root, 2 Trust, 3 CA, 4 AuthRoot, 5 TrustedPublisher, 6 TrustedPeople, 7 AddressBook.\n"
        << "Each certificate is looked up in its store alone. An issuer text and serial that match more\n"
        << "than one certificate sign nothing: the failure lists the certificates they match, with their\n"
        << "thumbprints.\n"
        << "The status text goes to standard output on success, to standard error on failure.\n"
        << "Exit status: 0 success, 1 the operation failed, 2 usage error.\n";
}

const std::vector<std::string> requiredOptions{"--provider", "--signer-store", "--recipient-store"};

bool isThumbprint(std::string_view text)
{
    return text.size() == 40 && text.find_first_not_of("0123456789ABCDEFabcdef") == std::string_view::npos;
}

// The certificate of one role ("signer" or "recipient"): by its thumbprint, or by issuer text and
// serial. Nothing, with `problem` set, when the options do not name it one way.
std::optional<core::CertificateReference> referenceFor(const ParsedArguments& parsed, const std::string& role, int store,
                                                       std::string& problem)
{
    const std::string thumbprint = "--" + role + "-thumbprint";
    const std::string issuer = "--" + role + "-issuer";
    const std::string serial = "--" + role + "-serial";
    const bool byName = parsed.values.contains(issuer) || parsed.values.contains(serial);
    if (parsed.values.contains(thumbprint)) {
        if (byName) {
            problem = thumbprint + " names the certificate without " + issuer + " and " + serial;
            return std::nullopt;
        }
        std::string text = parsed.values.at(thumbprint);
        if (!isThumbprint(text)) {
            problem = thumbprint + " takes 40 hexadecimal digits";
            return std::nullopt;
        }
        for (char& c : text)
            c = static_cast<char>(c >= 'a' && c <= 'f' ? c - 'a' + 'A' : c);
        return core::CertificateReference{store, "", "", "", text};
    }
    for (const std::string& required : {issuer, serial}) {
        if (!parsed.values.contains(required)) {
            problem = required + " (or " + thumbprint + ") is required";
            return std::nullopt;
        }
    }
    return core::CertificateReference{store, "", parsed.values.at(issuer), parsed.values.at(serial), ""};
}

// The certificates an ambiguous issuer text and serial matched, one line each, for the user to
// name one by its thumbprint.
void listMatches(std::ostream& err, const std::vector<core::MatchedCertificate>& matches)
{
    for (const core::MatchedCertificate& match : matches)
        err << "  matches " << inQuotes(match.subject) << ", issued by " << inQuotes(match.issuer) << ", serial "
            << match.serial << ", thumbprint " << match.thumbprint << "\n";
    err << "  (name one by --signer-thumbprint or --recipient-thumbprint)\n";
}

}  // namespace

int runSignCommand(const std::vector<std::string>& arguments, platform::PlatformServices services, std::ostream& out,
                   std::ostream& err)
{
    std::string problem;
    const auto parsed = parse(arguments,
                              {"--provider", "--signer-store", "--signer-issuer", "--signer-serial",
                               "--signer-thumbprint", "--recipient-store", "--recipient-issuer", "--recipient-serial",
                               "--recipient-thumbprint", "--password-file"},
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
    const auto signer = referenceFor(*parsed, "signer", *signerStore, problem);
    const auto recipient = signer ? referenceFor(*parsed, "recipient", *recipientStore, problem) : std::nullopt;
    if (!signer || !recipient)
        return usageError(err, problem, signUsage);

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
    request.signer = *signer;
    request.recipient = *recipient;
    request.showMatches = [&err](const std::vector<core::MatchedCertificate>& matches) { listMatches(err, matches); };

    bool succeeded = false;
    core::SignAndEncrypt(request, services, [&](std::string_view text, platform::ErrorCode code) {
        succeeded = text == core::signedText && code == platform::error::success;
        (succeeded ? out : err) << terminalText(core::StatusText(text, code)) << '\n';
    });
    return succeeded ? exitCode::success : exitCode::failure;
}

}  // namespace korvelin::cli
