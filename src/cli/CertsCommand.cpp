#include "cli/CertsCommand.h"

#include "cli/CliPasswordPrompt.h"
#include "cli/CommandArguments.h"
#include "cli/CommandLine.h"
#include "cli/TerminalText.h"
#include "core/certificates/CertificateList.h"
#include "core/certificates/StoreNames.h"
#include "core/stores/StoreLookup.h"
#include "platform/fs/SmallFile.h"

#include <optional>
#include <set>
#include <ostream>
#include <string_view>

namespace korvelin::cli {

namespace {

constexpr const char* importUsage = "usage: korvelin-cli certs import --store S CERT [--key KEY] [--password-file FILE]";
constexpr const char* listUsage = "usage: korvelin-cli certs list [--store S] [--gost] [--lrd]";
constexpr const char* removeUsage = "usage: korvelin-cli certs remove --store S --issuer TEXT --serial HEX";
constexpr const char* certsUsage = "usage: korvelin-cli certs import|list|remove ... (korvelin-cli certs COMMAND --help)";

const char* storeHelp()
{
    return "Stores (S is the name or the index):\n"
           "  0 My, 1 Root, 2 Trust, 3 CA, 4 AuthRoot, 5 TrustedPublisher, 6 TrustedPeople, 7 AddressBook\n"
           "They live in $XDG_DATA_HOME/korvelin/stores/<name>/ (by default ~/.local/share/korvelin/stores/).\n"
           "A store folder or file that another user owns, or that others may write to, is not read.\n";
}

void printHelp(std::string_view command, std::ostream& out)
{
    if (command == "import") {
        out << importUsage << "\n\n"
            << "Adds the certificate CERT (PEM or DER) to store S. KEY, the certificate's private key as\n"
            << "PKCS#8 (PEM or DER, plain or protected by a password), is kept beside it, readable by you\n"
            << "only; it must belong to the certificate. The password of a protected key is read from the\n"
            << "first line of FILE, or asked on the terminal. Nothing is written when anything is refused.\n\n";
    } else if (command == "list") {
        out << listUsage << "\n\n"
            << "One line per certificate of store S (of all eight stores in order without --store), tab-\n"
            << "separated: the store index, issued to, РНС ЛРД, issued by, valid from, valid to (UTC),\n"
            << "serial number, signature algorithm. --gost lists only certificates signed with GOST\n"
            << "R 34.11/34.10-2001; --lrd only those whose subject carries both ЛРД attributes.\n\n";
    } else if (command == "remove") {
        out << removeUsage << "\n\n"
            << "Removes from store S the certificate whose issuer name contains TEXT and whose serial\n"
            << "number is HEX (as `list` shows it), together with its private key. When TEXT and HEX match\n"
            << "more than one certificate, nothing is removed and the matches are listed.\n\n";
    } else {
        out << certsUsage << "\n\n"
            << "  import   add a certificate, and your private key for it, to a store\n"
            << "  list     list the certificates of a store, or of all stores\n"
            << "  remove   remove a certificate and its key from a store\n\n";
    }
    out << storeHelp() << "Exit status: 0 success, 1 the operation failed, 2 usage error.\n";
}

// A cell on one line of its own, between tabs, and nothing in it that a terminal would obey.
std::string cellText(std::string text)
{
    for (char& c : text) {
        if (c == '\t' || c == '\n' || c == '\r')
            c = ' ';
    }
    return terminalText(text);
}

std::string describe(platform::StoreApi& api, const platform::CertificateContext& certificate)
{
    const core::CertificateRow row = core::CertificateRowOf(api, certificate);
    return terminalText(inQuotes(row[core::columnSubject]) + " (issuer " + inQuotes(row[core::columnIssuer])
                        + ", serial " + row[core::columnSerial] + ")");
}

int importCertificate(const ParsedArguments& arguments, platform::StoreApi& api, std::ostream& out,
                      std::ostream& err)
{
    if (!arguments.values.contains("--store"))
        return usageError(err, "--store is required", importUsage);
    if (arguments.positional.size() != 1)
        return usageError(err, arguments.positional.empty() ? "no certificate file given" : "more than one certificate file given",
                          importUsage);
    const auto index = core::StoreIndexOf(arguments.values.at("--store"));
    if (!index)
        return usageError(err, "unknown store '" + arguments.values.at("--store") + "'", importUsage);
    const std::string storeName(core::StoreNames[static_cast<std::size_t>(*index)].name);
    const std::string certificate = arguments.positional.front();
    std::optional<std::string> key;
    if (arguments.values.contains("--key"))
        key = arguments.values.at("--key");

    CliPasswordPrompt prompt;
    if (arguments.values.contains("--password-file")) {
        std::string problem;
        auto password = CliPasswordPrompt::readPasswordFile(arguments.values.at("--password-file"), problem);
        if (!password)
            return failure(err, "cannot read the password file " + inQuotes(arguments.values.at("--password-file"))
                                    + ": " + problem);
        prompt = CliPasswordPrompt(std::move(*password));
    }
    const InstalledPasswordPrompt installed(api, prompt);

    platform::StoreHandle store = api.openSystemStore(storeName);
    if (!store)
        return failure(err, "cannot open store " + storeName);
    const std::optional<std::filesystem::path> keyPath = key ? std::optional<std::filesystem::path>(*key) : std::nullopt;
    switch (api.addCertificateFile(*store, certificate, keyPath)) {
    case platform::AddResult::added:
        out << "added " << terminalText(inQuotes(certificate)) << (key ? " and its private key" : "") << " to store "
            << storeName << "\n";
        return exitCode::success;
    case platform::AddResult::alreadyPresent:
        out << terminalText(inQuotes(certificate)) << (key ? " and its private key are" : " is") << " already in store "
            << storeName << "\n";
        return exitCode::success;
    case platform::AddResult::unreadableCertificate:
        return failure(err, "cannot read " + inQuotes(certificate) + ": " + platform::smallFileProblem(certificate));
    case platform::AddResult::unreadableKey:
        return failure(err, "cannot read " + inQuotes(*key) + ": " + platform::smallFileProblem(*key));
    case platform::AddResult::notACertificate:
        return failure(err, inQuotes(certificate) + " is not a certificate (PEM or DER expected); nothing was added");
    case platform::AddResult::notAPrivateKey:
        return failure(err, inQuotes(*key) + " is not a PKCS#8 private key (PEM or DER expected); nothing was added");
    case platform::AddResult::noPassword:
        return failure(err, inQuotes(*key)
                                + " is protected by a password and none was given (--password-file FILE, or run "
                                  "on a terminal); nothing was added");
    case platform::AddResult::wrongPassword:
        return failure(err, "the password does not open " + inQuotes(*key) + "; nothing was added");
    case platform::AddResult::keyMismatch:
        return failure(err, inQuotes(*key) + " does not belong to " + inQuotes(certificate) + "; nothing was added");
    case platform::AddResult::keyAlreadyPresent:
        return failure(err, "store " + storeName
                                + " already holds a different private key for this certificate; nothing was added");
    case platform::AddResult::writeFailed:
        break;
    }
    return failure(err, "cannot write to store " + storeName + "; nothing was added");
}

int listCertificates(const ParsedArguments& arguments, platform::StoreApi& api, std::ostream& out, std::ostream& err)
{
    if (!arguments.positional.empty())
        return usageError(err, "unexpected argument '" + arguments.positional.front() + "'", listUsage);
    std::vector<int> stores;
    if (arguments.values.contains("--store")) {
        const auto index = core::StoreIndexOf(arguments.values.at("--store"));
        if (!index)
            return usageError(err, "unknown store '" + arguments.values.at("--store") + "'", listUsage);
        stores.push_back(*index);
    } else {
        for (const core::StoreTableEntry& entry : core::StoreNames)
            stores.push_back(entry.index);
    }
    const core::CertificateFilters filters{arguments.flags.contains("--gost"), arguments.flags.contains("--lrd")};
    for (int index : stores) {
        for (const core::CertificateRow& row : core::CertificateRows(api, index, filters)) {
            out << index;
            for (const std::string& cell : row)
                out << '\t' << cellText(cell);
            out << '\n';
        }
    }
    return exitCode::success;
}

bool isSerialText(std::string_view text)
{
    if (text.empty() || text.size() % 2 != 0)
        return false;
    return text.find_first_not_of("0123456789ABCDEFabcdef") == std::string_view::npos;
}

int removeCertificate(const ParsedArguments& arguments, platform::StoreApi& api, std::ostream& out,
                      std::ostream& err)
{
    for (const char* required : {"--store", "--issuer", "--serial"}) {
        if (!arguments.values.contains(required))
            return usageError(err, std::string(required) + " is required", removeUsage);
    }
    if (!arguments.positional.empty())
        return usageError(err, "unexpected argument '" + arguments.positional.front() + "'", removeUsage);
    const auto index = core::StoreIndexOf(arguments.values.at("--store"));
    if (!index)
        return usageError(err, "unknown store '" + arguments.values.at("--store") + "'", removeUsage);
    const std::string& serial = arguments.values.at("--serial");
    if (!isSerialText(serial))
        return usageError(err, "the serial number must be pairs of hexadecimal digits", removeUsage);
    const std::string& issuer = arguments.values.at("--issuer");
    const std::string storeName(core::StoreNames[static_cast<std::size_t>(*index)].name);

    platform::StoreHandle store = api.openSystemStore(storeName);
    if (!store)
        return failure(err, "cannot open store " + storeName);
    core::CertificateLookup found = core::LookUpCertificate(api, *store, {*index, "", issuer, serial, ""});
    if (found.ambiguous()) {
        std::string matches;
        for (const core::MatchedCertificate& match : found.matches)
            matches += "\n  matches " + inQuotes(match.subject) + ", issued by " + inQuotes(match.issuer) + ", serial "
                       + match.serial + ", thumbprint " + match.thumbprint;
        return failure(err, "store " + storeName + " holds more than one certificate with issuer " + inQuotes(issuer)
                                + " and serial number " + serial + "; nothing was removed" + matches);
    }
    platform::CertificateHandle certificate = std::move(found.certificate);
    if (!certificate)
        return failure(err, "store " + storeName + " holds no certificate with issuer " + inQuotes(issuer)
                                + " and serial number " + serial);
    const std::string description = describe(api, *certificate);
    const bool withKey = api.hasPrivateKey(*certificate);
    if (!api.deleteCertificate(std::move(certificate)))
        return failure(err, "cannot remove " + description + " from store " + storeName);
    out << "removed " << description << (withKey ? " and its private key" : "") << " from store " << storeName
        << "\n";
    return exitCode::success;
}

}  // namespace

int runCertsCommand(const std::vector<std::string>& arguments, platform::PlatformServices services,
                    std::ostream& out, std::ostream& err)
{
    if (arguments.empty())
        return usageError(err, "no certs command given", certsUsage);
    const std::string& command = arguments.front();
    const std::vector<std::string> rest(arguments.begin() + 1, arguments.end());
    if (command == "--help" || command == "-h") {
        printHelp("", out);
        return exitCode::success;
    }

    std::set<std::string> valueOptions;
    std::set<std::string> flagOptions;
    const char* usage = certsUsage;
    if (command == "import") {
        valueOptions = {"--store", "--key", "--password-file"};
        usage = importUsage;
    } else if (command == "list") {
        valueOptions = {"--store"};
        flagOptions = {"--gost", "--lrd"};
        usage = listUsage;
    } else if (command == "remove") {
        valueOptions = {"--store", "--issuer", "--serial"};
        usage = removeUsage;
    } else {
        return usageError(err, "unknown certs command '" + command + "'", certsUsage);
    }

    std::string problem;
    const auto parsed = parse(rest, valueOptions, flagOptions, problem);
    if (!parsed)
        return usageError(err, problem, usage);
    if (parsed->help) {
        printHelp(command, out);
        return exitCode::success;
    }
    if (services.stores == nullptr)
        return failure(err, "the certificate stores are not available");
    if (command == "import")
        return importCertificate(*parsed, *services.stores, out, err);
    if (command == "list")
        return listCertificates(*parsed, *services.stores, out, err);
    return removeCertificate(*parsed, *services.stores, out, err);
}

}  // namespace korvelin::cli
