// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/CertsCommand.h"

#include "cli/CertificateExport.h"
#include "cli/CertificateFacts.h"
#include "cli/CertificateNaming.h"
#include "cli/CliPasswordPrompt.h"
#include "cli/CommandLine.h"
#include "cli/CommandReport.h"
#include "cli/ImportTexts.h"
#include "cli/JsonText.h"
#include "cli/OptionParser.h"
#include "cli/SignerImport.h"
#include "cli/StandardStreams.h"
#include "cli/StatusTranslation.h"
#include "cli/TerminalText.h"
#include "cli/Translation.h"
#include "cli/TrustFacts.h"
#include "core/certificates/CertificateList.h"
#include "core/certificates/StoreNames.h"
#include "core/stores/CertificateImport.h"
#include "core/stores/RevocationLists.h"
#include "core/stores/StoreLookup.h"
#include "core/trust/SignerTrust.h"

#include <algorithm>
#include <array>
#include <climits>
#include <ctime>
#include <optional>
#include <ostream>
#include <span>
#include <string_view>

namespace korvelin::cli {

namespace {

// Three forms share one command. --from-message is spotted by runCertsCommand, which then calls
// importFromMessage; certificates and CRL-FILE both go through importCertificates, where the
// content of the file decides and no option does.
constexpr const char* importUsage
    = "usage: korvelin-cli certs import [--store S] (FILE [--key KEY] [--password-file FILE|-] [--with-chain] | "
      "CRL-FILE | --from-message RECEIVED [--password-file FILE|-])";
// The grouping mirrors what listCertificates enforces: --crl stands apart from the filters and
// --long, while --json goes with either side.
constexpr const char* listUsage
    = "usage: korvelin-cli certs list [--store S] ([--gost] [--gost2012] [--lrd] [--long] | --crl) [--json]";
// One alternative per way of naming the victim. The last one, with --crl, is handled by removeCrl,
// the others by nameCertificate with removeNaming.
constexpr const char* removeUsage
    = "usage: korvelin-cli certs remove (--store S --issuer TEXT --serial HEX | [--store S] (--cert FILE | --sha1 HEX) "
      "| --crl [--store S] [--issuer TEXT] [--sha1 HEX])";

// Options with the third member set are read with value(), the rest with has(). One table serves
// both import forms, so the parser lets --key through next to --from-message; importFromMessage
// has to reject that pair itself.
constexpr std::array<OptionSpec, 6> importOptions{{
    {"help", 'h'},
    {"from-message", 0, true},
    {"store", 's', true},
    {"key", 0, true},
    {"password-file", 0, true},
    {"with-chain", 0},
}};
// The table says nothing about combinations. listCertificates rejects --long with --json, and
// --crl with a filter or --long, after parsing.
constexpr std::array<OptionSpec, 8> listOptions{{
    {"help", 'h'},
    {"store", 's', true},
    {"gost", 0},
    {"gost2012", 0},
    {"lrd", 0},
    {"long", 'l'},
    {"json", 0},
    {"crl", 0},
}};
// Shared by the removal of certificates and of revocation lists: issuer, sha1, store and quiet
// mean something in both, while serial and cert are turned down by removeCrl.
constexpr std::array<OptionSpec, 8> removeOptions{{
    {"help", 'h'},
    {"store", 's', true},
    {"issuer", 0, true},
    {"serial", 0, true},
    {"sha1", 0, true},
    {"cert", 0, true},
    {"quiet", 'q'},
    {"crl", 0},
}};

// Tells nameCertificate under which option names to find the store, issuer, serial, thumbprint and
// file, so the strings must stay equal to the names in removeOptions. The onlyHolder search goes
// with the rule in the help text that a certificate held by more than one store is removed from
// none.
constexpr NamingOptions removeNaming{"store", "issuer", "serial", "sha1", "cert", trLater("the certificate to remove"),
                                     NamingOptions::Search::onlyHolder};
// Indices into core::StoreNames, used where no --store is given. They must agree with that table
// and with the numbers printed by storeHelp, where My is 0 and AddressBook is 7.
constexpr int myStoreIndex = 0;
constexpr int addressBookStoreIndex = 7;

// Shown when no subcommand can be determined, that is, when it is absent or unknown; once it is
// known, runCertsCommand switches to that subcommand's own usage text.
constexpr const char* certsUsage
    = "usage: korvelin-cli certs import|list|remove|export ... (korvelin-cli certs COMMAND --help)";

// The line of names and indices is left out of translation because users type these words and
// numbers as they stand. It repeats core::StoreNames by hand, so a change to that table needs one
// here too.
std::string storeHelp()
{
    return std::string(tr("Stores (S is the name or the index):\n"))
           + "  0 My, 1 Root, 2 Trust, 3 CA, 4 AuthRoot, 5 TrustedPublisher, 6 TrustedPeople, 7 AddressBook\n"
           + tr("They live in $XDG_DATA_HOME/korvelin/stores/<name>/ (by default ~/.local/share/korvelin/stores/).\n"
                "A store folder or file that another user owns, or that others may write to, is not read.\n");
}

// Prints the part for one subcommand, then the store table and exit statuses that they have in
// common. An empty command, which runCertsCommand passes for a bare --help, reaches the final else
// branch and gets the summary of subcommands.
void printHelp(std::string_view command, std::ostream& out)
{
    // The defaults promised here are set in importCertificates (My for a certificate with its key,
    // AddressBook for others) and in importFromMessage (AddressBook). Change the text and those
    // places together.
    if (command == "import") {
        out << usageText(importUsage) << "\n\n"
            << tr("Adds the certificates of FILE to store S, one line each on what became of it. FILE may be\n"
                  "a certificate (PEM or DER), a PEM bundle of certificates, a PKCS#7 certificate bag (.p7b,\n"
                  ".p7c) or a PKCS#12 key container (.pfx, .p12). A container's certificate goes into store S\n"
                  "with its private key; its other certificates are only listed, and go into CA (Root when\n"
                  "self-signed) with --with-chain. Without --store, a certificate that comes with its private\n"
                  "key goes into My and any other into AddressBook; a self-signed certificate is then refused,\n"
                  "as trusting a root is your decision: give --store Root for it.\n")
            << tr("KEY, the private key of a certificate of FILE as PKCS#8 (PEM or DER, plain or protected by\n"
                  "a password), is kept beside it, readable by you only. The password of a container or\n"
                  "protected key is read from the first line of the password file (\"-\": standard input), or\n"
                  "asked on the terminal, up to three times.\n")
            << tr("CRL-FILE holds certificate revocation lists (.crl: one in DER, or one or more in PEM); they\n"
                  "go into store S, into CA when no store is named. A list whose signature no certificate of\n"
                  "its issuer in the stores verifies is added with a warning.\n")
            << tr("Nothing is written when anything is refused.\n")
            << tr("With --from-message RECEIVED, the certificate that the received message carries for its signer\n"
                  "is imported into store S (AddressBook when no store is named): the message is decrypted with\n"
                  "your key (its password as for `check`), the certificate is shown, and it is imported only when\n"
                  "the signature verifies with it. Whether to trust it stays your decision.\n")
            << "\n";
    } else if (command == "list") {
        // The column order described here is the one printRow and listCrls write; scripts that
        // split on tabs depend on it.
        out << usageText(listUsage) << "\n\n"
            << tr("One line per certificate of store S (of all eight stores in order without --store), tab-\n"
                  "separated: the store index, issued to, РНС ЛРД, issued by, valid from, valid to (UTC),\n"
                  "serial number, signature algorithm. --lrd lists only certificates whose subject carries both\n"
                  "ЛРД attributes.\n")
            << "\n"
            << tr("  --gost       only certificates signed with GOST R 34.11/34.10-2001, as the window's\n"
                  "               filter \"Только ГОСТ Р 34.11/34.10-2001\" (2001 alone: see --gost2012)\n")
            << tr("  --gost2012   only certificates signed with GOST R 34.11/34.10-2012, 256 or 512 bits; with\n"
                  "               --gost, those signed with either\n")
            << tr("  -l, --long   four more columns: the signature algorithm's name and identifier, the\n"
                  "               public key algorithm's, the SHA-1 thumbprint as the viewer shows it, and\n"
                  "               the stores' verdict on it (as `check` words it for a certificate that need\n"
                  "               not sign: trusted, untrusted, expired, not-yet-valid or revoked)\n")
            << tr("  --json       a JSON array with one object per certificate (keys: see the manual page)\n")
            << tr("  --crl        the certificate revocation lists instead, tab-separated: the store index,\n"
                  "               issuer, this update, next update (UTC), entries, current / out of date / not\n"
                  "               yet in force, SHA-1 thumbprint of the list\n")
            << "\n";
    } else if (command == "remove") {
        out << usageText(removeUsage) << "\n\n"
            << tr("Removes from store S the certificate whose issuer name contains TEXT and whose serial\n"
                  "number is HEX (as `list` shows it; a leading 00 may be left out), together with its private\n"
                  "key. When TEXT and HEX match more than one certificate, nothing is removed and the matches\n"
                  "are listed. Instead of the issuer and serial:\n")
            << tr("  --cert FILE   the certificate equal to the one in FILE (PEM or DER)\n")
            << tr("  --sha1 HEX    the certificate with this SHA-1 thumbprint, or whose thumbprint starts with\n"
                  "                these 8 or more digits (colons and spaces allowed)\n")
            << tr("Without --store these are looked for in every store; a certificate that more than one\n"
                  "store holds is removed from none.\n")
            << tr("  --crl         remove a certificate revocation list instead: the one of store S (of any\n"
                  "                store without --store) whose issuer name contains TEXT and whose SHA-1\n"
                  "                thumbprint is HEX or starts with it (as `list --crl` shows it), either or both\n"
                  "                given; when more than one list matches, nothing is removed and the\n"
                  "                matches are listed\n")
            << tr("  -q, --quiet   print nothing on success\n") << "\n";
    } else if (command == "export") {
        // The export subcommand keeps its help, like its option table and its work, outside this
        // function; the common tail below is still added to it.
        printExportHelp(out);
    } else {
        out << usageText(certsUsage) << "\n\n"
            << tr("  import   add certificates, and your private key for one, or revocation lists to a store\n")
            << tr("  list     list the certificates (or revocation lists) of a store, or of all stores\n")
            << tr("  remove   remove a certificate and its key, or a revocation list, from a store\n")
            << tr("  export   write a certificate of a store as PEM or DER, without its key\n") << "\n";
    }
    // Reached by every branch above, so the exit statuses are listed once. Statuses 4 and 5 belong
    // to import --from-message and come back through the status that messageSignerCertificate
    // fills in.
    out << storeHelp()
        << tr("Exit status: 0 success, 1 the operation failed, 2 usage error, 4 (import --from-message) the\n"
              "signature does not verify with the certificate the message carries, 5 (import --from-message) the\n"
              "message is for none of your keys, 6 a file or store could not be read or written. With --json a\n"
              "failure is also one JSON object on standard output (see the manual).\n");
}

// A cell on one line of its own, between tabs, and nothing in it that a terminal would obey.
std::string cellText(std::string text)
{
    // Separators are replaced before terminalText sees them, so the column count does not depend
    // on how that function shows control characters. A subject of "A", tab, "B" becomes "A B" and
    // stays one cell.
    for (char& c : text) {
        if (c == '\t' || c == '\n' || c == '\r')
            c = ' ';
    }
    return terminalText(text);
}

// Reads the names from the live certificate, so it must run while the handle is still held;
// removeCertificate calls it before the deletion that takes the handle away. The result has
// already been through terminalText, unlike that of certificateText.
std::string describe(platform::StoreApi& api, const platform::CertificateContext& certificate)
{
    const core::CertificateRow row = core::CertificateRowOf(api, certificate);
    return terminalText(fill(tr("%1 (issuer %2, serial %3)"),
                             {inQuotes(row[core::columnSubject]), inQuotes(row[core::columnIssuer]),
                              row[core::columnSerial]}));
}

// "FILE": the file a refusal is about, the key file when the problem lies there.
std::string refusedFileText(const std::string& file, const std::optional<std::string>& keyFile,
                            const core::ImportReport& report, core::ImportProblem problem)
{
    // A password problem can concern either file, and the kind of FILE settles which. With --key
    // k.pem and a plain certificate, wrongPassword names k.pem; if FILE is a PKCS#12 container,
    // the password was the container's and FILE is named. The notAPrivateKey and keyMismatch
    // problems point at the key file whatever the kind.
    const bool aboutKeyFile = keyFile
                              && (problem == core::ImportProblem::notAPrivateKey
                                  || problem == core::ImportProblem::keyMismatch
                                  || ((problem == core::ImportProblem::passwordDeclined
                                       || problem == core::ImportProblem::wrongPassword
                                       || problem == core::ImportProblem::tooMuchWork)
                                      && report.kind != core::CertificateFileKind::pkcs12));
    // aboutKeyFile can be true only when a key file was given, so the dereference has a value.
    return inQuotes(aboutKeyFile ? *keyFile : file);
}

// The index is not checked: it must be a valid position in core::StoreNames. A negative one would
// turn into a huge index through the cast.
std::string storeNameOf(int store)
{
    return std::string(core::StoreNames[static_cast<std::size_t>(store)].name);
}

// Why an import was refused, the store named where the store is the reason.
std::string problemText(core::ImportProblem problem, int store)
{
    // Words the four problems that need a store name or a hint about command line options; the
    // rest fall through to importProblemText. outcomeLine calls that function directly for its
    // general line, since it has named the store already.
    if (problem == core::ImportProblem::noStoreNamed)
        return tr("a self-signed certificate is trusted as a root wherever it is put, which is your decision: "
                  "give --store Root to trust it, or another store");
    if (problem == core::ImportProblem::storeUnavailable)
        return fill(tr("cannot open store %1"), {storeNameOf(store)});
    if (problem == core::ImportProblem::writeFailed)
        return fill(tr("cannot write to store %1"), {storeNameOf(store)});
    if (problem == core::ImportProblem::passwordDeclined)
        return tr("no password was given (--password-file FILE, or run on a terminal)");
    return importProblemText(problem);
}

// The exit status of a refusal for `problem`: a file or store that could not be read or written
// is one of input and output.
int problemExit(core::ImportProblem problem)
{
    using core::ImportProblem;
    const bool inputOutput = problem == ImportProblem::unreadableFile || problem == ImportProblem::unreadableKeyFile
                             || problem == ImportProblem::storeUnavailable || problem == ImportProblem::writeFailed;
    // Anything outside these four, a wrong password for instance, counts as a failed operation. In
    // the terms of the help text that is exit status 1, against 6 for the four.
    return inputOutput ? exitCode::inputOutput : exitCode::failure;
}

// "2.5 times the limit".
std::string timesTheLimit(std::uint64_t tenths)
{
    // The argument counts tenths, so integer division and remainder give one decimal without
    // floating point: 25 becomes "2.5" and 10000 still reads "1000.0 times the limit". From 10001
    // on the figure is replaced by a fixed phrase.
    if (tenths > 10000)
        return tr("over 1000 times the limit");
    return fill(tr("%1 times the limit"), {std::to_string(tenths / 10) + "." + std::to_string(tenths % 10)});
}

// For these problems the reason itself says what the file is, so refuseFile leaves out the kind it
// otherwise puts in front. A new problem whose text names the kind of file belongs in this list,
// or the message will say it twice.
bool saysWhatTheFileIs(core::ImportProblem problem)
{
    using core::ImportProblem;
    return problem == ImportProblem::privateKeyOnly || problem == ImportProblem::unrecognised
           || problem == ImportProblem::unreadableContainer || problem == ImportProblem::keyFileWithContainer;
}

// The refusal of the file as a whole: what it was recognised as, and why it is not imported.
int refuseFile(const std::string& file, const std::optional<std::string>& keyFile, const core::ImportReport& report,
               std::ostream& err)
{
    // The caller must pass a report with at least one outcome. importCertificates comes here when
    // the first outcome carries no certificate, which marks a refusal of the file and not of one
    // entry in it.
    const core::ImportOutcome& outcome = report.outcomes.front();
    // Unreadable files are dealt with first: there is no content to name a kind for, and the
    // useful detail is the reason kept in report.fileProblem.
    if (outcome.problem == core::ImportProblem::unreadableFile)
        return failure(err, fill(tr("cannot read %1: %2"), {inQuotes(file), translatedFileProblem(report.fileProblem)}),
                       exitCode::inputOutput);
    // keyFile is dereferenced without a test; this relies on the problem being reported only when
    // --key was given.
    if (outcome.problem == core::ImportProblem::unreadableKeyFile)
        return failure(err,
                       fill(tr("cannot read %1: %2"), {inQuotes(*keyFile), translatedFileProblem(report.fileProblem)}),
                       exitCode::inputOutput);
    std::string why = problemText(outcome.problem, outcome.store);
    // The order of the next two steps shapes the sentence: the factor is appended to the reason,
    // then the kind is put in front, giving "KIND; REASON (2.5 times the limit)".
    if (outcome.problem == core::ImportProblem::tooMuchWork)
        why += " (" + timesTheLimit(core::WorkOverBudgetTenths(report)) + ")";
    if (!saysWhatTheFileIs(outcome.problem))
        why = fileKindText(report.kind) + "; " + why;
    return failure(err, fill(tr("%1: refused: %2"), {refusedFileText(file, keyFile, report, outcome.problem), why}),
                   problemExit(outcome.problem));
}

// Builds the same wording as describe, but from names stored in the import report, so it needs no
// store or live certificate. It does not apply terminalText; the importers do that to the whole
// line.
std::string certificateText(const core::CertificateReference& certificate)
{
    return fill(tr("%1 (issuer %2, serial %3)"),
                {inQuotes(certificate.subjectName), inQuotes(certificate.issuerName), certificate.serial});
}

// What became of one certificate of the file, on one line.
std::string outcomeLine(const core::ImportOutcome& outcome)
{
    // outcome.certificate must be set, as it is dereferenced unchecked. importFromMessage skips
    // outcomes without one, and importCertificates sends a report whose first outcome lacks one to
    // refuseFile.
    const std::string certificate = certificateText(*outcome.certificate);
    const std::string store = storeNameOf(outcome.store);
    // The statuses that left the file's certificate in a known place return from within the
    // switch; refused breaks out, because its wording depends on the problem as well.
    switch (outcome.status) {
    case core::ImportStatus::added:
        return fill(outcome.withKey ? tr("added %1 and its private key to store %2") : tr("added %1 to store %2"),
                    {certificate, store});
    case core::ImportStatus::keyAdded:
        return fill(tr("added the private key of %1 to store %2, which held the certificate already"),
                    {certificate, store});
    case core::ImportStatus::alreadyPresent:
        return fill(outcome.withKey ? tr("%1 and its private key are already in store %2")
                                    : tr("%1 is already in store %2"),
                    {certificate, store});
    case core::ImportStatus::otherKeyKept:
        return fill(tr("%1 is already in store %2 with a private key file of its own, which is kept; the key given "
                       "was not added"),
                    {certificate, store});
    case core::ImportStatus::chainNotImported:
        return fill(tr("not imported %1: a chain certificate of the container (--with-chain adds it to store %2)"),
                    {certificate, store});
    case core::ImportStatus::refused:
        break;
    }
    // Handled ahead of the general line, which would name outcome.store as the target although the
    // user chose no store. The hint about --store Root takes the place of the reason.
    if (outcome.problem == core::ImportProblem::noStoreNamed)
        return fill(tr("not imported %1: a self-signed certificate, for which no store was named (--store Root "
                       "trusts it as a root)"),
                    {certificate});
    std::string line
        = fill(tr("not imported %1 into store %2: %3"), {certificate, store, importProblemText(outcome.problem)});
    // The twin is the certificate this one clashes with. For twinInStore it sits in a store, so
    // that store is named; for other problems it is another entry of the same file and has no
    // store to name. The thumbprint tells the two apart when their names are equal.
    if (outcome.twin)
        line += ": "
                + (outcome.problem == core::ImportProblem::twinInStore
                       ? fill(tr("%1 in store %2, thumbprint %3"), {inQuotes(outcome.twin->subjectName),
                                                                   storeNameOf(outcome.twin->store),
                                                                   outcome.twin->thumbprint})
                       : fill(tr("%1 of the file, thumbprint %2"),
                              {inQuotes(outcome.twin->subjectName), outcome.twin->thumbprint}));
    return line;
}

// "01.01.2020 00:00:00"; "unknown" for a time that could not be read.
std::string listTime(const std::optional<platform::SystemTime>& time)
{
    // Stands for a time that should be there, such as this update. listCrls does not use it for
    // next update in its tab-separated form, where a missing value gives an empty cell.
    return time ? core::DateTimeText(*time) : std::string(tr("unknown"));
}

// `the revocation list of "Тестовый УЦ" (this update 01.01.2020 00:00:00 UTC, 2 entries)`.
std::string crlText(const core::RevocationListFacts& list)
{
    // Singular and plural are two whole sentences, so a translation can reword each. As with
    // certificateText, the caller applies terminalText.
    return fill(list.entries == 1 ? tr("the revocation list of %1 (this update %2 UTC, %3 entry)")
                                  : tr("the revocation list of %1 (this update %2 UTC, %3 entries)"),
                {inQuotes(list.issuer), listTime(list.thisUpdate), std::to_string(list.entries)});
}

// Returns a tail to append to an outcome line, with its own "; " in front. A verified signature
// gives an empty string, so the line then stands without a note.
std::string crlSignatureNote(core::CrlSignature signature)
{
    switch (signature) {
    case core::CrlSignature::verified:
        break;
    case core::CrlSignature::issuerNotFound:
        return std::string("; ") + tr("its signature is not checked: no certificate of its issuer is in the stores");
    case core::CrlSignature::doesNotVerify:
        return std::string("; ")
               + tr("warning: its signature does not verify with any certificate of its issuer in the stores, so the "
                    "list is not trusted");
    }
    return "";
}

// What became of one revocation list of the file, on one line.
std::string crlOutcomeLine(const core::CrlImportOutcome& outcome)
{
    // Every path needs the list and the store, so both texts are made first. Refusals use them as
    // well, unlike in outcomeLine, where one refusal leaves the store out.
    const std::string list = crlText(outcome.list);
    const std::string store = storeNameOf(outcome.store);
    switch (outcome.status) {
    case core::ImportStatus::added:
        // The note on the signature does not alter the outcome: a list whose signature fails to
        // verify still counts as added, with the warning on its line.
        return fill(tr("added %1 to store %2"), {list, store}) + crlSignatureNote(outcome.signature);
    case core::ImportStatus::alreadyPresent:
        // A list that was there already gets the same note, so importing it again tells whether
        // its signature can be checked now.
        return fill(tr("%1 is already in store %2"), {list, store}) + crlSignatureNote(outcome.signature);
    // Keys and chains do not apply to revocation lists. These statuses are named next to refused
    // and would be worded like a refusal.
    case core::ImportStatus::keyAdded:
    case core::ImportStatus::otherKeyKept:
    case core::ImportStatus::chainNotImported:
    case core::ImportStatus::refused:
        break;
    }
    // notWritten means that the list was held back because of another one. It is worded here for
    // lists, and importCertificates passes over it when looking for the actual cause.
    const std::string why = outcome.problem == core::ImportProblem::notWritten
                                ? std::string(tr("not written, as another list of the file failed"))
                                : problemText(outcome.problem, outcome.store);
    return fill(tr("not imported %1 into store %2: %3"), {list, store, why});
}

// Checks the arguments, sets up the password prompt, has core::ImportCertificates do the work,
// then reports. Lines about single entries go to out even when the import fails; the one-line
// cause goes to err and decides the exit status.
int importCertificates(const ParsedOptions& arguments, platform::StoreApi& api, std::ostream& out,
                       std::ostream& err)
{
    const auto storeText = arguments.value("store");
    if (arguments.operands.size() != 1)
        return usageError(err, arguments.operands.empty() ? tr("no file given") : tr("more than one file given"),
                          importUsage);
    // The fallback to AddressBook always holds a value, so an empty index implies that --store was
    // given. That is why the error below may dereference storeText.
    const auto index = storeText ? core::StoreIndexOf(*storeText) : std::optional<int>(addressBookStoreIndex);
    if (!index)
        return usageError(err, fill(tr("unknown store '%1'"), {*storeText}), importUsage);
    const std::string file = arguments.operands.front();
    const std::optional<std::string> key = arguments.value("key");
    const auto passwordFile = arguments.value("password-file");
    // Tested before the prompt is made, so a wrong use of the standard streams ends as a usage
    // error and not as a failure to read.
    if (const auto streamProblem = standardStreamProblem("", "", passwordFile))
        return usageError(err, *streamProblem, importUsage);
    std::string problem;
    auto prompt = passwordPrompt(passwordFile, problem);
    // passwordPrompt leaves its reason in problem when it returns nothing; that counts as an
    // input/output failure.
    if (!prompt)
        return failure(err, problem, exitCode::inputOutput);

    // A certificate that comes with its key goes into the store named too; without one into My,
    // and revocation lists into CA.
    core::ImportOptions options{*index, std::nullopt, arguments.has("with-chain"), std::nullopt};
    if (key)
        options.keyFile = *key;
    // Records whether the user chose the store. Without this, AddressBook as the default would
    // look like a choice, and the refusal of a self-signed certificate with no store named, as the
    // help promises, could not be told from a deliberate import.
    options.storeNamed = storeText.has_value();
    // With --store Root, index 1 serves for certificates, keyed certificates and lists alike.
    // Without --store, a plain certificate goes to 7 and one with its key to 0, while crlStore
    // keeps its default.
    if (storeText)
        options.crlStore = *index;
    else
        options.keyedStore = myStoreIndex;
    // The prompt is passed as a pointer and stays owned by this function, so it must live until
    // the call returns.
    const core::ImportReport report = core::ImportCertificates(api, file, &*prompt, options);
    // Without a certificate in the first outcome there is nothing to describe line by line:
    // refuseFile writes one message to err and out stays empty.
    if (!report.outcomes.empty() && !report.outcomes.front().certificate)
        return refuseFile(file, key, report, err);
    // The whole line goes through terminalText, not just the names in it, since subject and issuer
    // come from the file.
    for (const core::ImportOutcome& outcome : report.outcomes)
        out << terminalText(outcomeLine(outcome)) << "\n";
    for (const core::CrlImportOutcome& outcome : report.crls)
        out << terminalText(crlOutcomeLine(outcome)) << "\n";
    if (report.succeeded())
        return exitCode::success;
    // Looks for the entry that caused the failure. Entries marked notWritten are only its
    // consequence; picking one of them would report "not written" as the reason and could give the
    // wrong exit status.
    const auto crlCause
        = std::find_if(report.crls.begin(), report.crls.end(), [](const core::CrlImportOutcome& outcome) {
              return outcome.status == core::ImportStatus::refused && outcome.problem != core::ImportProblem::notWritten;
          });
    // Revocation lists are consulted before certificates, so a failed list decides the message and
    // the exit status when both have a cause.
    if (crlCause != report.crls.end())
        return failure(err,
                       fill(tr("%1: refused: %2"), {inQuotes(file), problemText(crlCause->problem, crlCause->store)}),
                       problemExit(crlCause->problem));
    // The certificate that failed; the others of the file were not written because of it.
    const auto cause = std::find_if(report.outcomes.begin(), report.outcomes.end(), [](const core::ImportOutcome& outcome) {
        return outcome.status == core::ImportStatus::refused && outcome.problem != core::ImportProblem::notWritten;
    });
    // Covers a failed report in which no entry names a cause, an empty one included. The message
    // then has no reason, and the exit status is left to the default of failure.
    if (cause == report.outcomes.end())
        return failure(err, fill(tr("%1: refused"), {inQuotes(file)}));
    return failure(err, fill(tr("%1: refused: %2"), {inQuotes(file), problemText(cause->problem, cause->store)}),
                   problemExit(cause->problem));
}

// certs import --from-message: the signer's certificate that a received message carries.
int importFromMessage(const ParsedOptions& arguments, platform::PlatformServices services, std::ostream& out,
                      std::ostream& err)
{
    // The message is the value of the option, so an operand here is most likely a certificate file
    // that would otherwise be ignored without a word.
    if (!arguments.operands.empty())
        return usageError(err, fill(tr("unexpected argument '%1' with --from-message"), {arguments.operands.front()}),
                          importUsage);
    // The parser accepts both options, as the table is shared with the plain import, so this is
    // the place that refuses them.
    if (arguments.has("key") || arguments.has("with-chain"))
        return usageError(err, tr("--from-message takes neither --key nor --with-chain"), importUsage);
    const auto storeText = arguments.value("store");
    // AddressBook is looked up by name here, not by addressBookStoreIndex. The error below
    // dereferences storeText, which holds as long as the store table knows that name.
    const auto index = core::StoreIndexOf(storeText.value_or("AddressBook"));
    if (!index)
        return usageError(err, fill(tr("unknown store '%1'"), {*storeText}), importUsage);
    // runCertsCommand calls this function only when from-message was parsed, so the value is
    // present. Another caller would have to check the same.
    const std::string received = *arguments.value("from-message");
    const auto passwordFile = arguments.value("password-file");
    if (const auto streamProblem = standardStreamProblem(received, "", passwordFile))
        return usageError(err, *streamProblem, importUsage);
    // runCertsCommand has checked services.stores already; reading and decrypting the message
    // needs these two services in addition.
    if (services.files == nullptr || services.messages == nullptr)
        return failure(err, tr("the file and crypto services are not available"));

    // Preset to failure, so that a return without a certificate is never mistaken for success.
    // messageSignerCertificate can replace it with a more exact status, and it receives out and
    // err, so nothing more is printed here when it gives up.
    int status = exitCode::failure;
    std::unique_ptr<platform::CertificateContext> certificate
        = messageSignerCertificate(received, passwordFile, services, out, err, status);
    if (!certificate)
        return status;
    // Ownership of the certificate passes to the import; the variable must not be used after this
    // line.
    const core::ImportReport report = core::ImportCertificate(*services.stores, std::move(certificate), *index);
    for (const core::ImportOutcome& outcome : report.outcomes) {
        // An outcome for the file as a whole has no certificate, and outcomeLine would dereference
        // it. Such an outcome is reported by the failure below alone.
        if (outcome.certificate)
            out << terminalText(outcomeLine(outcome)) << "\n";
    }
    if (report.succeeded())
        return exitCode::success;
    // front() is read without a test, so a failed report must hold at least one outcome. One
    // certificate was handed in, hence the first outcome is the one to explain.
    const core::ImportOutcome& refused = report.outcomes.front();
    return failure(err, fill(tr("%1: refused: %2"), {fileText(received), problemText(refused.problem, refused.store)}),
                   problemExit(refused.problem));
}

// One line of the list: the store index and the row's columns; with the facts of `--long`, both
// algorithms by name and identifier, the SHA-1 thumbprint and the stores' verdict after them.
void printRow(int index, const core::CertificateRow& row, std::ostream& out, const CertificateFacts* facts = nullptr,
              const std::string& trust = {})
{
    out << index;
    // The tab goes in front of each cell, after the index, so a line never ends with a separator
    // and an empty column still keeps its place.
    for (const std::string& cell : row)
        out << '\t' << cellText(cell);
    // The trust text is printed only together with facts, so a caller that passes a verdict has to
    // pass the facts as well. The short list leaves out both and ends after the row's columns.
    if (facts != nullptr)
        out << '\t' << cellText(facts->details.signatureAlgorithm) << '\t'
            << cellText(facts->details.publicKeyAlgorithm) << '\t' << facts->details.sha1Thumbprint << '\t'
            << cellText(trust);
    out << '\n';
}

// For people: the words are translated. JSON output takes currencyKey instead.
std::string_view currencyWords(core::ListCurrency currency)
{
    switch (currency) {
    case core::ListCurrency::current:
        break;
    case core::ListCurrency::outOfDate:
        return tr("out of date");
    case core::ListCurrency::notYetInForce:
        return tr("not yet in force");
    }
    return tr("current");
}

// For programs: these values are part of the JSON output and are deliberately not passed to tr, so
// they stay the same in every language. Keep the cases in step with currencyWords.
std::string_view currencyKey(core::ListCurrency currency)
{
    switch (currency) {
    case core::ListCurrency::current:
        break;
    case core::ListCurrency::outOfDate:
        return "outOfDate";
    case core::ListCurrency::notYetInForce:
        return "notYetInForce";
    }
    return "current";
}

// The revocation lists of the stores: a line each, or a JSON array.
int listCrls(const std::vector<int>& stores, bool json, platform::StoreApi& api, std::ostream& out)
{
    // Taken once, so that lists in all the stores are judged against the same moment.
    const std::time_t now = std::time(nullptr);
    // Drives the separators of the JSON array: the first object is preceded by a newline, later
    // ones by a comma and a newline. It stays true when nothing is found, and the closing then
    // gives "[]" on one line.
    bool first = true;
    if (json)
        out << "[";
    for (int index : stores) {
        for (const core::StoredRevocationList& stored : core::ListRevocationLists(api, index, now)) {
            const core::RevocationListFacts& list = stored.facts;
            if (!json) {
                // A missing next update gives an empty cell, whereas a missing this update reads
                // "unknown". The thumbprint comes last and is what remove --crl --sha1 accepts.
                out << index << '\t' << cellText(list.issuer) << '\t' << listTime(list.thisUpdate) << '\t'
                    << (list.nextUpdate ? core::DateTimeText(*list.nextUpdate) : std::string()) << '\t' << list.entries
                    << '\t' << currencyWords(list.currency) << '\t' << list.thumbprint << '\n';
                continue;
            }
            JsonObject object;
            // Names go in without cellText, which is meant for tab-separated lines. The number of
            // entries is capped at INT_MAX before the cast to int, since a larger size_t would not
            // fit.
            object.add("store", index)
                .add("storeName", core::StoreNames[static_cast<std::size_t>(index)].name)
                .add("issuer", list.issuer)
                .add("issuerName", list.issuerName)
                .add("thisUpdate", isoTime(list.thisUpdate))
                .add("nextUpdate", isoTime(list.nextUpdate))
                .add("currency", currencyKey(list.currency))
                .add("entries", static_cast<int>(std::min<std::size_t>(list.entries, INT_MAX)))
                .add("sha1", list.thumbprint);
            out << (first ? "\n" : ",\n") << object.text();
            first = false;
        }
    }
    // The opening bracket was written without a newline, so the closing depends on whether an
    // object followed: "[]" for none, otherwise the bracket gets a line of its own.
    if (json)
        out << (first ? "]\n" : "\n]\n");
    // Finding no lists is a success too; nothing in this function reports an error.
    return exitCode::success;
}

// Three ways out once the options are checked: listCrls for --crl, ready-made rows for the short
// form, and a walk through each store for --long and --json, which need facts and a trust verdict
// per certificate.
int listCertificates(const ParsedOptions& arguments, platform::StoreApi& api, std::ostream& out, std::ostream& err)
{
    if (!arguments.operands.empty())
        return usageError(err, fill(tr("unexpected argument '%1'"), {arguments.operands.front()}), listUsage);
    const bool json = arguments.has("json");
    const bool longForm = arguments.has("long");
    // --long adds columns to the tab-separated lines and has no meaning for objects, which are
    // built from the full facts anyway.
    if (json && longForm)
        return usageError(err, tr("--long and --json contradict each other"), listUsage);
    // The filters look at certificates, so they cannot apply to revocation lists. --json is
    // allowed with --crl and is passed on to listCrls.
    if (arguments.has("crl") && (longForm || arguments.has("gost") || arguments.has("gost2012") || arguments.has("lrd")))
        return usageError(err, tr("--crl takes none of --gost, --gost2012, --lrd and --long"), listUsage);
    std::vector<int> stores;
    if (const auto store = arguments.value("store")) {
        const auto index = core::StoreIndexOf(*store);
        if (!index)
            return usageError(err, fill(tr("unknown store '%1'"), {*store}), listUsage);
        stores.push_back(*index);
    } else {
        // Table order becomes output order, which gives the order of stores that the help
        // promises.
        for (const core::StoreTableEntry& entry : core::StoreNames)
            stores.push_back(entry.index);
    }
    if (arguments.has("crl"))
        return listCrls(stores, json, api, out);
    // The members are set by position: gost, lrd, gost2012, which is not the order of the option
    // table. All three are flags, so a swap would compile and filter wrongly.
    const core::CertificateFilters filters{arguments.has("gost"), arguments.has("lrd"), arguments.has("gost2012")};
    // Read once before the loops, so every certificate's facts are worked out for the same time.
    const platform::SystemTime now = platform::currentSystemTime();
    // One object judges the certificates of all the stores listed, so it is made outside the
    // loops. The short form never asks it anything.
    const core::StoreTrust trustOfStores(api);
    bool first = true;
    if (json)
        out << "[";
    for (int index : stores) {
        // CertificateRows applies the filters itself. The walk below does not go through it and
        // must call PassesFilters for the same selection.
        if (!json && !longForm) {
            for (const core::CertificateRow& row : core::CertificateRows(api, index, filters))
                printRow(index, row, out);
            continue;
        }
        const platform::StoreHandle store
            = api.openSystemStore(core::StoreNames[static_cast<std::size_t>(index)].name);
        platform::CertificateHandle certificate;
        // Each step hands the previous certificate back to enumCertificates and receives the next;
        // a null handle ends the walk. Because the advance sits in the condition, a continue in
        // the body moves on properly. A store that did not open fails the first test and adds no
        // rows.
        while (store && (certificate = api.enumCertificates(*store, std::move(certificate)))) {
            if (!core::PassesFilters(api, *certificate, filters))
                continue;
            const CertificateFacts facts = certificateFacts(api, *certificate, now);
            // The verdict is about the certificate in general and not as a signer's, hence
            // TrustRole::other in both output forms below.
            const platform::ChainVerification trust = trustOfStores.judge(certificate->x509(), {});
            if (json) {
                // The object already holds the store's index and name when certificateJson
                // receives it, and the trust verdict is added after the facts.
                JsonObject object;
                object.add("store", index).add("storeName", core::StoreNames[static_cast<std::size_t>(index)].name);
                out << (first ? "\n" : ",\n")
                    << certificateJson(facts, object).addJson("trust", trustJson(trust, TrustRole::other).text()).text();
                first = false;
                continue;
            }
            // The row is read for this one certificate, so the leading columns are the same kind
            // of row as in the short form, followed by the extra ones.
            printRow(index, core::CertificateRowOf(api, *certificate), out, &facts, trustClause(trust, TrustRole::other));
        }
    }
    // Same closing rule as in listCrls: "[]" when no certificate passed, otherwise the bracket on
    // its own line.
    if (json)
        out << (first ? "]\n" : "\n]\n");
    return exitCode::success;
}

// certs remove --crl: the one list the options name.
int removeCrl(const ParsedOptions& arguments, platform::StoreApi& api, std::ostream& out, std::ostream& err)
{
    // Both options are in the shared table but name certificates, so they are refused here and not
    // silently ignored.
    if (arguments.has("serial") || arguments.has("cert"))
        return usageError(err, tr("--crl takes neither --serial nor --cert"), removeUsage);
    // A member left empty sets no condition. The lines below fill in what the user gave, and the
    // store stays empty when the search is to cover all of them.
    core::RevocationListSelector selector;
    selector.issuerText = arguments.value("issuer");
    if (const auto sha1 = arguments.value("sha1")) {
        // thumbprintPrefix gives nothing for text it does not accept. That must end here: an empty
        // thumbprint would otherwise look as if --sha1 had not been given, and the search would be
        // wider than asked.
        selector.thumbprint = thumbprintPrefix(*sha1);
        if (!selector.thumbprint)
            return usageError(err, tr("--sha1 takes a SHA-1 thumbprint: its 40 hexadecimal digits, or the first 8 or more of them"),
                              removeUsage);
    }
    // --store alone is not enough, as it would select whatever lists the store holds. At least one
    // property of the list itself is required.
    if (!selector.issuerText && !selector.thumbprint)
        return usageError(err, tr("--crl needs --issuer TEXT or --sha1 HEX"), removeUsage);
    if (const auto store = arguments.value("store")) {
        selector.store = core::StoreIndexOf(*store);
        if (!selector.store)
            return usageError(err, fill(tr("unknown store '%1'"), {*store}), removeUsage);
    }
    // The search and the deletion are separate steps: nothing is touched until exactly one match
    // is left.
    const std::vector<core::StoredRevocationList> found = core::FindRevocationLists(api, selector, std::time(nullptr));
    // Empty when no store was named; the messages below use it only in the variants that mention a
    // store.
    const std::string store = selector.store ? storeNameOf(*selector.store) : std::string();
    if (found.empty()) {
        // Each part brings its own leading space, which is why the messages end in "matches%2"
        // with no space before the placeholder. With both options given it reads: matches issuer
        // "TEXT" thumbprint HEX.
        std::string wanted;
        if (selector.issuerText)
            wanted += " " + fill(tr("issuer %1"), {inQuotes(*selector.issuerText)});
        if (selector.thumbprint)
            wanted += " " + fill(tr("thumbprint %1"), {*selector.thumbprint});
        return failure(err, selector.store ? fill(tr("no revocation list in store %1 matches%2"), {store, wanted})
                                           : fill(tr("no revocation list in the stores matches%1"), {wanted}));
    }
    // The same list may lie in two stores, or an issuer may have several. The matches are listed
    // with store and thumbprint, the two values that let the user name one.
    if (found.size() > 1) {
        std::string matches;
        for (const core::StoredRevocationList& list : found)
            matches += "\n  " + fill(tr("matches %1 in store %2, thumbprint %3"),
                                     {crlText(list.facts), storeNameOf(list.store), list.facts.thumbprint});
        const std::string several
            = selector.store ? fill(tr("more than one revocation list in store %1 matches; nothing was removed (name "
                                       "one by --sha1 and --store)"),
                                    {store})
                             : std::string(tr("more than one revocation list in the stores matches; nothing was "
                                              "removed (name one by --sha1 and --store)"));
        return failure(err, terminalText(several + matches));
    }
    const core::StoredRevocationList& list = found.front();
    // Made before the deletion and used by both the failure and the success message.
    const std::string description = terminalText(crlText(list.facts));
    if (!api.deleteCrl(list.stored))
        return failure(err, fill(tr("cannot remove %1 from store %2"), {description, storeNameOf(list.store)}),
                       exitCode::inputOutput);
    // --quiet silences the success line alone; the failures above are printed regardless.
    if (!arguments.has("quiet"))
        out << fill(tr("removed %1 from store %2"), {description, storeNameOf(list.store)}) << "\n";
    return exitCode::success;
}

int removeCertificate(const ParsedOptions& arguments, platform::StoreApi& api, std::ostream& out,
                      std::ostream& err)
{
    if (!arguments.operands.empty())
        return usageError(err, fill(tr("unexpected argument '%1'"), {arguments.operands.front()}), removeUsage);
    // Comes after the operand check, so removeCrl need not repeat it, and before nameCertificate,
    // which would take --issuer and --sha1 as naming a certificate.
    if (arguments.has("crl"))
        return removeCrl(arguments, api, out, err);
    // Turns whichever options were given into one reference that says which store and which
    // certificate. Without a reference the result holds the refusal, which reportRefusal words and
    // turns into an exit status.
    const Naming named = nameCertificate(arguments, removeNaming, api);
    if (!named.reference)
        return reportRefusal(err, named, removeUsage);
    const core::CertificateReference& reference = *named.reference;
    const std::string storeName(core::StoreNames[static_cast<std::size_t>(reference.store)].name);

    // The reference is only a description, while deletion needs a certificate from an open store,
    // so the store is opened and searched again.
    platform::StoreHandle store = api.openSystemStore(storeName);
    if (!store)
        return failure(err, fill(tr("cannot open store %1"), {storeName}), exitCode::inputOutput);
    core::CertificateLookup found = core::LookUpCertificate(api, *store, reference);
    // Issuer and serial should identify a certificate, but a store can hold two that share them.
    // Then none is removed, and the thumbprints are listed because they still differ and can be
    // given to --sha1.
    if (found.ambiguous()) {
        std::string matches;
        for (const core::MatchedCertificate& match : found.matches)
            matches += "\n  " + fill(tr("matches %1, issued by %2, serial %3, thumbprint %4"),
                                     {inQuotes(match.subject), inQuotes(match.issuer), match.serial, match.thumbprint});
        return failure(err, fill(tr("store %1 holds more than one certificate with issuer %2 and serial number %3; "
                                    "nothing was removed (name one by --sha1)"),
                                 {storeName, inQuotes(reference.issuerName), reference.serial})
                                + matches);
    }
    platform::CertificateHandle certificate = std::move(found.certificate);
    // The store may have changed between the naming above and this lookup, for instance through
    // another process. The text comes from named.description, as there is no certificate left to
    // describe.
    if (!certificate)
        return failure(err, fill(tr("store %1 no longer holds %2"), {storeName, named.description}));
    // Description and key state are read now because deleteCertificate takes the handle;
    // afterwards there is nothing to ask.
    const std::string description = describe(api, *certificate);
    const bool withKey = api.hasPrivateKey(*certificate);
    // No separate step deletes the private key. The success message counts on this call to remove
    // it along with the certificate, so withKey affects the wording alone.
    if (!api.deleteCertificate(std::move(certificate)))
        return failure(err, fill(tr("cannot remove %1 from store %2"), {description, storeName}),
                       exitCode::inputOutput);
    if (!arguments.has("quiet"))
        out << fill(withKey ? tr("removed %1 and its private key from store %2") : tr("removed %1 from store %2"),
                    {description, storeName})
            << "\n";
    return exitCode::success;
}

}  // namespace

// Picks the option table and usage text for the subcommand, parses the rest, answers --help, and
// only then hands over to the function that does the work. The order lets help work without
// certificate stores and lets those functions take the stores by reference.
int runCertsCommand(const std::vector<std::string>& arguments, platform::PlatformServices services,
                    std::ostream& out, std::ostream& err)
{
    if (arguments.empty())
        return usageError(err, tr("no certs command given"), certsUsage);
    const std::string& command = arguments.front();
    // The subcommand is dropped, so that parseOptions does not count it among the operands.
    const std::vector<std::string> rest(arguments.begin() + 1, arguments.end());
    // Help for the command as a whole. Help for one subcommand, as in certs list --help, goes
    // through the parser further down.
    if (command == "--help" || command == "-h") {
        printHelp("", out);
        return exitCode::success;
    }

    // Only a view of the chosen table, so the table must outlive the parsing; the ones defined
    // here are namespace constants.
    std::span<const OptionSpec> options;
    const char* usage = certsUsage;
    if (command == "import") {
        options = importOptions;
        usage = importUsage;
    } else if (command == "list") {
        options = listOptions;
        usage = listUsage;
    } else if (command == "remove") {
        options = removeOptions;
        usage = removeUsage;
    } else if (command == "export") {
        options = exportOptions();
        usage = exportUsage;
    } else {
        // Unknown names end here, which is what lets the last line of the function assume remove.
        return usageError(err, fill(tr("unknown certs command '%1'"), {command}), certsUsage);
    }

    std::string problem;
    const auto parsed = parseOptions(rest, options, problem);
    if (!parsed)
        return usageError(err, problem, usage);
    // Answered before operands and combinations are checked, so certs import --help needs no FILE.
    // An option that the parser rejects is still reported first.
    if (parsed->has("help")) {
        printHelp(command, out);
        return exitCode::success;
    }
    if (services.stores == nullptr)
        return failure(err, tr("the certificate stores are not available"));
    // Must precede the plain import: importCertificates does not look at from-message and would
    // complain that no file was given.
    if (command == "import" && parsed->has("from-message"))
        return importFromMessage(*parsed, services, out, err);
    if (command == "import")
        return importCertificates(*parsed, *services.stores, out, err);
    if (command == "list")
        return listCertificates(*parsed, *services.stores, out, err);
    if (command == "export")
        return exportCertificate(*parsed, services, out, err);
    // The one subcommand left: the others have returned, and unknown names were rejected above. A
    // new subcommand needs its own branch before this line, or it would end up removing
    // certificates.
    return removeCertificate(*parsed, *services.stores, out, err);
}

}  // namespace korvelin::cli
