// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/CertificateExport.h"

#include "cli/CertificateNaming.h"
#include "cli/CommandLine.h"
#include "cli/CommandReport.h"
#include "cli/StandardStreams.h"
#include "cli/TerminalText.h"
#include "cli/Translation.h"
#include "core/certificates/CertificateList.h"
#include "core/certificates/StoreNames.h"
#include "core/stores/StoreLookup.h"
#include "platform/openssl/OpenSslPointers.h"

#include <openssl/bio.h>
#include <openssl/pem.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <ostream>

namespace korvelin::cli {

namespace {

// Writes one stored certificate out as PEM or DER, to standard output or to a file. The options
// are first turned into a certificate reference by nameCertificate; exportCertificate then opens
// the referenced store and looks the certificate up again through that reference. The encoded
// bytes are complete in memory before the target is touched, so a certificate that cannot be
// encoded leaves an existing file as it was. The long names in this table must stay the same as
// those in exportNaming and in the value and has calls, because they are matched as text.
constexpr std::array<OptionSpec, 9> options{{
    {"help", 'h'},
    {"store", 's', true},
    {"issuer", 0, true},
    {"serial", 0, true},
    {"sha1", 0, true},
    {"cert", 0, true},
    {"der", 0},
    {"output", 'o', true},
    {"quiet", 'q'},
}};

// The name field is left empty, so this command offers no naming by common name, and
// fileOutsideStores stays false, so the certificate of a --cert file must also be in a store. The
// text is marked with trLater because this constant exists before a language is chosen; it is
// translated when a message needs it.
constexpr NamingOptions exportNaming{"store", "issuer", "serial", "sha1", "cert", trLater("the certificate to export"),
                                     NamingOptions::Search::firstHolder};

// The certificate as PEM text, as `openssl x509` writes it; empty when it cannot be written.
std::vector<std::uint8_t> pemOf(const platform::CertificateContext& certificate)
{
    const platform::BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || certificate.x509() == nullptr || PEM_write_bio_X509(bio.get(), certificate.x509()) != 1)
        return {};
    const char* data = nullptr;
    // This points data at the BIO's own buffer without copying, so the bytes must be copied into
    // the vector while bio is still alive.
    const long length = BIO_get_mem_data(bio.get(), &data);
    if (length <= 0)
        return {};
    return std::vector<std::uint8_t>(data, data + length);
}

// Zero means that the failed call left errno unset, which can be told only because callers clear
// errno before the call.
std::string reasonOf(int error)
{
    return error != 0 ? std::string(std::strerror(error)) : std::string(tr("unknown error"));
}

}  // namespace

std::span<const OptionSpec> exportOptions()
{
    return options;
}

void printExportHelp(std::ostream& out)
{
    out << usageText(exportUsage) << "\n\n"
        << tr("Writes a certificate of your stores to standard output, or to FILE, as PEM (as `openssl x509`\n"
              "writes it) or, with --der, as DER. Its private key is never written. The certificate is named\n"
              "as `certs remove` names one; a certificate that several stores hold is the same certificate\n"
              "in each, and is taken from the first of them.\n\n"
              "  --sha1 HEX       the certificate with this SHA-1 thumbprint (colons and spaces allowed)\n"
              "  --issuer TEXT    with --serial HEX and --store S: the certificate whose issuer name\n"
              "                   contains TEXT and whose serial number is HEX\n"
              "  --cert FILE      the stored certificate equal to the one in FILE\n"
              "  --der            DER instead of PEM; not to a terminal\n"
              "  -o, --output FILE  write to FILE (\"-\": standard output), replacing a file of that name\n"
              "  -q, --quiet      print nothing on success\n\n");
}

int exportCertificate(const ParsedOptions& arguments, platform::PlatformServices services, std::ostream& out,
                      std::ostream& err)
{
    if (!arguments.operands.empty())
        return usageError(err, fill(tr("unexpected argument '%1'"), {arguments.operands.front()}), exportUsage);
    // Without --output the target becomes the name of the standard stream, so leaving the option
    // out and giving that name take the same path below.
    const std::string target = arguments.value("output").value_or(std::string(standardStreamName));
    const bool der = arguments.has("der");
    if (der) {
        // Only DER is checked, since it is binary and must not go to a terminal, while PEM is
        // plain text. The check comes before any store is opened.
        if (const auto streamProblem = standardStreamProblem("", target, std::nullopt))
            return usageError(err, *streamProblem, exportUsage);
    }
    platform::StoreApi& api = *services.stores;
    const Naming named = nameCertificate(arguments, exportNaming, api);
    if (!named.reference)
        return named.status == exitCode::usage ? usageError(err, named.problem, exportUsage)
                                               : failure(err, named.problem);
    const core::CertificateReference& reference = *named.reference;
    const std::string storeName(core::StoreNames[static_cast<std::size_t>(reference.store)].name);
    const platform::StoreHandle store = api.openSystemStore(storeName);
    if (!store)
        return failure(err, fill(tr("cannot open store %1"), {storeName}));
    // Naming gave only a reference, not an open certificate, so it is looked up here. The store
    // may have changed in between, and a reference by issuer and serial may match several
    // certificates.
    const core::CertificateLookup found = core::LookUpCertificate(api, *store, reference);
    // Ambiguity is tested before the missing certificate so that several matches are listed for
    // the user instead of being reported as no longer held.
    if (found.ambiguous()) {
        failure(err, fill(tr("store %1 holds more than one certificate with issuer %2 and serial number %3; nothing "
                             "was exported"),
                          {storeName, inQuotes(reference.issuerName), reference.serial}));
        listMatches(err, found.matches, tr("name one by --sha1"));
        return exitCode::failure;
    }
    if (!found.certificate)
        return failure(err, fill(tr("store %1 no longer holds %2"), {storeName, named.description}));

    // DER is the certificate's own encoding, taken as it is; PEM is built from it by OpenSSL.
    const std::vector<std::uint8_t> bytes = der ? found.certificate->encoded() : pemOf(*found.certificate);
    if (bytes.empty())
        return failure(err, fill(tr("cannot encode %1"), {named.description}));
    if (isStandardStream(target)) {
        // An unformatted write with an explicit length is used because DER may contain zero bytes.
        // This path returns without the "exported" line, which would otherwise be mixed into the
        // certificate on the same stream.
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return exitCode::success;
    }
    if (services.files == nullptr)
        return failure(err, tr("the file services are not available"));
    // Cleared so that a value left by an earlier call is not reported as the reason for this one.
    errno = 0;
    const platform::FileHandle file
        = services.files->createForReplacing(target, platform::FileSystem::Streams::writtenInPlace);
    if (!file)
        return failure(err, fill(tr("cannot create %1: %2"), {inQuotes(target), reasonOf(errno)}));
    errno = 0;
    // The commit runs only after a successful write, and a failure of either one gives the same
    // message.
    if (!services.files->write(*file, bytes) || !services.files->commit(*file))
        return failure(err, fill(tr("cannot write %1: %2"), {inQuotes(target), reasonOf(errno)}));
    if (!arguments.has("quiet")) {
        const core::CertificateRow row = core::CertificateRowOf(api, *found.certificate);
        out << terminalText(fill(tr("exported %1 (issuer %2, serial %3) from store %4 to %5"),
                                 {inQuotes(row[core::columnSubject]), inQuotes(row[core::columnIssuer]),
                                  row[core::columnSerial], storeName, inQuotes(target)}))
            << '\n';
    }
    return exitCode::success;
}

}  // namespace korvelin::cli
