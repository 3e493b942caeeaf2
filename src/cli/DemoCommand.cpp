// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/DemoCommand.h"

#include "cli/CommandLine.h"
#include "cli/CommandReport.h"
#include "cli/OptionParser.h"
#include "cli/StatusTranslation.h"
#include "cli/Translation.h"
#include "core/demo/PrepareDemo.h"

#include <array>
#include <ostream>

namespace korvelin::cli {

namespace {

constexpr const char* demoUsage = "usage: korvelin-cli demo DIR";

constexpr std::array<OptionSpec, 1> demoOptions{{{"help", 'h'}}};

void printHelp(std::ostream& out)
{
    out << usageText(demoUsage) << "\n\n"
        << tr("Prepares a demo in DIR, which must not exist or be empty, to try both jobs at once:\n"
              "  DIR/korvelin/stores/  certificate stores: GOST test CAs in Root; \"your\" certificates with\n"
              "                        both ЛРД attributes and their private keys in My; a correspondent's\n"
              "                        certificates (both ЛРД attributes, no key) in AddressBook; each with a\n"
              "                        GOST R 34.10-2001 key and with a GOST R 34.10-2012 (256-bit) key\n"
              "  DIR/files/report.txt  a sample file to sign and encrypt for the correspondent\n"
              "  DIR/files/protocol.vq7, DIR/files/protocol2012.vq7\n"
              "                        files received from the correspondent, signed by them and encrypted\n"
              "                        for you (2001 keys, 2012 keys), each holding a ZIP archive with the\n"
              "                        protocol page protocol.htm or protocol2012.htm\n")
        << tr("Keys are made at that moment. Run the program on the demo with XDG_DATA_HOME=DIR; your own\n"
              "stores are not touched. What was prepared is printed on standard output.\n")
        << "\n"
        << tr("Exit status: 0 success, 1 the demo could not be prepared (nothing is left in DIR), 2 usage error.\n");
}

void describe(std::ostream& out, const core::DemoCertificate& certificate, const char* role)
{
    out << "    " << certificate.store << ": " << inQuotes(certificate.subject) << ", " << role << "\n"
        << "      " << fill(tr("issuer %1, serial %2"), {inQuotes(certificate.issuer), certificate.serial}) << "\n";
}

}  // namespace

int runDemoCommand(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err)
{
    std::string problem;
    const auto parsed = parseOptions(arguments, demoOptions, problem);
    if (!parsed)
        return usageError(err, problem, demoUsage);
    if (parsed->has("help")) {
        printHelp(out);
        return exitCode::success;
    }
    if (parsed->operands.size() != 1 || parsed->operands.front().empty())
        return usageError(err,
                          parsed->operands.size() > 1 ? tr("more than one directory given") : tr("no directory given"),
                          demoUsage);

    core::DemoHome home;
    try {
        home = core::PrepareDemo(parsed->operands.front());
    } catch (const core::DemoError& error) {
        return failure(err, fill(tr("cannot prepare the demo: %1"), {translatedDemoProblem(error.what())}));
    }
    out << fill(tr("Demo prepared in %1"), {home.dataHome.string()}) << "\n"
        << "  " << fill(tr("certificate stores %1"), {home.storesRoot.string()}) << "\n";
    describe(out, home.authority, tr("the test CA (GOST R 34.10-2001)"));
    describe(out, home.authority2012, tr("the test CA (GOST R 34.10-2012)"));
    describe(out, home.yours, tr("your certificate, with its private key"));
    describe(out, home.yours2012, tr("your certificate, with its private key"));
    describe(out, home.correspondent, tr("the correspondent's certificate"));
    describe(out, home.correspondent2012, tr("the correspondent's certificate"));
    out << "  " << fill(tr("file to sign: %1"), {home.sampleInput.string()}) << "\n"
        << "  " << fill(tr("received file: %1 (from %2, encrypted for you)"),
                        {home.received.string(), home.correspondent.subject})
        << "\n"
        << "  " << fill(tr("received file: %1 (from %2, encrypted for you)"),
                        {home.received2012.string(), home.correspondent2012.subject})
        << "\n"
        << fill(tr("Use it with XDG_DATA_HOME=%1"), {home.dataHome.string()}) << "\n";
    return exitCode::success;
}

}  // namespace korvelin::cli
