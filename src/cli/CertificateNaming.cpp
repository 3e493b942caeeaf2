// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/CertificateNaming.h"

#include "cli/CommandLine.h"
#include "cli/CommandReport.h"
#include "cli/TerminalText.h"
#include "cli/Translation.h"
#include "core/certificates/CertificateList.h"
#include "core/certificates/StoreNames.h"
#include "core/stores/StoreLookup.h"
#include "platform/certificates/CertificateFile.h"

#include <ostream>
#include <vector>

namespace korvelin::cli {

namespace {

std::string storeName(int index)
{
    return std::string(core::StoreNames.at(static_cast<std::size_t>(index)).name);
}

Naming refused(int status, std::string problem)
{
    Naming naming;
    naming.status = status;
    naming.problem = std::move(problem);
    return naming;
}

Naming usage(std::string problem)
{
    return refused(exitCode::usage, std::move(problem));
}

Naming failed(std::string problem)
{
    return refused(exitCode::failure, std::move(problem));
}

Naming named(core::CertificateReference reference, std::string description)
{
    Naming naming;
    naming.reference = std::move(reference);
    naming.description = std::move(description);
    return naming;
}

// The certificate of the store at `index` with this thumbprint, if the store holds it.
platform::CertificateHandle heldBy(platform::StoreApi& api, int index, const std::string& thumbprint)
{
    platform::StoreHandle store = api.openSystemStore(storeName(index));
    if (!store)
        return {};
    return core::LookUpCertificate(api, *store, {index, "", "", "", thumbprint}).certificate;
}

// The certificate read from the file an option names: its thumbprint, or why not.
Naming fromFile(const std::string& file)
{
    platform::CertificateFile read = platform::readCertificateFile(file);
    switch (read.status) {
    case platform::CertificateFileStatus::read:
        break;
    case platform::CertificateFileStatus::unreadable:
        return failed("cannot read " + inQuotes(file) + ": " + read.problem);
    case platform::CertificateFileStatus::notACertificate:
        return failed(inQuotes(file) + " is not a certificate (PEM or DER expected)");
    case platform::CertificateFileStatus::severalCertificates:
        return failed(inQuotes(file) + " holds more than one certificate; name one by its file or --sha1 thumbprint");
    }
    const std::string thumbprint = core::ThumbprintOf(*read.certificate);
    if (thumbprint.empty())
        return failed("cannot compute the thumbprint of " + inQuotes(file));
    return named({0, "", "", "", thumbprint}, fill(tr("the certificate of \"%1\""), {file}));
}

// A certificate named by thumbprint: in the store given, or in the stores that hold it.
Naming byThumbprint(platform::StoreApi& api, const std::optional<int>& store, Naming naming,
                    const NamingOptions& names)
{
    core::CertificateReference& reference = *naming.reference;
    const std::string inWhose = " (" + std::string(names.whose) + ")";
    if (store) {
        if (!heldBy(api, *store, reference.thumbprint))
            return failed("store " + storeName(*store) + " does not hold " + naming.description + inWhose);
        reference.store = *store;
        return naming;
    }
    std::vector<int> holders;
    std::optional<int> withKey;
    for (const core::StoreTableEntry& entry : core::StoreNames) {
        const platform::CertificateHandle certificate = heldBy(api, entry.index, reference.thumbprint);
        if (!certificate)
            continue;
        holders.push_back(entry.index);
        if (!withKey && names.search == NamingOptions::Search::preferWithKey && api.hasPrivateKey(*certificate))
            withKey = entry.index;
    }
    if (holders.empty())
        return failed("no store holds " + naming.description + inWhose);
    if (holders.size() > 1 && names.search == NamingOptions::Search::onlyHolder) {
        std::string list;
        for (const int index : holders)
            list += (list.empty() ? "" : ", ") + storeName(index);
        return failed("stores " + list + " each hold " + naming.description + "; name one by "
                      + optionText(names.store));
    }
    reference.store = withKey.value_or(holders.front());
    return naming;
}

Naming byIssuerAndSerial(const ParsedOptions& options, const NamingOptions& names, platform::StoreApi& api,
                         const std::optional<int>& store)
{
    for (const std::string_view required : {names.issuer, names.serial}) {
        if (!options.has(required))
            return usage(optionText(names.issuer) + " and " + optionText(names.serial) + " name "
                         + std::string(names.whose) + " together");
    }
    if (!store)
        return usage(optionText(names.store) + " is required with " + optionText(names.issuer));
    const auto serial = serialNumberText(*options.value(names.serial));
    if (!serial)
        return usage(optionText(names.serial) + " takes a serial number in hexadecimal digits");
    const std::string issuer = *options.value(names.issuer);
    const std::string description
        = fill(tr("a certificate with issuer \"%1\" and serial number %2"), {issuer, *serial});
    const core::CertificateReference reference{*store, "", issuer, *serial, ""};

    platform::StoreHandle opened = api.openSystemStore(storeName(*store));
    if (!opened)
        return failed("cannot open store " + storeName(*store));
    const core::CertificateLookup found = core::LookUpCertificate(api, *opened, reference);
    if (!found.certificate && !found.ambiguous())
        return failed("store " + storeName(*store) + " holds no certificate with issuer " + inQuotes(issuer)
                      + " and serial number " + *serial + " (" + std::string(names.whose) + ")");
    return named(reference, description);
}

}  // namespace

void listMatches(std::ostream& err, const std::vector<core::MatchedCertificate>& matches, std::string_view hint)
{
    for (const core::MatchedCertificate& match : matches)
        err << "  matches " << terminalText(inQuotes(match.subject)) << ", issued by "
            << terminalText(inQuotes(match.issuer)) << ", serial " << match.serial << ", thumbprint "
            << match.thumbprint << "\n";
    err << "  (" << hint << ")\n";
}

std::optional<std::string> hexDigits(std::string_view text)
{
    std::string digits;
    for (const char c : text) {
        if (c == ':' || c == ' ')
            continue;
        if (c >= '0' && c <= '9')
            digits += c;
        else if (c >= 'A' && c <= 'F')
            digits += c;
        else if (c >= 'a' && c <= 'f')
            digits += static_cast<char>(c - 'a' + 'A');
        else
            return std::nullopt;
    }
    if (digits.empty())
        return std::nullopt;
    return digits;
}

std::optional<std::string> serialNumberText(std::string_view text)
{
    std::optional<std::string> digits = hexDigits(text);
    if (!digits)
        return std::nullopt;
    if (digits->size() % 2 != 0)
        digits->insert(0, "0");
    if ((*digits)[0] >= '8')
        digits->insert(0, "00");
    return digits;
}

std::optional<std::string> thumbprintText(std::string_view text)
{
    std::optional<std::string> digits = hexDigits(text);
    if (!digits || digits->size() != 40)
        return std::nullopt;
    return digits;
}

Naming nameCertificate(const ParsedOptions& options, const NamingOptions& names, platform::StoreApi& api)
{
    const bool byName = options.has(names.issuer) || options.has(names.serial);
    const bool bySha1 = options.has(names.sha1);
    const bool byFile = options.has(names.file);
    if (static_cast<int>(byName) + static_cast<int>(bySha1) + static_cast<int>(byFile) != 1) {
        const std::string ways = optionText(names.issuer) + " with " + optionText(names.serial) + ", "
                                 + optionText(names.sha1) + " or " + optionText(names.file);
        if (!byName && !bySha1 && !byFile)
            return usage(std::string(names.whose) + " is not named (" + ways + ")");
        return usage(std::string(names.whose) + " is named more than one way (" + ways + ": one of them)");
    }

    std::optional<int> store;
    if (const auto text = options.value(names.store)) {
        store = core::StoreIndexOf(*text);
        if (!store)
            return usage("unknown store '" + *text + "'");
    }
    if (byName)
        return byIssuerAndSerial(options, names, api, store);
    if (byFile) {
        Naming naming = fromFile(*options.value(names.file));
        if (!naming.reference)
            return naming;
        return byThumbprint(api, store, std::move(naming), names);
    }
    const auto thumbprint = thumbprintText(*options.value(names.sha1));
    if (!thumbprint)
        return usage(optionText(names.sha1) + " takes a SHA-1 thumbprint: 40 hexadecimal digits");
    return byThumbprint(api, store,
                        named({0, "", "", "", *thumbprint},
                              fill(tr("the certificate with SHA-1 thumbprint %1"), {*thumbprint})),
                        names);
}

}  // namespace korvelin::cli
