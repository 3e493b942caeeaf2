#include "cli/CommandLine.h"

#include "cli/CertsCommand.h"
#include "cli/CheckCommand.h"
#include "cli/SignCommand.h"

#include "core/providers/ProviderDiscovery.h"
#include "core/version/AppVersion.h"

#include <ostream>

namespace korvelin::cli {

namespace {

constexpr const char* usageLine = "usage: korvelin-cli providers | certs ... | sign ... | check ... | --version | --help";

void printHelp(std::ostream& out)
{
    out << usageLine << "\n\n"
        << "Commands:\n"
        << "  providers   list the installed providers that offer GOST R 34.10-2001,\n"
        << "              GOST 28147-89 and GOST R 34.11-94: the provider type, a tab, the name\n"
        << "  certs       import, list and remove certificates of your certificate stores\n"
        << "              (korvelin-cli certs --help)\n"
        << "  sign        sign a file and encrypt it for one recipient (korvelin-cli sign --help)\n"
        << "  check       decrypt and verify a received file, save its content as .zip\n"
        << "              (korvelin-cli check --help)\n"
        << "  --version   print the program's version\n"
        << "  --help      print this text\n\n"
        << "Exit status: 0 success, 1 the operation failed, 2 usage error.\n";
}

int usageError(std::ostream& err, const std::string& problem)
{
    err << "korvelin-cli: " << problem << " (" << usageLine << ")\n";
    return exitCode::usage;
}

int listProviders(platform::PlatformServices services, std::ostream& out)
{
    for (const core::ProviderEntry& entry : core::FillProviders(*services.providers))
        out << entry.type << '\t' << entry.name << '\n';
    return exitCode::success;
}

}  // namespace

int runCommandLine(const std::vector<std::string>& arguments, platform::PlatformServices services, std::ostream& out,
                   std::ostream& err)
{
    if (arguments.empty())
        return usageError(err, "no command given");

    const std::string& command = arguments.front();
    const std::vector<std::string> rest(arguments.begin() + 1, arguments.end());

    if (command == "--help" || command == "-h") {
        printHelp(out);
        return exitCode::success;
    }
    if (command == "--version") {
        if (!rest.empty())
            return usageError(err, "unexpected argument '" + rest.front() + "'");
        out << core::GetAppVersion() << '\n';
        return exitCode::success;
    }
    if (command == "providers") {
        if (!rest.empty())
            return usageError(err, "unexpected argument '" + rest.front() + "'");
        return listProviders(services, out);
    }
    if (command == "certs")
        return runCertsCommand(rest, services, out, err);
    if (command == "sign")
        return runSignCommand(rest, services, out, err);
    if (command == "check")
        return runCheckCommand(rest, services, out, err);
    if (!command.empty() && command.front() == '-')
        return usageError(err, "unknown option '" + command + "'");
    return usageError(err, "unknown command '" + command + "'");
}

}  // namespace korvelin::cli
