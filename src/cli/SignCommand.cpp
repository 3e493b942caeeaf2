// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/SignCommand.h"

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
#include "core/certificates/StoreNames.h"
#include "core/files/OutputName.h"
#include "core/providers/ProviderDiscovery.h"
#include "core/sign/SignAndEncrypt.h"
#include "core/status/PasswordStatusText.h"
#include "core/stores/StoreLookup.h"
#include "core/trust/SignerTrust.h"
#include "core/trust/SigningTrust.h"

#include <algorithm>
#include <array>
#include <optional>
#include <ostream>
#include <string_view>
#include <tuple>
#include <vector>

namespace korvelin::cli {

namespace {

constexpr const char* signUsage
    = "usage: korvelin-cli sign [--provider NAME] SIGNER RECIPIENT... [--encrypt-to-self] [--password-file FILE] "
      "[--require-trusted] [--cipher gost89|kuznyechik|magma] [-q] INPUT... [-o OUTPUT]";

constexpr std::array<OptionSpec, 22> signOptions{{
    {"help", 'h'},
    {"provider", 0, true},
    {"signer-store", 0, true},
    {"signer-issuer", 0, true},
    {"signer-serial", 0, true},
    {"signer-sha1", 0, true},
    {"signer-thumbprint", 0, true, "signer-sha1"},
    {"signer-cert", 0, true},
    {"signer", 0, true},
    {"recipient-store", 0, true},
    {"recipient-issuer", 0, true},
    {"recipient-serial", 0, true},
    {"recipient-sha1", 0, true, {}, true},
    {"recipient-thumbprint", 0, true, "recipient-sha1", true},
    {"recipient-cert", 0, true, {}, true},
    {"recipient", 0, true, {}, true},
    {"encrypt-to-self", 0},
    {"password-file", 0, true},
    {"output", 'o', true},
    {"quiet", 'q'},
    {"require-trusted", 0},
    {"cipher", 0, true},
}};

// The content ciphers --cipher names.
struct ContentCipherName {
    std::string_view name;
    const char* oid;
};
constexpr std::array<ContentCipherName, 3> contentCiphers{{
    {"gost89", platform::gost28147Oid},
    {"kuznyechik", platform::kuznyechikCtrAcpkmOmacOid},
    {"magma", platform::magmaCtrAcpkmOmacOid},
}};

constexpr NamingOptions signerNaming{"signer-store",
                                     "signer-issuer",
                                     "signer-serial",
                                     "signer-sha1",
                                     "signer-cert",
                                     trLater("the signer's certificate"),
                                     NamingOptions::Search::preferWithKey,
                                     "signer"};
constexpr NamingOptions recipientNaming{"recipient-store",
                                        "recipient-issuer",
                                        "recipient-serial",
                                        "recipient-sha1",
                                        "recipient-cert",
                                        trLater("the recipient's certificate"),
                                        NamingOptions::Search::firstHolder,
                                        "recipient",
                                        true};

void printHelp(std::ostream& out)
{
    out << usageText(signUsage) << "\n\n"
        << tr("Signs INPUT with your certificate (GOST R 34.11-94 / 34.10-2001, or 34.11-2012 / 34.10-2012)\n"
              "and encrypts the signed message for each recipient's certificate (GOST 28147-89), writing one\n"
              "CMS message to INPUT with its extension replaced by .vq7, or to OUTPUT. Each INPUT of several is\n"
              "signed into its own message, with one line each; -o then is a usage error. An existing\n"
              "message is replaced only by a complete one. INPUT \"-\" (alone) is standard input, OUTPUT \"-\"\n"
              "standard output (the default when INPUT is \"-\").\n")
        << "\n"
        << tr("SIGNER names your certificate, one of four ways:\n")
        << tr("  --signer NAME              its subject's common name or e-mail address: each word of NAME is\n")
        << tr("                             a word of the common name, in any case (\"ivanov\" names \"Иван\n")
        << tr("                             Ivanov\", \"Ivan\" does not name \"Ivanova\"), or NAME is the e-mail\n")
        << tr("                             address or the part before its @\n")
        << tr("  --signer-cert FILE         its certificate file (PEM or DER): the certificate of your stores\n"
              "                             equal to it is used\n")
        << tr("  --signer-sha1 HEX          its SHA-1 thumbprint, as `certs list --long` shows it, or its first\n")
        << tr("                             8 or more digits (colons and spaces allowed; --signer-thumbprint is\n")
        << tr("                             the same)\n")
        << "  --signer-store S --signer-issuer TEXT --signer-serial HEX\n"
        << tr("                             its store (name or index, My or 0), text contained in its issuer\n"
              "                             name and its serial number, with or without a leading 00\n")
        << tr("  --signer-store S           with a name, file or thumbprint: look in this store only; without\n")
        << tr("                             it every store is searched, and a certificate whose private key you\n")
        << tr("                             hold is taken before one whose key you do not\n")
        << tr("RECIPIENT names the recipient's certificate the same ways: --recipient NAME,\n")
        << tr("  --recipient-cert FILE, --recipient-sha1 HEX (--recipient-thumbprint), or --recipient-store S\n")
        << tr("  --recipient-issuer TEXT --recipient-serial HEX (AddressBook or 7). A --recipient-cert FILE\n")
        << tr("  that none of your stores holds is used as it is (without --recipient-store), with a warning.\n")
        << tr("  --recipient, --recipient-cert and --recipient-sha1 may each be given more than once: the one\n"
              "  message is for every certificate named, each with its own key transport.\n")
        << tr("  --encrypt-to-self          the message is also for your own certificate, so that you can\n"
              "                             read what you sent (alone: for you only)\n")
        << "\n"
        << tr("  --provider NAME            a provider as `korvelin-cli providers` lists it, or the start of\n"
              "                             its name in any case; not needed when only one is installed\n")
        << tr("  --password-file FILE       the password of a protected private key, on its first line (\"-\":\n"
              "                             standard input); without it the password is asked on the terminal\n")
        << tr("  -o, --output OUTPUT        where the message of the one INPUT goes\n")
        << tr("  --require-trusted          sign nothing unless every certificate named is trusted\n")
        << tr("  --cipher CIPHER            the content's encryption: gost89 (GOST 28147-89, the default),\n"
              "                             kuznyechik or magma (GOST R 34.12-2015 in CTR-ACPKM with OMAC,\n"
              "                             for recipients whose keys are all GOST R 34.10-2012)\n")
        << tr("  -q, --quiet                print nothing on success and show no progress\n") << "\n"
        << tr("Stores:")
        << " 0 My, 1 Root, 2 Trust, 3 CA, 4 AuthRoot, 5 TrustedPublisher, 6 TrustedPeople, 7 AddressBook.\n"
        << tr("A NAME, thumbprint digits, or issuer text and serial that match more than one certificate sign\n")
        << tr("nothing: the failure lists the certificates they match, with their thumbprints.\n")
        << tr("The status text goes to standard output on success (to standard error when the message goes to\n"
              "standard output); failures go to standard error. On a terminal, a large INPUT shows its progress\n"
              "on standard error.\n")
        << tr("Before signing, the certificates are judged by your stores (see `korvelin-cli check --help`;\n"
              "a recipient's key need not sign). With --require-trusted one that is not trusted refuses the\n"
              "signing; without it the signing goes on, and once the message is written each such certificate\n"
              "is named on standard error with its verdict.\n")
        << tr("Exit status: 0 success, 1 the operation failed, 2 usage error, 3 --require-trusted refused a\n"
              "certificate, 6 a file could not be opened, read, created or written (with the system's reason).\n")
        << tr("With several INPUTs the status is 0 when each was signed, else that of the first that failed.\n");
}

// The status text of a failure (`status`, the core's `text` in the run's language), with what it is
// about where the text names neither a file nor a certificate: the input, and for a failure of the
// signing key the signer's certificate.
std::string failureText(std::string_view text, const std::string& status, const core::SignRequest& request,
                        const Naming& signer)
{
    for (const std::string* name : {&request.inputName, &request.outputName}) {
        if (status.find(inQuotes(*name)) != std::string::npos)
            return status;
    }
    if (text.starts_with(core::ambiguousCertificateText))
        return status;
    if (text.starts_with(core::encryptFailedText) || text.starts_with(core::cancelledText)
        || text == core::wrongPasswordText || status == noPasswordText()) {
        const std::string_view store(core::StoreNames.at(static_cast<std::size_t>(request.signer.store)).name);
        return fill(tr("signing %1 with %2 (store %3): %4"),
                    {fileText(request.inputName), signer.description, store, status});
    }
    return fill(tr("%1: %2"), {fileText(request.inputName), status});
}

// The stores' verdict on the certificate `reference` names, in words, when it is not trusted in
// `role`; nothing when it is trusted or is not found (signing reports that).
std::optional<std::string> trustProblem(const platform::PlatformServices& services,
                                        const core::CertificateReference& reference, TrustRole role)
{
    const auto verdict = core::JudgeReferencedCertificate(services, reference);
    if (!verdict || isTrusted(*verdict, role))
        return std::nullopt;
    return trustClause(*verdict, role);
}

// Where each input's message goes: -o for the one input, else the input's own name with .vq7
// (standard output for standard input). Nothing, with `problem` set, when the operands do not
// allow it.
std::optional<std::vector<std::string>> outputsOf(const ParsedOptions& options, std::string& problem)
{
    const auto& inputs = options.operands;
    if (inputs.empty()) {
        problem = tr("no input file given");
        return std::nullopt;
    }
    if (inputs.size() > 1) {
        if (options.has("output")) {
            problem = tr("-o names the output of one input only; several inputs are each signed into their own .vq7");
            return std::nullopt;
        }
        if (std::any_of(inputs.begin(), inputs.end(), [](const std::string& input) { return isStandardStream(input); })) {
            problem = tr("standard input (\"-\") cannot be signed with other inputs");
            return std::nullopt;
        }
    }
    if (const auto output = options.value("output"))
        return std::vector<std::string>{*output};
    std::vector<std::string> outputs;
    for (const std::string& input : inputs)
        outputs.push_back(isStandardStream(input) ? std::string(standardStreamName) : core::ProposeOutputName(input));
    // Two inputs whose messages would be one file, or a message that would replace an input.
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        for (std::size_t j = 0; j < inputs.size() && inputs.size() > 1; ++j) {
            if ((j != i && sameFile(outputs[i], outputs[j])) || sameFile(outputs[i], inputs[j])) {
                problem = fill(tr("\"%1\" and \"%2\" would both be signed into \"%3\", or one into the other: sign them "
                                  "one at a time with -o"),
                               {inputs[i], inputs[j], outputs[i]});
                return std::nullopt;
            }
        }
    }
    return outputs;
}

// One option set for each recipient the options name: each --recipient, --recipient-cert and
// --recipient-sha1 names one (in --recipient-store when given), and --recipient-issuer with
// --recipient-serial one more. Empty when none is named.
std::vector<ParsedOptions> recipientOptions(const ParsedOptions& options)
{
    std::vector<ParsedOptions> each;
    const auto withStore = [&options](ParsedOptions one) {
        if (const auto store = options.value("recipient-store"))
            one.values["recipient-store"] = *store;
        return one;
    };
    for (const std::string_view name : {"recipient-cert", "recipient-sha1", "recipient"}) {
        for (const std::string& value : options.allValues(name)) {
            ParsedOptions one;
            one.values[std::string(name)] = value;
            each.push_back(withStore(std::move(one)));
        }
    }
    if (options.has("recipient-issuer") || options.has("recipient-serial")) {
        ParsedOptions one;
        for (const std::string_view name : {"recipient-issuer", "recipient-serial"}) {
            if (const auto value = options.value(name))
                one.values[std::string(name)] = *value;
        }
        each.push_back(withStore(std::move(one)));
    }
    return each;
}

}  // namespace

int runSignCommand(const std::vector<std::string>& arguments, platform::PlatformServices services, std::ostream& out,
                   std::ostream& err)
{
    std::string problem;
    const auto parsed = parseOptions(arguments, signOptions, problem);
    if (!parsed)
        return usageError(err, problem, signUsage);
    if (parsed->has("help")) {
        printHelp(out);
        return exitCode::success;
    }
    const auto outputs = outputsOf(*parsed, problem);
    if (!outputs)
        return usageError(err, problem, signUsage);
    const std::vector<std::string>& inputs = parsed->operands;
    const std::string cipherName = parsed->value("cipher").value_or("gost89");
    const auto cipher = std::find_if(contentCiphers.begin(), contentCiphers.end(),
                                     [&cipherName](const ContentCipherName& known) { return known.name == cipherName; });
    if (cipher == contentCiphers.end())
        return usageError(err, fill(tr("unknown cipher \"%1\": gost89, kuznyechik or magma"), {cipherName}), signUsage);
    const auto passwordFile = parsed->value("password-file");
    if (const auto streamProblem = standardStreamProblem(inputs.front(), outputs->front(), passwordFile))
        return usageError(err, *streamProblem, signUsage);

    const auto provider = core::ChooseProvider(core::FillProviders(*services.providers), parsed->value("provider"),
                                               problem);
    if (!provider)
        return usageError(err, translatedProviderProblem(problem), signUsage);

    const Naming signer = nameCertificate(*parsed, signerNaming, *services.stores);
    if (!signer.reference)
        return reportRefusal(err, signer, signUsage);
    const bool toSelf = parsed->has("encrypt-to-self");
    std::vector<ParsedOptions> named = recipientOptions(*parsed);
    // Without any other, the options are told why no recipient is named.
    if (named.empty() && !toSelf)
        named.push_back(*parsed);
    std::vector<Naming> recipients;
    for (const ParsedOptions& options : named) {
        recipients.push_back(nameCertificate(options, recipientNaming, *services.stores));
        if (!recipients.back().reference)
            return reportRefusal(err, recipients.back(), signUsage);
    }

    // The certificates are judged before anything is asked or written; without --require-trusted
    // a certificate that is not trusted is named once the messages are written, so that a failure
    // stays one line.
    const bool requireTrusted = parsed->has("require-trusted");
    bool refused = false;
    std::vector<std::string> warnings;
    std::vector<std::tuple<const Naming*, TrustRole, std::string>> judged{
        {&signer, TrustRole::signer, tr("the signer's certificate is not trusted: %1")}};
    for (const Naming& recipient : recipients)
        judged.emplace_back(&recipient, TrustRole::other, tr("the recipient's certificate is not trusted: %1"));
    for (const auto& [naming, role, untrusted] : judged) {
        const auto verdict = trustProblem(services, *naming->reference, role);
        if (!verdict)
            continue;
        const std::string line = fill(untrusted, {*verdict});
        if (requireTrusted) {
            failure(err, fill(tr("%1; nothing signed (--require-trusted)"), {line}));
            refused = true;
        } else {
            warnings.push_back("korvelin-cli: " + fill(tr("warning: %1"), {terminalText(line)}) + "\n");
        }
    }
    if (refused)
        return exitCode::untrusted;
    for (const Naming& recipient : recipients) {
        if (recipient.outsideStores)
            warnings.push_back("korvelin-cli: "
                               + terminalText(fill(tr("warning: %1 is in none of your stores: the message is for the "
                                                      "certificate as the file gives it (certs import --store "
                                                      "AddressBook adds it)"),
                                                   {recipient.description}))
                               + "\n");
    }

    // One prompt for the run: a password given on the terminal is not asked again for the next input.
    auto prompt = passwordPrompt(passwordFile, problem);
    if (!prompt)
        return failure(err, problem, exitCode::inputOutput);
    const bool quiet = parsed->has("quiet");
    ProgressLine progress(err, !quiet && standardErrorIsTerminal());
    prompt->setBeforeAsking([&progress] { progress.clear(); });
    const InstalledPasswordPrompt installed(*services.stores, *prompt);
    StandardStreams files(*services.files);
    FileFailureReasons reasons(files);
    platform::PlatformServices withStreams = services;
    withStreams.files = &reasons;

    core::SignRequest request;
    request.providerName = provider->name;
    request.providerType = [type = provider->type] { return type; };
    request.signer = *signer.reference;
    request.contentEncryptionAlgorithm = cipher->oid;
    request.recipient = recipients.empty() ? *signer.reference : *recipients.front().reference;
    for (std::size_t i = 1; i < recipients.size(); ++i)
        request.moreRecipients.push_back(*recipients[i].reference);
    // The sender's own certificate is one more recipient; the message lists a certificate once.
    if (toSelf && !recipients.empty())
        request.moreRecipients.push_back(*signer.reference);
    request.showMatches = [&err](const std::vector<core::MatchedCertificate>& matches) {
        listMatches(err, matches, tr("name one by --signer-sha1 or --recipient-sha1"));
    };

    // Each input is signed into its own message, one line each; the exit status is the first
    // failure's.
    const bool several = inputs.size() > 1;
    int status = exitCode::success;
    bool anySigned = false;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        request.inputName = inputs[i];
        request.outputName = (*outputs)[i];
        bool succeeded = false;
        int inputStatus = exitCode::failure;
        std::ostream& statusOut = isStandardStream(request.outputName) ? err : out;
        core::SignAndEncrypt(request, withStreams, [&](std::string_view text, platform::ErrorCode code) {
            progress.clear();
            succeeded = text == core::signedText && code == platform::error::success;
            const std::string line = text == core::cancelledText && prompt->noPasswordGiven()
                                         ? noPasswordText()
                                         : statusLine(reasons.withReason(text), code);
            if (!succeeded)
                inputStatus = failure(err, failureText(text, line, request, signer), exitCodeOfStatus(text, code));
            else if (!quiet && several)
                statusOut << terminalText(fill(tr("%1 into %2: %3"), {fileText(request.inputName),
                                                                      fileText(request.outputName, true), line}))
                          << '\n';
            else if (!quiet)
                statusOut << terminalText(line) << '\n';
        }, progress.control());
        anySigned = anySigned || succeeded;
        if (!succeeded && status == exitCode::success)
            status = inputStatus;
    }
    if (anySigned) {
        for (const std::string& warning : warnings)
            err << warning;
    }
    return status;
}

}  // namespace korvelin::cli
