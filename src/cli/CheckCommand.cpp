// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/CheckCommand.h"

#include "cli/CertificateFacts.h"
#include "cli/CertificateNaming.h"
#include "cli/CliPasswordPrompt.h"
#include "cli/CommandLine.h"
#include "cli/CommandReport.h"
#include "cli/FailureClass.h"
#include "cli/FileFailureReasons.h"
#include "cli/OptionParser.h"
#include "cli/ProgressLine.h"
#include "cli/StandardStreams.h"
#include "cli/StatusTranslation.h"
#include "cli/TerminalText.h"
#include "cli/Translation.h"
#include "cli/TrustFacts.h"
#include "cli/UnknownSigner.h"
#include "core/check/CheckSignature.h"
#include "core/protocol/ShowProtocol.h"
#include "core/status/ErrorReportText.h"
#include "platform/fs/PosixFile.h"
#include "platform/fs/RemovedOnSignal.h"
#include "platform/system/PlatformError.h"
#include "platform/zip/ZipReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <ostream>
#include <span>
#include <vector>

namespace korvelin::cli {

namespace {

// Implements the check command: it turns the command line into settings, runs the core signature
// check on each received file and reports the outcome as a text line, a JSON object or a failure
// line with an exit status. runCheckCommand parses and validates before a file is opened for
// checking, then calls check once per file with one shared password prompt. In check, the core
// works through callbacks that fill local variables with the signer, the trust verdict, the other
// signers and the page, and these are read after the core returns. Output is staged: an archive
// bound for standard output waits in a TemporaryArchive, and a page file is written before the
// archive is put in place but committed after it.
constexpr const char* checkUsage = "usage: korvelin-cli check RECEIVED... [-o ARCHIVE] [--html-out FILE] "
                                   "[--password-file FILE] [--require-trusted] [-q | --json]";

// A row holds the long name, the one-letter form (0 for none) and whether a value follows.
// checkArguments and runCheckCommand look options up by these long names as plain strings, so a
// renamed row needs the same change there. The array size has to follow the number of rows: a size
// too large would leave an option with an empty name.
constexpr std::array<OptionSpec, 7> checkOptions{{
    {"help", 'h'},
    {"output", 'o', true},
    {"html-out", 0, true},
    {"password-file", 0, true},
    {"quiet", 'q'},
    {"json", 0},
    {"require-trusted", 0},
}};

// One step is 1,048,576 bytes, which bounds the memory copyToStandardOutput uses whatever the size
// of the archive.
constexpr std::size_t copyStep = std::size_t{1} << 20;

// The text states the exit statuses, the default archive name and which options exclude each
// other. These are decided elsewhere (checkArguments, severalCheckArguments, check), so a change
// of behaviour there has to be carried over here by hand.
void printHelp(std::ostream& out)
{
    out << usageText(checkUsage) << "\n\n"
        << tr("Decrypts the received file RECEIVED with a private key of your certificate stores, finds the\n"
              "certificate of its first signer in your stores by issuer and serial number, verifies the\n"
              "signature with it and writes the signed content (a ZIP archive) beside RECEIVED with the\n"
              "extension .zip, replacing a file of that name. It then reads the protocol page, the entry\n"
              "named like RECEIVED with the extension .htm, from the archive. RECEIVED \"-\" is standard\n"
              "input; its archive then goes to standard output unless -o names a file.\n")
        << "\n"
        << tr("  -o, --output ARCHIVE  write the archive to ARCHIVE instead (\"-\": standard output, once the\n"
              "                        signature is verified); it may not be RECEIVED\n")
        << tr("  --html-out FILE       also write the protocol page, unchanged, to FILE (\"-\": standard output);\n"
              "                        FILE may be neither RECEIVED nor its archive; without a page, a notice\n"
              "                        says so and FILE is not written\n")
        << tr("  --password-file FILE  the password of a protected private key is the first line of FILE (\"-\":\n"
              "                        standard input); without it, it is asked on the terminal\n")
        << tr("  --require-trusted     fail with exit status 3, writing nothing, unless the signer's certificate\n"
              "                        is trusted\n")
        << tr("  -q, --quiet           print nothing on success and show no progress\n")
        << tr("  --json                print the facts of the success line as one JSON object (see the manual)\n")
        << "\n"
        << tr("Every other signer whose certificate your stores hold is verified too and listed on the success\n"
              "line with its outcome; one whose signature does not verify is also told on standard error. A\n"
              "signer whose issuer and serial number match more than one certificate of your stores is not\n"
              "guessed at: for the first signer the check fails, listing them with their thumbprints.\n")
        << tr("On success one line goes to standard output (to standard error when standard output carries\n"
              "the archive or the page): the signer's name, issuer, serial number, the validity of the\n"
              "signing certificate and whether it is valid now (an expired certificate does not fail the\n"
              "check), then the stores' verdict on it: trusted when it chains to a certificate of your Root\n"
              "or AuthRoot store through certificates of the CA store or of the message, each valid now and\n"
              "revoked by no list of your stores, and its key may sign; else untrusted (and why), expired,\n"
              "not-yet-valid or revoked, with the certificate concerned; then the signing time the signer's\n"
              "signed attributes state, if any, which is the signer's word and no part of the verdict. A\n"
              "failure is reported in one line on standard error. On a terminal, a large RECEIVED shows its\n"
              "progress on standard error.\n")
        << tr("A signer whose certificate is in none of your stores is named, with how to import it (`korvelin-cli\n"
              "certs import --from-message RECEIVED` when the message carries it).\n")
        << tr("Exit status: 0 success, 1 the check failed, 2 usage error, 3 --require-trusted refused the\n"
              "signer's certificate, 4 the signature does not verify, 5 RECEIVED is for none of your keys, 6 a\n"
              "file could not be opened, read, created or written. With --json a failure is also one JSON\n"
              "object on standard output (see the manual).\n")
        << tr("Several RECEIVED files are checked one after the other, one line each; with --json each has\n"
              "its object on a line of its own (a failure's names the file as \"received\"). The exit status is\n"
              "then 0 when each was checked, else that of the first that failed; -o, --html-out and \"-\" are\n"
              "for one RECEIVED only.\n");
}

// The settings for one received file, already checked against each other by checkArguments. With
// several files there is one such object per file, and check reads it without testing the
// combinations again.
struct CheckArguments {
    std::string received;
    std::string archive;  // "-" for standard output
    // While this is true, `archive` still holds the expected path, for the clash tests and the
    // messages, but check leaves the core's archivePath option empty so that the core picks the
    // place itself.
    bool archiveBeside = true;  // where the check puts it by default
    // No value means that no page was asked for; "-" means standard output. check creates a page
    // file up front only in the remaining case, a real name.
    std::optional<std::string> htmlOut;
    std::optional<std::string> passwordFile;
    bool quiet = false;
    bool json = false;
    bool requireTrusted = false;
    bool nameReceived = false;  // one of several: the success line names it
};

// The arguments, or a usage problem.
std::optional<CheckArguments> checkArguments(const ParsedOptions& options, std::string& problem)
{
    // Exactly one operand is accepted, and an empty string does not count as a name. More than one
    // gets here only if the caller has not split them up, which severalCheckArguments does by
    // passing one operand at a time.
    if (options.operands.size() != 1 || options.operands.front().empty()) {
        problem = tr("no received file given");
        return std::nullopt;
    }
    CheckArguments arguments;
    arguments.received = options.operands.front();
    arguments.htmlOut = options.value("html-out");
    arguments.passwordFile = options.value("password-file");
    arguments.quiet = options.has("quiet");
    arguments.json = options.has("json");
    arguments.requireTrusted = options.has("require-trusted");
    // Standard input has no name to derive an archive path from, so without -o its archive goes to
    // standard output. `check -` thus ends with archive "-", while `check - -o out.zip` writes a
    // file.
    const bool fromInput = isStandardStream(arguments.received);
    if (const auto output = options.value("output")) {
        arguments.archive = *output;
        arguments.archiveBeside = false;
    } else if (fromInput) {
        arguments.archive = standardStreamName;
        arguments.archiveBeside = false;
    } else {
        // The default path is worked out here as well, so that the tests below can compare
        // --html-out with it before anything is decrypted or written.
        arguments.archive = core::ArchivePath(arguments.received);
    }
    const bool archiveOut = isStandardStream(arguments.archive);
    const bool pageOut = arguments.htmlOut && isStandardStream(*arguments.htmlOut);

    // The first matching branch gives the message, so the order sets which of several mistakes is
    // told. The sameFile tests leave out "-", which stands for a stream and not for a file of that
    // name. For example, `check - --json` fails because the archive has already claimed standard
    // output, although -o was not given.
    if (arguments.quiet && arguments.json)
        problem = tr("--quiet and --json contradict each other");
    else if (arguments.archive.empty())
        problem = tr("--output names no file");
    else if (fromInput && arguments.htmlOut)
        problem = tr("--html-out needs the received file's name to find the page; standard input has none");
    else if (archiveOut && pageOut)
        problem = tr("standard output cannot take both the archive and the page");
    else if (arguments.json && (archiveOut || pageOut))
        problem = archiveOut ? tr("--json needs standard output, which would carry the archive")
                             : tr("--json needs standard output, which would carry the page");
    else if (!archiveOut && !fromInput && sameFile(arguments.archive, arguments.received))
        problem = tr("--output names the received file");
    else if (arguments.htmlOut && !pageOut && !fromInput && sameFile(*arguments.htmlOut, arguments.received))
        problem = tr("--html-out names the received file");
    else if (arguments.htmlOut && !pageOut && !archiveOut && sameFile(*arguments.htmlOut, arguments.archive))
        problem = tr("--html-out names the archive the check writes");
    else if (const auto streams = standardStreamProblem(arguments.received, arguments.archive, arguments.passwordFile))
        problem = *streams;
    // `problem` doubles as the result of the chain above, so it must be empty on entry: text left
    // over from an earlier call would turn valid arguments into a usage error.
    if (!problem.empty())
        return std::nullopt;
    return arguments;
}

// Holds the archive in the temporary folder ($TMPDIR, else /tmp) until it has gone to standard
// output; the file is removed when this ends, or by a terminating signal before.
class TemporaryArchive {
public:
    // Tries to create an empty file under a fresh temporary name. It does not throw when a system
    // call fails; the caller has to ask created() and then reason(). An empty TMPDIR counts as
    // unset.
    TemporaryArchive()
    {
        const char* folder = std::getenv("TMPDIR");
        folderPath_ = folder != nullptr && *folder != '\0' ? folder : "/tmp";
        // The descriptor serves only as the base for openat and unlinkat, which is what O_PATH
        // allows. Creation and removal therefore refer to the same folder even if its path is
        // renamed meanwhile. O_DIRECTORY makes the call fail when TMPDIR names something other
        // than a folder.
        folder_ = ::open(folderPath_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        for (int attempt = 0; folder_ >= 0 && attempt < 100; ++attempt) {
            std::string name = platform::PosixFile::temporaryNameFor("korvelin-archive.zip");
            // The removal is registered before the file exists, so that a terminating signal right
            // after the creation does not leave the file behind. When this attempt fails, the
            // object ends with the loop's pass.
            platform::RemovedOnSignal removal(folder_, name);
            // O_EXCL makes the call fail when the name is taken, even by a symbolic link, so a
            // file of someone else is not opened. Mode 0600 keeps the decrypted content from other
            // users while it waits here.
            const int file = ::openat(folder_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (file >= 0) {
                ::close(file);
                // A name that is not empty is the mark of success: created() tests it, and the
                // destructor removes a file only when it is set. The descriptor is closed already,
                // since the check is handed the path and opens the file itself.
                name_ = std::move(name);
                removal_ = std::move(removal);
                return;
            }
            // Only a taken name is worth another attempt. Other errors, such as a missing
            // permission or a full disk, would come back with the next name too, so the loop ends
            // and the error is kept as the reason.
            if (errno != EEXIST)
                break;
        }
        if (name_.empty())
            reason_ = errno;
    }
    ~TemporaryArchive()
    {
        // The file goes first and the signal handling is released after it, so a signal between
        // the two still finds the removal in force. The folder is closed last because unlinkat
        // needs its descriptor.
        if (!name_.empty())
            ::unlinkat(folder_, name_.c_str(), 0);
        removal_.release();
        if (folder_ >= 0)
            ::close(folder_);
    }
    // A copy would remove the same file and close the same descriptor a second time, possibly one
    // that has been reused for something else by then.
    TemporaryArchive(const TemporaryArchive&) = delete;
    TemporaryArchive& operator=(const TemporaryArchive&) = delete;

    bool created() const { return !name_.empty(); }
    // Why it could not be created (an errno value).
    int reason() const { return reason_; }
    // Names the file only when created() is true; otherwise name_ is empty and the result would
    // point at the folder.
    std::string path() const { return (folderPath_ / name_).string(); }
    const std::filesystem::path& folder() const { return folderPath_; }

private:
    std::filesystem::path folderPath_;
    int folder_ = -1;
    std::string name_;
    int reason_ = 0;
    platform::RemovedOnSignal removal_;
};

// Copies the file at `path` to standard output.
bool copyToStandardOutput(platform::FileSystem& files, const std::string& path)
{
    // The plain file system is wrapped here once more so that "-" can be opened as a target; the
    // source is the temporary file under its real path.
    StandardStreams streams(files);
    const platform::FileHandle source = files.openForReading(path);
    const platform::FileHandle target = streams.createForReplacing(std::string(standardStreamName),
                                                                   platform::FileSystem::Streams::writtenInPlace);
    // A source that did not open yields no size, so the single test below covers a failed open, an
    // unknown size and a missing target. An empty file has size 0, skips the loop and is still
    // committed.
    const auto size = source ? files.fileSize(*source) : std::nullopt;
    if (!size || !target)
        return false;
    std::vector<std::uint8_t> buffer(copyStep);
    for (std::uint64_t left = *size; left > 0;) {
        // The last piece is cut to what is left, so a read does not ask for bytes past the size
        // taken above. An archive of 2.5 MiB goes out as 1 MiB, 1 MiB and 0.5 MiB.
        const auto piece = std::span(buffer).first(static_cast<std::size_t>(std::min<std::uint64_t>(left, copyStep)));
        if (!files.read(*source, piece) || !files.write(*target, piece))
            return false;
        left -= piece.size();
    }
    return files.commit(*target);
}

// The system's description of an errno value, for the end of a failure line.
std::string systemReason(int error)
{
    // Zero means that no system call left a reason. strerror(0) would give a text for success,
    // which makes no sense at the end of a failure line.
    return error != 0 ? std::string(std::strerror(error)) : std::string(tr("unknown error"));
}

// The failure line of a page that could not be written, with the reason of the last file call.
std::string pageWriteFailed(const std::string& pagePath)
{
    // errno is read here, so the call has to follow the failed file operation directly, and that
    // operation has to start with errno set to 0, as writePage and check do.
    return fill(tr("cannot write the protocol page to %1: %2"), {inQuotes(pagePath), systemReason(errno)});
}

// Writes the whole page to its file: the new file that takes the target's place once committed, or
// the device or FIFO written where it is. The failure line otherwise.
std::optional<std::string> writePage(platform::FileSystem& files, platform::OpenFile& pageFile,
                                     const std::string& page, const std::string& pagePath)
{
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(page.data());
    // Cleared so that a write failing without setting errno is told as "unknown error" and not
    // with the reason of some earlier call.
    errno = 0;
    if (files.write(pageFile, std::span<const std::uint8_t>(bytes, page.size())))
        return std::nullopt;
    return pageWriteFailed(pagePath);
}

// The status text of a failure, with the file it is about where the text names none.
std::string failureText(const std::string& status, const CheckArguments& arguments)
{
    // Searches for the quoted name, the form in which a status mentions a file. A status that
    // names the received file or the archive is returned as it is; otherwise the received file is
    // put in front, which matters when several files are checked in one run.
    for (const std::string* name : {&arguments.received, &arguments.archive}) {
        if (status.find(inQuotes(*name)) != std::string::npos)
            return status;
    }
    return fill(tr("%1: %2"), {fileText(arguments.received), status});
}

// A signer after the first, as the summary tells of it.
struct OtherSignerFacts {
    // Counted from zero in the message. The text and the JSON show index + 1, so index 1 is
    // "signer 2", matching the first signer's position 1 in the summary.
    std::uint32_t index = 0;
    core::SignerOutcome outcome = core::SignerOutcome::notFound;
    core::SignerName name;
    // Filled only when the core hands over a certificate. otherSignerText and otherSignerJson
    // choose their form by its presence and not by the outcome.
    std::optional<CertificateFacts> certificate;  // verified, notVerified
    std::vector<core::MatchedCertificate> matches;  // ambiguous
};

// notFound leaves the switch and shares the final return, which also gives a result for a value
// outside the enumeration.
std::string_view outcomeWords(core::SignerOutcome outcome)
{
    switch (outcome) {
    case core::SignerOutcome::verified:
        return tr("verified");
    case core::SignerOutcome::notVerified:
        return tr("signature does not verify");
    case core::SignerOutcome::notFound:
        break;
    case core::SignerOutcome::ambiguous:
        return tr("ambiguous, more than one certificate of the stores matches");
    }
    return tr("not found in the stores");
}

// "signer 2 "Петров Пётр", issuer "Тестовый УЦ", serial 7F", or as the message names it.
std::string otherSignerText(const OtherSignerFacts& other)
{
    const std::string position = std::to_string(other.index + 1);
    // The certificate is preferred because it supplies the subject's name. Without one, only what
    // the message says of the signer is left: a key identifier if there is one, else issuer and
    // serial number.
    if (other.certificate) {
        const core::CertificateDetails& details = other.certificate->details;
        return fill(tr("signer %1 \"%2\", issuer \"%3\", serial %4"),
                    {position, details.subjectName, details.issuerName, details.serial});
    }
    if (!other.name.keyId.empty())
        return fill(tr("signer %1 with key identifier %2"), {position, other.name.keyId});
    return fill(tr("signer %1 with issuer \"%2\", serial %3"), {position, other.name.issuer, other.name.serial});
}

// The object takes one of two shapes after position and outcome: a certificate when one is known,
// or else issuerName, serial and keyId as the message gives them, with a list of matches added for
// an ambiguous signer.
std::string otherSignerJson(const OtherSignerFacts& other)
{
    JsonObject object;
    object.add("position", static_cast<int>(other.index + 1)).add("outcome", signerOutcomeKey(other.outcome));
    if (other.certificate)
        return object.addJson("certificate", certificateJson(*other.certificate).text()).text();
    // A signer is named either by issuer and serial or by key identifier, so some of these texts
    // can be empty. They are passed on as no value, which keeps them distinct from a name that is
    // really there.
    const auto orNull = [](const std::string& text) {
        return text.empty() ? std::nullopt : std::optional<std::string>(text);
    };
    object.add("issuerName", orNull(other.name.issuer))
        .add("serial", orNull(other.name.serial))
        .add("keyId", orNull(other.name.keyId));
    if (other.outcome == core::SignerOutcome::ambiguous) {
        std::string matches;
        for (const core::MatchedCertificate& match : other.matches) {
            JsonObject matched;
            matched.add("subjectName", match.subject)
                .add("issuerName", match.issuer)
                .add("serial", match.serial)
                .add("sha1", match.thumbprint);
            // The array is joined by hand: the comma goes in front of each object but the first,
            // so two matches give "{..},{..}" and none gives an empty list.
            matches += (matches.empty() ? "" : ",") + matched.text();
        }
        object.addJson("matches", "[" + matches + "]");
    }
    return object.text();
}

// The stores' verdict on the first signer, as the line and the JSON tell it, and the signing time
// its signed attributes state (not judged).
struct SignerTrustWords {
    // The clause goes into the text line and into the refusal of --require-trusted, the JSON into
    // the summary object. The signing time is kept apart because the text line tells it in a
    // clause of its own, while the JSON contains it already.
    std::string clause;
    std::string json;
    std::optional<std::string> signingTime;
};

// What the check found of the protocol page: whether the signed content is a ZIP archive at all,
// and the page it holds (empty for none).
struct PageFound {
    // Stays true until readPage finds that the content is no ZIP archive. An archive without a
    // page therefore leaves this true and the page empty, and the summary line tells the two cases
    // apart.
    bool contentIsZip = true;
    std::string page;
};

// Called only after a successful check. Quiet and JSON cannot meet here, since checkArguments
// refuses the pair, so the early returns below do not compete.
void printSummary(const CheckArguments& arguments, const CertificateFacts& signer,
                  const SignerTrustWords& trust, const std::vector<OtherSignerFacts>& others,
                  const PageFound& found, std::ostream& out, std::ostream& err)
{
    // A signature that does not verify is told even with -q; --json carries it in its place.
    if (!arguments.json) {
        for (const OtherSignerFacts& other : others) {
            if (other.outcome == core::SignerOutcome::notVerified)
                err << "korvelin-cli: "
                    << terminalText(fill(tr("%1: %2: the signature does not verify"),
                                         {fileText(arguments.received), otherSignerText(other)}))
                    << "\n";
        }
    }
    if (arguments.quiet)
        return;
    if (arguments.json) {
        JsonObject summary;
        summary.add("ok", true);
        summary.addFileName("received", arguments.received);
        summary.addFileName("archive", isStandardStream(arguments.archive)
                                           ? std::nullopt
                                           : std::optional<std::string>(arguments.archive));
        summary.addJson("signer", certificateJson(signer).text());
        summary.addJson("trust", trust.json);
        // The first signer is entered as verified without a test, because the check does not
        // succeed otherwise. It appears twice in the object: alone under "signer", and as position
        // 1 of "signers" so that a reader can go through one list.
        std::string signers = JsonObject()
                                  .add("position", 1)
                                  .add("outcome", signerOutcomeKey(core::SignerOutcome::verified))
                                  .addJson("certificate", certificateJson(signer).text())
                                  .text();
        for (const OtherSignerFacts& other : others)
            signers += "," + otherSignerJson(other);
        summary.addJson("signers", "[" + signers + "]");
        summary.add("page", found.page.empty() ? std::nullopt
                                               : std::optional<std::string>(core::ProtocolEntryName(arguments.received)));
        out << summary.text() << '\n';
        return;
    }
    std::string line = signerLine(signer) + "; " + fill(tr("trust: %1"), {trust.clause});
    if (trust.signingTime)
        line += "; " + fill(tr("signed at %1 (the signer's word)"), {*trust.signingTime});
    for (const OtherSignerFacts& other : others)
        line += "; " + fill(tr("%1: %2"), {otherSignerText(other), outcomeWords(other.outcome)});
    if (!found.contentIsZip)
        line += std::string("; ") + tr("the content is no ZIP archive and has no protocol page");
    // Standard output must then hold nothing but the archive or the page, so the line moves to
    // standard error. The JSON branch above needs no such choice: checkArguments refuses --json
    // together with such output.
    const bool outputTaken = isStandardStream(arguments.archive)
                             || (arguments.htmlOut && isStandardStream(*arguments.htmlOut));
    if (arguments.nameReceived)
        line = fill(tr("%1: %2"), {fileText(arguments.received), line});
    (outputTaken ? err : out) << terminalText(line) << '\n';
}

// Checks one received file and returns its exit status. The steps are: create the page file, set
// up the callbacks, run the core, sort out the failures, then deliver what goes to standard
// output, commit the page file and print the summary. The callbacks hold references to locals of
// this function, so they may run only while it does.
int check(const CheckArguments& arguments, platform::PlatformServices services, CliPasswordPrompt* prompt,
          std::ostream& out, std::ostream& err)
{
    ProgressLine progress(err, !arguments.quiet && standardErrorIsTerminal());
    // The prompt is shared by the files of a run, so each call points it at its own progress line.
    // Clearing that line first keeps the question from being written into it.
    prompt->setBeforeAsking([&progress] { progress.clear(); });
    const InstalledPasswordPrompt installed(*services.stores, *prompt);
    // The calls pass through two layers: FileFailureReasons on the outside, so that a status can
    // be given its reason, then StandardStreams, which handles "-". Only the core gets this stack,
    // through a copy of the services; the page file and the final copy below use the plain file
    // system.
    StandardStreams files(*services.files);
    FileFailureReasons reasons(files);
    platform::PlatformServices withStreams = services;
    withStreams.files = &reasons;

    // The page's file is created before the check, so that one that cannot be written stops it
    // before the archive is; it takes its place only with the whole page.
    platform::FileHandle pageFile;
    if (arguments.htmlOut && !isStandardStream(*arguments.htmlOut)) {
        // The page is the archive's: readable by the user alone where it replaces no file.
        errno = 0;
        pageFile = services.files->createForReplacing(*arguments.htmlOut, platform::FileSystem::Streams::writtenInPlace,
                                                      platform::FileSystem::Readers::ownerOnly);
        if (!pageFile) {
            const std::string page = inQuotes(*arguments.htmlOut);
            const std::string line = errno != 0 ? fill(tr("cannot create %1 for the protocol page: %2"),
                                                       {page, systemReason(errno)})
                                                : fill(tr("cannot create %1 for the protocol page"), {page});
            return failure(err, line, exitCode::inputOutput);
        }
    }
    // Standard output cannot take back what it has been sent, so the archive waits in a file until
    // the signature is verified. The object lives to the end of the function, and so the file is
    // removed on each way out, failures included.
    std::optional<TemporaryArchive> temporary;
    core::CheckOptions options;
    if (isStandardStream(arguments.archive)) {
        temporary.emplace();
        if (!temporary->created())
            return failure(err,
                           fill(tr("cannot create a file in %1 to hold the archive until it is verified: %2"),
                                {inQuotes(temporary->folder().string()), systemReason(temporary->reason())}),
                           exitCode::inputOutput);
        options.archivePath = temporary->path();
    } else if (!arguments.archiveBeside) {
        options.archivePath = arguments.archive;
    }
    // Taken once, so that the certificates of the first and the other signers are judged valid or
    // expired at the same moment, even if the password prompt holds the check up.
    const platform::SystemTime now = platform::currentSystemTime();
    std::optional<CertificateFacts> signer;
    options.signerVerified = [&](const platform::CertificateContext& certificate) {
        signer = certificateFacts(*services.stores, certificate, now);
    };
    std::vector<OtherSignerFacts> others;
    options.otherSigners = [&](const std::vector<core::OtherSigner>& found) {
        for (const core::OtherSigner& other : found) {
            // The facts are copied out of the core's list here, since the summary is printed after
            // the core has returned.
            OtherSignerFacts facts{other.index, other.outcome, other.name, std::nullopt, other.matches};
            if (other.certificate)
                facts.certificate = certificateFacts(*services.stores, *other.certificate, now);
            others.push_back(std::move(facts));
        }
    };
    std::optional<SignerTrustWords> trust;
    // The trust callback below copies this value into the line and the JSON, so the signing time
    // has to be reported before the verdict. In the other order the summary would lack it.
    std::optional<std::string> signingTime;
    options.signerSigningTime = [&signingTime](const std::optional<platform::SystemTime>& time) {
        signingTime = isoTime(time);
    };
    options.signerTrust = [&](const platform::ChainVerification& verdict) {
        trust = SignerTrustWords{trustClause(verdict, TrustRole::signer),
                                 trustJson(verdict, TrustRole::signer).add("signingTime", signingTime).text(),
                                 signingTime};
    };
    options.requireTrusted = arguments.requireTrusted;
    std::vector<core::MatchedCertificate> ambiguousMatches;
    options.showMatches = [&](const std::vector<core::MatchedCertificate>& matches) { ambiguousMatches = matches; };
    bool contentNotSigned = false;
    options.contentNotSigned = [&contentNotSigned] { contentNotSigned = true; };
    std::optional<std::string> unknownSigner;
    // `carried` is null when there is no certificate to describe, and the text is then built from
    // the signer's name alone. Setting unknownSigner also selects the failure line that is printed
    // after the check.
    options.signerNotFound = [&](const core::SignerName& name, const platform::CertificateContext* carried) {
        std::optional<CertificateFacts> facts;
        if (carried != nullptr)
            facts = certificateFacts(*services.stores, *carried, now);
        unknownSigner = unknownSignerText(arguments.received, name, facts);
    };

    core::StoreSlots stores;
    std::string status;
    // Starts as a general failure, so a check that ends without a status still exits with 1. Later
    // statuses overwrite earlier ones, and the last one decides the line and the exit status.
    int statusExit = exitCode::failure;
    const core::StatusSink showStatus = [&](std::string_view text, platform::ErrorCode code) {
        // The exit status is taken from the core's own text, before a reason is added or the text
        // is replaced. A cancelled check is reworded when the prompt had no password to give,
        // since nobody cancelled anything in that case.
        statusExit = exitCodeOfStatus(text, code);
        status = text == core::cancelledText && prompt->noPasswordGiven()
                     ? noPasswordText()
                     : statusLine(reasons.withReason(text), code);
    };
    platform::ZipReader unZip;
    unZip.setMessageBox([&err](const std::string& text, const std::string& caption) {
        err << "korvelin-cli: "
            << terminalText(translatedArchiveProblem(caption) + ": " + translatedArchiveProblem(text)) << "\n";
    });
    PageFound found;
    std::string& page = found.page;
    // Keeps the page from being read twice. With a page file the hook before the archive's commit
    // reads it and showProtocol then finds the work done; without one, showProtocol does the
    // reading.
    bool pageRead = false;
    // A signed content that is no ZIP archive at all is still a verified signature: the check
    // succeeds without a page. A damaged archive stays a failure.
    const auto readPage = [&](const std::string& archivePath, const std::shared_ptr<platform::OpenFile>& archive) {
        try {
            core::ShowProtocol(unZip, archivePath, archive, arguments.received,
                               [&page](const std::string& text) { page = text; });
        } catch (const platform::PlatformError& error) {
            // The error is recognised by its text, so only this one is turned into "no page".
            // Other errors go on to the handler around the check. Text that ShowProtocol had
            // delivered before the error is dropped.
            if (std::string_view(error.what()) != platform::ZipReader::incompleteZipFileText)
                throw;
            found.contentIsZip = false;
            page.clear();
        }
        pageRead = true;
    };
    // The page to a file is written whole before the archive takes its place, and put in place
    // after it: a page that cannot be written leaves the archive as it was.
    std::optional<std::string> pageFailure;
    if (pageFile) {
        // The returned value steers the core: no value lets the archive take its place, a failure
        // line stops it. An empty page returns no value, because a missing page does not fail the
        // check. The line is also kept in pageFailure, so that the code after the check can tell
        // this cause from others.
        options.beforeArchiveCommit = [&](const std::shared_ptr<platform::OpenFile>& archive) {
            // The archivePath option is empty when the core chooses the place itself, so the path
            // worked out by checkArguments stands in for it.
            readPage(options.archivePath.empty() ? arguments.archive : options.archivePath, archive);
            if (page.empty())
                return pageFailure;
            pageFailure = writePage(*services.files, *pageFile, page, *arguments.htmlOut);
            return pageFailure;
        };
    }
    const core::ProtocolDisplay showProtocol
        = [&](const std::string& archivePath, const std::shared_ptr<platform::OpenFile>& archive) {
              if (!pageRead)
                  readPage(archivePath, archive);
          };

    try {
        const bool checked = core::CheckSignature(arguments.received, withStreams, stores, showStatus, showProtocol,
                                                  progress.control(), options);
        // Cleared before anything is printed, so that no message lands on the same terminal line
        // as the progress; the handler below does the same for an exception.
        progress.clear();
        // The verdict before the check ends is --require-trusted's refusal: nothing was put in place.
        if (!checked && arguments.requireTrusted && trust) {
            failure(err, fill(tr("%1: the signature verifies, but trust: %2; nothing written (--require-trusted)"),
                              {fileText(arguments.received), trust->clause}));
            return exitCode::untrusted;
        }
        if (!checked && pageFailure)
            return failure(err, *pageFailure, exitCode::inputOutput);
        if (!checked && unknownSigner)
            return failure(err, fileText(arguments.received) + ": " + *unknownSigner);
        if (!checked) {
            // The line is complete before failure() is called, because that text is what a JSON
            // report of the failure can carry. The list of matching certificates is extra help and
            // follows on standard error.
            std::string line = failureText(status, arguments);
            if (contentNotSigned)
                line += std::string(" ") + tr("The decrypted content is not a signed message.");
            failure(err, line);
            if (!ambiguousMatches.empty())
                listMatches(err, ambiguousMatches,
                            tr("issuers never give one serial number twice: remove the one that is not the "
                               "signer's by certs remove --sha1"));
            return statusExit;
        }
    } catch (const platform::PlatformError& error) {
        progress.clear();
        // With standard output as the target, the archive has only a temporary name, which would
        // tell the user nothing, so the line speaks of the signed content instead.
        const std::string archive
            = isStandardStream(arguments.archive) ? std::string(tr("the signed content")) : inQuotes(arguments.archive);
        return failure(err, archive + ": " + core::ErrorReportText(translatedArchiveProblem(error.what())));
    }

    // Reached only after a successful check, so nothing unverified gets to standard output. errno
    // is cleared for the reason in the failure line, and again before the commit of the page.
    errno = 0;
    if (temporary && !copyToStandardOutput(*services.files, temporary->path()))
        return failure(err, fill(tr("cannot write the archive to standard output: %1"), {systemReason(errno)}),
                       exitCode::inputOutput);
    if (arguments.htmlOut && isStandardStream(*arguments.htmlOut)) {
        // The flush brings out a write error, for example a closed pipe, while it can still change
        // the exit status. An empty page writes nothing here and is told by the notice below.
        out << page << std::flush;
        if (!out)
            return exitCode::inputOutput;
    }
    errno = 0;
    // The archive is in place by now, and the page file takes its name last. A page file without a
    // page is not committed, so a file already there under that name stays as it was.
    if (pageFile && !page.empty() && !services.files->commit(*pageFile))
        return failure(err, pageWriteFailed(*arguments.htmlOut), exitCode::inputOutput);
    // A page asked for that is not there is no failure of the check: the signature verified.
    if (arguments.htmlOut && page.empty())
        err << "korvelin-cli: "
            << terminalText(isStandardStream(*arguments.htmlOut)
                                ? std::string(tr("notice: there is no protocol page; nothing was written to standard "
                                                 "output"))
                                : fill(tr("notice: there is no protocol page; nothing was written to %1"),
                                       {inQuotes(*arguments.htmlOut)}))
            << '\n';
    // Both facts come from callbacks, and the summary needs the two together; if either is unset,
    // no line is printed.
    if (signer && trust)
        printSummary(arguments, *signer, *trust, others, found, out, err);
    return exitCode::success;
}


// The arguments of each of several received files, checked one after the other: neither -o nor
// --html-out (each archive goes beside its file), nor standard input. Nothing, with `problem` set,
// for a usage error.
std::optional<std::vector<CheckArguments>> severalCheckArguments(const ParsedOptions& options, std::string& problem)
{
    // Stops at the first problem and gives no partial list, so not one file is checked when any
    // argument of the run is wrong.
    const std::vector<std::string>& received = options.operands;
    if (options.has("output") || options.has("html-out")) {
        problem = options.has("output") ? tr("-o names the archive of one received file only")
                                        : tr("--html-out names the page of one received file only");
        return std::nullopt;
    }
    std::vector<CheckArguments> each;
    for (const std::string& file : received) {
        if (isStandardStream(file)) {
            problem = tr("standard input (\"-\") cannot be checked with other received files");
            return std::nullopt;
        }
        // A copy of the options with a single operand lets checkArguments apply its rules
        // unchanged, so the flags and the password file are the same for each file of the run.
        ParsedOptions one = options;
        one.operands = {file};
        auto arguments = checkArguments(one, problem);
        if (!arguments)
            return std::nullopt;
        arguments->nameReceived = true;
        for (const CheckArguments& earlier : each) {
            // Each new file is compared with the earlier ones in three ways: same archive, its
            // archive over an earlier received file, and an earlier archive over its received
            // file. With letter.p7m and letter.sig both archives would be letter.zip, and the
            // second check would replace the first one's result.
            if (sameFile(earlier.archive, arguments->archive) || sameFile(earlier.received, arguments->archive)
                || sameFile(earlier.archive, arguments->received)) {
                problem = fill(tr("\"%1\" and \"%2\" would both write \"%3\", or one would replace the other: check "
                                  "them one at a time with -o"),
                               {earlier.received, arguments->received, arguments->archive});
                return std::nullopt;
            }
        }
        each.push_back(std::move(*arguments));
    }
    return each;
}

}  // namespace

// Returns the exit status of the whole run. Usage errors are settled first, then the services,
// then the password source, so a mistake in the arguments is told before a password file is read.
int runCheckCommand(const std::vector<std::string>& arguments, platform::PlatformServices services,
                    std::ostream& out, std::ostream& err)
{
    std::string problem;
    const auto parsed = parseOptions(arguments, checkOptions, problem);
    if (!parsed)
        return usageError(err, problem, checkUsage);
    // Tested before the operands are looked at, so that --help works without a received file. The
    // options still have to parse.
    if (parsed->has("help")) {
        printHelp(out);
        return exitCode::success;
    }
    std::optional<std::vector<CheckArguments>> each;
    // No operand at all takes the single path too, where checkArguments reports it. From here on
    // the list holds at least one element, which the call of front() below relies on.
    if (parsed->operands.size() > 1)
        each = severalCheckArguments(*parsed, problem);
    else if (auto one = checkArguments(*parsed, problem))
        each = std::vector<CheckArguments>{std::move(*one)};
    if (!each)
        return usageError(err, problem, checkUsage);
    if (services.files == nullptr || services.stores == nullptr || services.messages == nullptr)
        return failure(err, tr("the file and crypto services are not available"));
    // One prompt for the run: a password given on the terminal is not asked again for the next file.
    auto prompt = passwordPrompt(each->front().passwordFile, problem);
    if (!prompt)
        return failure(err, problem, exitCode::inputOutput);
    // A single file returns directly, and its failure is not written as JSON here; only the loop
    // below prints failure objects itself.
    if (each->size() == 1)
        return check(each->front(), services, &*prompt, out, err);

    // Each file is checked in turn, with its own line (its own JSON object, a failure's naming the
    // file); the exit status is the first failure's.
    int status = exitCode::success;
    for (const CheckArguments& one : *each) {
        // Failures are recorded outside this function. Without this reset, firstFailureText()
        // would give the second failed file the text of the first.
        forgetFailures();
        const int fileStatus = check(one, services, &*prompt, out, err);
        if (fileStatus != exitCode::success && one.json)
            out << failureJson(fileStatus, firstFailureText(), one.received) << '\n';
        // Only the first failure is kept, and the loop goes on after it: files ending with 0, 4
        // and 6 give the run the status 4.
        if (status == exitCode::success)
            status = fileStatus;
    }
    // The loop has already printed an object for each file that failed, so the record is marked to
    // keep the same failures from being told as JSON once more.
    if (parsed->has("json"))
        markFailuresToldAsJson();
    return status;
}

}  // namespace korvelin::cli
