// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/CommandLine.h"

#include "cli/CertsCommand.h"
#include "cli/CheckCommand.h"
#include "cli/CommandReport.h"
#include "cli/DemoCommand.h"
#include "cli/FailureClass.h"
#include "cli/InfoCommand.h"
#include "cli/OptionParser.h"
#include "cli/SignCommand.h"
#include "cli/TerminalText.h"
#include "cli/Translation.h"

#include "core/providers/ProviderDiscovery.h"
#include "core/version/AppVersion.h"
#include "platform/RuntimeFacts.h"
#include "platform/crypto/StoreApi.h"

#include <array>
#include <ostream>

namespace korvelin::cli {

namespace {

constexpr const char* usageLine
    = "usage: korvelin-cli providers | certs ... | sign ... | check ... | info FILE | demo DIR | --version [--verbose] "
      "| --help";
constexpr const char* providersUsage = "usage: korvelin-cli providers";

constexpr std::array<OptionSpec, 3> programOptions{{{"help", 'h'}, {"version", 0}, {"verbose", 0}}};
constexpr std::array<OptionSpec, 1> providersOptions{{{"help", 'h'}}};

void printHelp(std::ostream& out)
{
    out << usageText(usageLine) << "\n\n"
        << tr("Commands:\n")
        << tr("  providers   list the installed providers that offer GOST R 34.10-2001,\n"
              "              GOST 28147-89 and GOST R 34.11-94: the provider type, a tab, the name\n")
        << tr("  certs       import, list, remove and export certificates of your certificate stores\n"
              "              (korvelin-cli certs --help)\n")
        << tr("  sign        sign files and encrypt them for their recipients (korvelin-cli sign --help)\n")
        << tr("  check       decrypt and verify a received file, save its content as .zip\n"
              "              (korvelin-cli check --help)\n")
        << tr("  info        tell whom a received file is for and, with your key, who signed it,\n"
              "              writing nothing (korvelin-cli info --help)\n")
        << tr("  demo        prepare a demo: stores, a file to sign and a received file, in a\n"
              "              directory of its own (korvelin-cli demo --help)\n")
        << tr("  --version   print the program's version; with --verbose also OpenSSL's, the GOST\n"
              "              engine's and the kernel each GOST primitive uses\n")
        << tr("  --help      print this text\n") << "\n"
        << tr("Options take their value as --name VALUE or --name=VALUE; \"--\" ends the options, so that a\n"
              "file whose name begins with \"-\" can be named; a lone \"-\" is standard input or output.\n"
              "The certificate stores are $XDG_DATA_HOME/korvelin/stores/<name>/ (by default\n"
              "~/.local/share/korvelin/stores/). Errors are one line on standard error, beginning with\n"
              "\"korvelin-cli: \".\n")
        << "\n"
        << tr("Exit status: 0 success, 1 the operation failed, 2 usage error, 3 sign or check --require-trusted\n"
              "refused a certificate that your stores do not trust, 4 a signature does not verify, 5 the message\n"
              "is for none of your keys, 6 a file could not be opened, read, created or written. With --json a\n"
              "failure is also one JSON object on standard output:\n"
              "{\"ok\":false,\"error\":{\"code\":…,\"kind\":…,\"text\":…}}.\n");
}

void printProvidersHelp(std::ostream& out)
{
    out << usageText(providersUsage) << "\n\n"
        << tr("Lists the installed providers that offer GOST R 34.10-2001 signatures, GOST 28147-89\n"
              "encryption and GOST R 34.11-94 hashing, one a line: the provider type, a tab, the name.\n"
              "Providers are the OpenSSL engines of OpenSSL's engine directory (OPENSSL_ENGINES overrides\n"
              "it); on Debian the package libengine-gost-openssl installs the GOST engine.\n")
        << "\n"
        << tr("Exit status: 0 success, 2 usage error.\n");
}

// What the program runs on, a line each, after its version.
void printRuntimeFacts(std::ostream& out)
{
    const platform::RuntimeFacts facts = platform::runtimeFacts();
    out << fill(tr("OpenSSL: %1"), {facts.openssl}) << '\n';
    if (!facts.gostEngine)
        out << tr("GOST engine: none installed (the package libengine-gost-openssl installs it)") << '\n';
    else if (facts.gostEngine->initialised)
        out << terminalText(fill(tr("GOST engine: %1 (%2, %3)"), {facts.gostEngine->name, facts.gostEngine->id,
                                                                   facts.gostEngine->file.string()}))
            << '\n';
    else
        out << terminalText(fill(tr("GOST engine: %1 (%2, %3), which could not be initialised"),
                                 {facts.gostEngine->name, facts.gostEngine->id, facts.gostEngine->file.string()}))
            << '\n';
    for (const platform::RuntimeFacts::GostKernel& kernel : facts.gostKernels) {
        if (kernel.forced)
            out << fill(tr("GOST kernel for %1: %2, as the environment asks"), {kernel.primitive, kernel.kernel});
        else
            out << fill(tr("GOST kernel for %1: %2, the fastest on this CPU"), {kernel.primitive, kernel.kernel});
        out << '\n';
    }
}

int listProviders(platform::PlatformServices services, std::ostream& out)
{
    for (const core::ProviderEntry& entry : core::FillProviders(*services.providers))
        out << entry.type << '\t' << entry.name << '\n';
    return exitCode::success;
}

// Tells on `err`, once per path and command, of a store folder or file that is not read for its
// owner or mode, as ssh does for its own folder, and of a private key that others may read.
class UnsafeStoreNotices {
public:
    UnsafeStoreNotices(platform::StoreApi* stores, std::ostream& err) : stores_(stores)
    {
        if (stores_ == nullptr)
            return;
        stores_->setUnsafePathSink([&err](const platform::UnsafeStorePath& unsafe) {
            const std::string name = terminalText("\"" + unsafe.path.string() + "\"");
            if (unsafe.readableByOthers)
                err << "korvelin-cli: "
                    << fill(tr("warning: the private key %1 may be read by its group or others (chmod go-r)"), {name})
                    << '\n';
            else
                err << "korvelin-cli: "
                    << fill(unsafe.ownedByAnother
                                ? tr("not reading %1: it belongs to another user")
                                : tr("not reading %1: its group or others may write to it (chmod go-w)"),
                            {name})
                    << '\n';
        });
    }
    ~UnsafeStoreNotices()
    {
        if (stores_ != nullptr)
            stores_->setUnsafePathSink(nullptr);
    }
    UnsafeStoreNotices(const UnsafeStoreNotices&) = delete;
    UnsafeStoreNotices& operator=(const UnsafeStoreNotices&) = delete;

private:
    platform::StoreApi* stores_;
};

// Whether the words ask for JSON: "--json" before any "--" that ends the options. Looked at
// before the options are parsed, so that a usage error is told as JSON too.
bool asksForJson(const std::vector<std::string>& arguments)
{
    for (const std::string& argument : arguments) {
        if (argument == "--")
            return false;
        if (argument == "--json")
            return true;
    }
    return false;
}

int runCommand(const std::vector<std::string>& arguments, platform::PlatformServices services, std::ostream& out,
               std::ostream& err)
{
    std::string problem;
    const auto parsed = parseOptions(arguments, programOptions, problem, OperandOrder::optionsFirst);
    if (!parsed)
        return usageError(err, problem, usageLine);
    if (parsed->has("help")) {
        printHelp(out);
        return exitCode::success;
    }
    if (parsed->has("version")) {
        if (!parsed->operands.empty())
            return usageError(err, fill(tr("unexpected argument '%1'"), {parsed->operands.front()}), usageLine);
        out << core::GetAppVersion() << '\n';
        if (parsed->has("verbose"))
            printRuntimeFacts(out);
        return exitCode::success;
    }
    if (parsed->has("verbose"))
        return usageError(err, tr("--verbose goes with --version"), usageLine);
    if (parsed->operands.empty())
        return usageError(err, tr("no command given"), usageLine);

    const std::string& command = parsed->operands.front();
    const std::vector<std::string> rest(parsed->operands.begin() + 1, parsed->operands.end());
    const UnsafeStoreNotices notices(services.stores, err);
    if (command == "providers") {
        const auto options = parseOptions(rest, providersOptions, problem);
        if (!options)
            return usageError(err, problem, providersUsage);
        if (options->has("help")) {
            printProvidersHelp(out);
            return exitCode::success;
        }
        if (!options->operands.empty())
            return usageError(err, fill(tr("unexpected argument '%1'"), {options->operands.front()}), providersUsage);
        return listProviders(services, out);
    }
    if (command == "certs")
        return runCertsCommand(rest, services, out, err);
    if (command == "sign")
        return runSignCommand(rest, services, out, err);
    if (command == "check")
        return runCheckCommand(rest, services, out, err);
    if (command == "info")
        return runInfoCommand(rest, services, out, err);
    if (command == "demo")
        return runDemoCommand(rest, out, err);
    return usageError(err, fill(tr("unknown command '%1'"), {command}), usageLine);
}

}  // namespace

int runCommandLine(const std::vector<std::string>& arguments, platform::PlatformServices services, std::ostream& out,
                   std::ostream& err)
{
    forgetFailures();
    const int status = runCommand(arguments, services, out, err);
    // A script that reads JSON reads a failure as JSON too; the line on standard error stays.
    if (status != exitCode::success && asksForJson(arguments) && !failuresToldAsJson())
        out << failureJson(status, firstFailureText()) << '\n';
    return status;
}

}  // namespace korvelin::cli
