// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/InfoCommand.h"

#include "cli/CertificateFacts.h"
#include "cli/CliPasswordPrompt.h"
#include "cli/CommandLine.h"
#include "cli/CommandReport.h"
#include "cli/JsonText.h"
#include "cli/OptionParser.h"
#include "cli/ProgressLine.h"
#include "cli/StandardStreams.h"
#include "cli/StatusTranslation.h"
#include "cli/TerminalText.h"
#include "cli/Translation.h"
#include "core/certificates/CertificateList.h"
#include "core/check/CheckSignature.h"
#include "core/check/SignerLookup.h"
#include "core/jobs/FileSource.h"
#include "core/stores/StoreLookup.h"
#include "platform/certificates/CertificateNames.h"
#include "platform/certificates/SystemTime.h"
#include "platform/cms/EnvelopeOutline.h"

#include <openssl/err.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <ostream>
#include <string_view>

namespace korvelin::cli {

namespace {

using platform::cms::RecipientKind;

constexpr std::array<OptionSpec, 3> infoOptions{{
    {"help", 'h'},
    {"password-file", 0, true},
    {"json", 0},
}};

const char* infoUsage()
{
    return "usage: korvelin-cli info RECEIVED [--password-file FILE] [--json]";
}

void printHelp(std::ostream& out)
{
    out << usageText(infoUsage()) << "\n\n"
        << tr("Tells what the received file RECEIVED says of itself, writing nothing: each recipient it is\n"
              "encrypted for, by issuer and serial number or by key identifier, and whether your stores hold\n"
              "a certificate with its private key; the content cipher and the size of the encrypted content.\n"
              "When you hold a key for it, the file is decrypted as it is read, its content thrown away, and\n"
              "the signers are listed too (name, issuer, serial number, digest algorithm, the signing time\n"
              "they state, whether their certificate is in your stores and, when it is, whether the\n"
              "signature verifies with it), then the certificates the file carries. Whether to trust a\n"
              "signer is the check's verdict (korvelin-cli check). RECEIVED \"-\" is standard input.\n\n")
        << tr("  --password-file FILE  the password of a protected private key is the first line of FILE (\"-\":\n"
              "                        standard input); without it, it is asked on the terminal\n")
        << tr("  --json                print the facts as one JSON object (see the manual)\n\n")
        << tr("A file for others is no failure: its recipients are listed with a line saying that you hold no\n"
              "key for it. Exit status: 0 success, 1 the file is damaged or could not be decrypted, 2 usage\n"
              "error, 6 the file could not be opened or read.\n");
}

struct InfoArguments {
    std::string received;
    std::optional<std::string> passwordFile;
    bool json = false;
};

std::optional<InfoArguments> infoArguments(const ParsedOptions& options, std::string& problem)
{
    if (options.operands.size() != 1 || options.operands.front().empty()) {
        problem = options.operands.size() > 1 ? fill(tr("unexpected argument '%1'"), {options.operands[1]})
                                              : std::string(tr("no received file given"));
        return std::nullopt;
    }
    InfoArguments arguments{options.operands.front(), options.value("password-file"), options.has("json")};
    if (const auto streams = standardStreamProblem(arguments.received, "", arguments.passwordFile)) {
        problem = *streams;
        return std::nullopt;
    }
    return arguments;
}

struct KnownName {
    std::string_view objectIdentifier;
    std::string_view name;
};

// The content ciphers, their parameter sets and the digests a message may name.
constexpr std::array<KnownName, 15> knownNames{{
    {"1.2.643.2.2.21", "GOST 28147-89"},
    {"1.2.643.7.1.1.5.1.1", "Magma CTR-ACPKM"},
    {"1.2.643.7.1.1.5.1.2", "Magma CTR-ACPKM-OMAC"},
    {"1.2.643.7.1.1.5.2.1", "Kuznyechik CTR-ACPKM"},
    {"1.2.643.7.1.1.5.2.2", "Kuznyechik CTR-ACPKM-OMAC"},
    {"1.2.643.2.2.31.0", "test"},
    {"1.2.643.2.2.31.1", "CryptoPro A"},
    {"1.2.643.2.2.31.2", "CryptoPro B"},
    {"1.2.643.2.2.31.3", "CryptoPro C"},
    {"1.2.643.2.2.31.4", "CryptoPro D"},
    {"1.2.643.7.1.2.5.1.1", "TC26 Z"},
    {"1.2.643.2.2.9", "GOST R 34.11-94"},
    {"1.2.643.7.1.1.2.2", "GOST R 34.11-2012 (256 bit)"},
    {"1.2.643.7.1.1.2.3", "GOST R 34.11-2012 (512 bit)"},
    {"1.3.14.3.2.26", "SHA-1"},
}};

std::optional<std::string> knownName(std::string_view objectIdentifier)
{
    for (const KnownName& known : knownNames) {
        if (known.objectIdentifier == objectIdentifier)
            return std::string(known.name);
    }
    return std::nullopt;
}

// "GOST 28147-89 (1.2.643.2.2.21)", or the identifier alone when it has no name here.
std::string algorithmText(const std::string& objectIdentifier)
{
    const auto name = knownName(objectIdentifier);
    return name ? *name + " (" + objectIdentifier + ")" : objectIdentifier;
}

// "issuer "Тестовый УЦ", serial 21" or "key identifier 0A1B".
std::string namedText(const core::SignerName& name)
{
    if (!name.keyId.empty())
        return fill(tr("key identifier %1"), {name.keyId});
    return fill(tr("issuer %1, serial %2"), {inQuotes(core::DisplayName(name.issuer)), name.serial});
}

std::optional<std::string> orNull(const std::string& text)
{
    return text.empty() ? std::nullopt : std::optional<std::string>(text);
}

void addNamed(JsonObject& object, const core::SignerName& name)
{
    object.add("issuer", orNull(name.issuer.empty() ? std::string() : core::DisplayName(name.issuer)))
        .add("issuerName", orNull(name.issuer))
        .add("serial", orNull(name.serial))
        .add("keyId", orNull(name.keyId));
}

struct RecipientFacts {
    RecipientKind kind = RecipientKind::other;
    core::SignerName name;
    std::string yourCertificate;  // the display name of a certificate of the stores with its key
};

// A certificate the message carries, as it names it.
struct CarriedCertificate {
    std::string subjectName;
    std::string issuerName;
    std::string serial;
    platform::X509Ptr certificate;
};

struct SignerFacts {
    std::uint32_t position = 0;
    core::SignerName name;
    std::string digestAlgorithm;
    std::optional<std::string> signingTime;
    core::SignerOutcome outcome = core::SignerOutcome::notFound;
    std::optional<CertificateFacts> certificate;      // from the stores: verified, notVerified
    std::vector<core::MatchedCertificate> matches;    // ambiguous
    std::string carriedSubject;                       // from a certificate the message carries
};

struct MessageFacts {
    platform::cms::EnvelopeOutline outline;
    std::vector<RecipientFacts> recipients;
    bool decrypted = false;
    std::vector<SignerFacts> signers;
    std::vector<CarriedCertificate> carried;
};

std::string_view kindKey(RecipientKind kind)
{
    switch (kind) {
    case RecipientKind::keyTransport:
        return "keyTransport";
    case RecipientKind::keyAgreement:
        return "keyAgreement";
    case RecipientKind::other:
        break;
    }
    return "other";
}

const char* kindWords(RecipientKind kind)
{
    switch (kind) {
    case RecipientKind::keyTransport:
        return tr("key transport");
    case RecipientKind::keyAgreement:
        return tr("key agreement");
    case RecipientKind::other:
        break;
    }
    return tr("an entry that names no certificate");
}

std::string outcomeWords(core::SignerOutcome outcome)
{
    switch (outcome) {
    case core::SignerOutcome::verified:
        return tr("its certificate is in your stores and the signature verifies with it");
    case core::SignerOutcome::notVerified:
        return tr("its certificate is in your stores and the signature does not verify with it");
    case core::SignerOutcome::notFound:
        break;
    case core::SignerOutcome::ambiguous:
        return tr("more than one certificate of your stores matches it");
    }
    return tr("its certificate is not in your stores");
}

// The recipients as the outline names them, each with the certificate of the stores that carries
// the user's key for it, if any.
std::vector<RecipientFacts> recipientFacts(const platform::PlatformServices& services,
                                           platform::CertificateStore& collection,
                                           const platform::cms::EnvelopeOutline& outline)
{
    std::vector<RecipientFacts> recipients;
    for (const platform::cms::RecipientEntry& entry : outline.recipients) {
        RecipientFacts facts;
        facts.kind = entry.kind;
        platform::SignerInfo named;
        named.issuer = entry.names.issuer;
        named.serialNumber.assign(entry.names.serial.rbegin(), entry.names.serial.rend());
        named.keyId = entry.names.keyId;
        if (!named.issuer.empty() || !named.keyId.empty()) {
            facts.name = core::CertificateNameOf(named.issuer, named.serialNumber, named.keyId);
            for (const platform::CertificateHandle& certificate :
                 services.messages->findSubjectCertificates(collection, named)) {
                if (services.stores->hasPrivateKey(*certificate)) {
                    facts.yourCertificate = core::DisplayName(core::MatchOf(*services.stores, *certificate).subject);
                    break;
                }
            }
        }
        recipients.push_back(std::move(facts));
    }
    return recipients;
}

std::vector<CarriedCertificate> carriedCertificates(const platform::PlatformServices& services,
                                                    platform::Message& message)
{
    std::vector<CarriedCertificate> carried;
    for (const platform::Bytes& der : services.messages->messageCertificates(message).value_or(
             std::vector<platform::Bytes>())) {
        const unsigned char* cursor = der.data();
        platform::X509Ptr certificate{d2i_X509(nullptr, &cursor, static_cast<long>(der.size()))};
        if (!certificate)
            continue;
        X509* x509 = certificate.get();
        carried.push_back({platform::nameText(X509_get_subject_name(x509), platform::NameForm::x500),
                           platform::nameText(X509_get_issuer_name(x509), platform::NameForm::x500),
                           core::SerialText(platform::serialNumberOf(x509)), std::move(certificate)});
    }
    ERR_clear_error();
    return carried;
}

// The subject of the certificate the message carries for `signer`; empty when it carries none.
std::string carriedSubjectOf(const std::vector<CarriedCertificate>& carried, const platform::SignerInfo& signer)
{
    for (const CarriedCertificate& candidate : carried) {
        if (core::SignerNamesCertificate(signer, candidate.certificate.get()))
            return candidate.subjectName;
    }
    return {};
}

std::vector<SignerFacts> signerFacts(const platform::PlatformServices& services, platform::CertificateStore& collection,
                                     platform::Message& message, const std::vector<CarriedCertificate>& carried)
{
    const platform::SystemTime now = platform::currentSystemTime();
    std::vector<SignerFacts> signers;
    const std::uint32_t count = services.messages->signerCount(message).value_or(0);
    for (std::uint32_t index = 0; index < count; ++index) {
        SignerFacts facts;
        facts.position = index + 1;
        const std::optional<platform::SignerInfo> signer = services.messages->signerInfo(message, index);
        if (!signer) {
            signers.push_back(std::move(facts));
            continue;
        }
        facts.digestAlgorithm = signer->digestAlgorithm;
        facts.signingTime = isoTime(signer->signingTime);
        facts.carriedSubject = carriedSubjectOf(carried, *signer);
        core::SignerLookup found = core::LookUpSigner(services, collection, message, *signer);
        facts.name = std::move(found.name);
        if (found.ambiguous()) {
            facts.outcome = core::SignerOutcome::ambiguous;
            facts.matches = std::move(found.matches);
        } else if (found.certificate) {
            // The digests were taken as the content streamed by: verifying costs one signature.
            const platform::CertificateContext* certificate = found.certificate.get();
            const platform::VerifyParameters verify{[certificate](const platform::SignerInfo&) { return certificate; }};
            facts.outcome = services.messages->verifyMessageSignature(verify, index, message)
                                ? core::SignerOutcome::verified
                                : core::SignerOutcome::notVerified;
            facts.certificate = certificateFacts(*services.stores, *certificate, now);
        }
        signers.push_back(std::move(facts));
    }
    ERR_clear_error();
    return signers;
}

std::string cipherText(const platform::cms::EnvelopeOutline& outline)
{
    std::string text = fill(tr("encrypted with %1"), {algorithmText(outline.contentCipher)});
    if (!outline.parameterSet.empty())
        text += ", " + fill(tr("parameter set %1"), {algorithmText(outline.parameterSet)});
    if (outline.contentRead)
        text += ", " + fill(tr("%1 bytes of encrypted content"), {std::to_string(outline.encryptedSize)});
    return text;
}

std::string recipientLine(const RecipientFacts& recipient, std::size_t position)
{
    std::string line = fill(tr("recipient %1 (%2)"), {std::to_string(position), kindWords(recipient.kind)});
    if (recipient.kind == RecipientKind::other)
        return line;
    line += ": " + namedText(recipient.name);
    if (!recipient.yourCertificate.empty())
        line += "; " + fill(tr("your key: %1"), {inQuotes(recipient.yourCertificate)});
    return line;
}

std::string signerLineOf(const SignerFacts& signer)
{
    std::string line = fill(tr("signer %1"), {std::to_string(signer.position)});
    if (signer.certificate)
        line += " " + inQuotes(signer.certificate->details.subjectName);
    else if (!signer.carriedSubject.empty())
        line += " " + inQuotes(core::DisplayName(signer.carriedSubject));
    if (!signer.name.issuer.empty() || !signer.name.keyId.empty())
        line += ", " + namedText(signer.name);
    if (!signer.digestAlgorithm.empty())
        line += ", " + fill(tr("digest %1"), {algorithmText(signer.digestAlgorithm)});
    if (signer.signingTime)
        line += ", " + fill(tr("signed at %1 (the signer's word)"), {*signer.signingTime});
    return line + "; " + outcomeWords(signer.outcome);
}

void printText(const InfoArguments& arguments, const MessageFacts& facts, std::ostream& out)
{
    out << terminalText(fileText(arguments.received) + ": " + cipherText(facts.outline)) << '\n';
    for (std::size_t i = 0; i < facts.recipients.size(); ++i)
        out << terminalText(recipientLine(facts.recipients[i], i + 1)) << '\n';
    if (!facts.decrypted) {
        out << tr("you hold no key for any of its recipients: its signers and certificates stay unread") << '\n';
        return;
    }
    for (const SignerFacts& signer : facts.signers)
        out << terminalText(signerLineOf(signer)) << '\n';
    for (std::size_t i = 0; i < facts.carried.size(); ++i) {
        const CarriedCertificate& carried = facts.carried[i];
        out << terminalText(fill(tr("certificate %1: %2, issuer %3, serial %4"),
                                 {std::to_string(i + 1), inQuotes(core::DisplayName(carried.subjectName)),
                                  inQuotes(core::DisplayName(carried.issuerName)), carried.serial}))
            << '\n';
    }
}

std::string signerJson(const SignerFacts& signer)
{
    JsonObject object;
    object.add("position", static_cast<int>(signer.position));
    addNamed(object, signer.name);
    const std::string subjectName
        = signer.certificate ? signer.certificate->details.subjectX500 : signer.carriedSubject;
    object.add("subject", orNull(subjectName.empty() ? std::string() : core::DisplayName(subjectName)))
        .add("digestAlgorithm", orNull(signer.digestAlgorithm))
        .add("digestAlgorithmName", knownName(signer.digestAlgorithm))
        .add("signingTime", signer.signingTime)
        .add("inStores", signer.outcome != core::SignerOutcome::notFound)
        .add("outcome", signerOutcomeKey(signer.outcome))
        .addJson("certificate", signer.certificate ? certificateJson(*signer.certificate).text() : "null");
    if (signer.outcome == core::SignerOutcome::ambiguous) {
        std::string matches;
        for (const core::MatchedCertificate& match : signer.matches) {
            JsonObject matched;
            matched.add("subjectName", match.subject)
                .add("issuerName", match.issuer)
                .add("serial", match.serial)
                .add("sha1", match.thumbprint);
            matches += (matches.empty() ? "" : ",") + matched.text();
        }
        object.addJson("matches", "[" + matches + "]");
    }
    return object.text();
}

void printJson(const InfoArguments& arguments, const MessageFacts& facts, std::ostream& out)
{
    const platform::cms::EnvelopeOutline& outline = facts.outline;
    JsonObject summary;
    summary.addFileName("received", arguments.received)
        .add("contentCipher", orNull(outline.contentCipher))
        .add("contentCipherName", knownName(outline.contentCipher))
        .add("parameterSet", orNull(outline.parameterSet))
        .add("parameterSetName", knownName(outline.parameterSet))
        .addJson("encryptedSize", outline.contentRead ? std::to_string(outline.encryptedSize) : "null");
    std::string recipients;
    for (std::size_t i = 0; i < facts.recipients.size(); ++i) {
        const RecipientFacts& recipient = facts.recipients[i];
        JsonObject object;
        object.add("position", static_cast<int>(i + 1)).add("kind", kindKey(recipient.kind));
        addNamed(object, recipient.name);
        object.add("yourKey", !recipient.yourCertificate.empty()).add("yourCertificate", orNull(recipient.yourCertificate));
        recipients += (recipients.empty() ? "" : ",") + object.text();
    }
    summary.addJson("recipients", "[" + recipients + "]").add("decrypted", facts.decrypted);
    if (!facts.decrypted) {
        out << summary.addJson("signers", "null").addJson("certificates", "null").text() << '\n';
        return;
    }
    std::string signers;
    for (const SignerFacts& signer : facts.signers)
        signers += (signers.empty() ? "" : ",") + signerJson(signer);
    std::string carried;
    for (const CarriedCertificate& certificate : facts.carried) {
        JsonObject object;
        object.add("subject", core::DisplayName(certificate.subjectName))
            .add("subjectName", certificate.subjectName)
            .add("issuer", core::DisplayName(certificate.issuerName))
            .add("issuerName", certificate.issuerName)
            .add("serial", certificate.serial);
        carried += (carried.empty() ? "" : ",") + object.text();
    }
    out << summary.addJson("signers", "[" + signers + "]").addJson("certificates", "[" + carried + "]").text()
        << '\n';
}

// What the command holds while it reads, released in this order: the signed message, the
// decrypted stream, the file, then the stores' collection and the stores.
struct InfoResources {
    core::StoreSlots stores;
    platform::StoreHandle collection;
    platform::FileHandle file;
    std::unique_ptr<platform::DecryptStream> decrypted;
    platform::MessageHandle message;

    InfoResources() = default;
    ~InfoResources()
    {
        message.reset();
        decrypted.reset();
        file.reset();
        collection.reset();
        core::CloseStores(stores);
    }
    InfoResources(const InfoResources&) = delete;
    InfoResources& operator=(const InfoResources&) = delete;
};

std::string systemReason(int error)
{
    return error != 0 ? std::string(std::strerror(error)) : std::string(tr("unknown error"));
}

int info(const InfoArguments& arguments, platform::PlatformServices services, std::ostream& out, std::ostream& err)
{
    std::string problem;
    auto prompt = passwordPrompt(arguments.passwordFile, problem);
    if (!prompt)
        return failure(err, problem);
    ProgressLine progress(err, standardErrorIsTerminal());
    prompt->setBeforeAsking([&progress] { progress.clear(); });
    const InstalledPasswordPrompt installed(*services.stores, *prompt);
    StandardStreams files(*services.files);

    // A failure of the file itself, with the system's reason.
    const auto fileFailure = [&](const char* pattern, int error) {
        progress.clear();
        failure(err, fill(pattern, {fileText(arguments.received), systemReason(error)}));
        return exitCode::inputOutput;
    };
    InfoResources held;
    errno = 0;
    held.file = files.openForReading(arguments.received);
    if (!held.file)
        return fileFailure(tr("cannot open %1: %2"), errno);
    errno = 0;
    const std::optional<std::uint64_t> size = files.fileSize(*held.file);
    if (!size)
        return fileFailure(tr("cannot read %1: %2"), errno);

    std::string status;
    held.collection = core::OpenAllStores(*services.stores, held.stores, [&status](std::string_view text, platform::ErrorCode code) {
        status = statusLine(text, code);
    });
    if (!held.collection)
        return failure(err, status.empty() ? std::string(core::storesFailedText) : status);

    const core::JobControl control = progress.control();
    core::FileSource source(files, *held.file, *size, control);
    MessageFacts facts;
    platform::DecryptParameters parameters{{held.collection.get()}, &facts.outline};
    errno = 0;
    held.decrypted = services.messages->decryptMessage(parameters, source);
    const platform::ErrorCode decryptError = platform::lastError();
    const int readError = errno;
    const auto damaged = [&](std::string_view text, platform::ErrorCode code) {
        progress.clear();
        failure(err, fill(tr("%1: %2"), {fileText(arguments.received), statusLine(text, code)}));
        return exitCode::failure;
    };
    if (source.failed())
        return fileFailure(tr("cannot read %1: %2"), readError);
    facts.recipients = recipientFacts(services, *held.collection, facts.outline);
    if (!held.decrypted) {
        const bool holdsKey = std::any_of(facts.recipients.begin(), facts.recipients.end(),
                                          [](const RecipientFacts& recipient) { return !recipient.yourCertificate.empty(); });
        if (decryptError == platform::error::cancelled && prompt->noPasswordGiven()) {
            progress.clear();
            failure(err, fill(tr("%1: %2"), {fileText(arguments.received), noPasswordText()}));
            return exitCode::failure;
        }
        if (decryptError == platform::error::cancelled)
            return damaged(core::cancelledText, platform::error::success);
        if (decryptError == platform::error::wrongPassword)
            return damaged(core::wrongPasswordText, platform::error::success);
        // A message for others is described as far as it can be without a key.
        if (decryptError != platform::error::noDecryptCertificate || holdsKey)
            return damaged(core::decryptFailedText, decryptError);
        progress.clear();
        (arguments.json ? printJson : printText)(arguments, facts, out);
        return exitCode::success;
    }

    // The content is read to its end for the signers that follow it, and thrown away.
    const platform::cms::ContentSink discard = [](std::span<const std::uint8_t>) { return true; };
    held.message = services.messages->queryMessage(*held.decrypted, discard);
    const platform::ErrorCode queryError = platform::lastError();
    errno = 0;
    if (!held.decrypted->drain()) {
        const platform::ErrorCode drainError = platform::lastError();
        if (source.failed())
            return fileFailure(tr("cannot read %1: %2"), errno);
        return damaged(core::decryptFailedText, drainError);
    }
    held.decrypted.reset();
    held.file.reset();
    progress.clear();
    if (!held.message)
        return damaged(core::signerNotFoundText, queryError);
    facts.decrypted = true;
    facts.carried = carriedCertificates(services, *held.message);
    facts.signers = signerFacts(services, *held.collection, *held.message, facts.carried);
    (arguments.json ? printJson : printText)(arguments, facts, out);
    return exitCode::success;
}

}  // namespace

int runInfoCommand(const std::vector<std::string>& arguments, platform::PlatformServices services, std::ostream& out,
                   std::ostream& err)
{
    std::string problem;
    const auto parsed = parseOptions(arguments, infoOptions, problem);
    if (!parsed)
        return usageError(err, problem, infoUsage());
    if (parsed->has("help")) {
        printHelp(out);
        return exitCode::success;
    }
    const auto infoArgs = infoArguments(*parsed, problem);
    if (!infoArgs)
        return usageError(err, problem, infoUsage());
    if (services.files == nullptr || services.stores == nullptr || services.messages == nullptr)
        return failure(err, tr("the file and crypto services are not available"));
    return info(*infoArgs, services, out, err);
}

}  // namespace korvelin::cli
