// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/CertificateNaming.h"

#include "cli/CommandLine.h"
#include "cli/CommandReport.h"
#include "cli/StatusTranslation.h"
#include "cli/TerminalText.h"
#include "cli/Translation.h"
#include "core/certificates/CertificateList.h"
#include "core/certificates/StoreNames.h"
#include "core/certificates/SubjectMatch.h"
#include "core/stores/StoreLookup.h"
#include "platform/certificates/CertificateFile.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <ostream>
#include <vector>

namespace korvelin::cli {

namespace {

// Turns the options that name a certificate into one reference, or into a refusal with an exit
// status and a message. nameCertificate checks that exactly one way of naming is used, resolves
// the store and passes on to the function for that way. File, thumbprint and common name each
// describe what they want in a Wanted and share the search in heldCertificate, while issuer and
// serial look directly into the one store given. Refusals travel back as a Naming without a
// reference, which reportRefusal can print. Typed digits are brought to upper case first, so that
// they can be compared as text.
std::string storeName(int index)
{
    return std::string(core::StoreNames.at(static_cast<std::size_t>(index)).name);
}

// The reference stays empty, and that is how callers recognise a refusal.
Naming refused(int status, std::string problem)
{
    Naming naming;
    naming.status = status;
    naming.problem = std::move(problem);
    return naming;
}

// For options that are wrong in themselves; this status makes callers show the usage text along
// with the problem.
Naming usage(std::string problem)
{
    return refused(exitCode::usage, std::move(problem));
}

// For options that are well formed but that the stores or the file cannot satisfy, so no usage
// text is shown.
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

// "the signer's certificate", in the run's language.
std::string whoseText(const NamingOptions& names)
{
    // Passing data() drops the length of the view, so whose must view a whole null-terminated
    // string, such as a literal, and not a part of one.
    return tr(names.whose.data());
}

// What the options ask for among the certificates of the stores.
struct Wanted {
    std::string description;  // as messages name it: `the certificate of "x.pem"`
    // The functions stored here capture locals of the function that builds the Wanted by
    // reference, so a Wanted must not outlive that function. heldCertificate uses it only during
    // its own call.
    std::function<bool(const platform::CertificateContext&)> accepts;
    std::string noneHeld;  // the failure when no store holds it; empty for the usual one
    std::string several;   // the failure when it is more than one certificate
    // A certificate in DER that is named as it is when no store holds it.
    std::optional<std::vector<std::uint8_t>> outsideStores;
};

// The one certificate of the store given (of the stores without it) that is wanted, in the store
// the search prefers.
Naming heldCertificate(platform::StoreApi& api, const std::optional<int>& store, const Wanted& wanted,
                       const NamingOptions& names)
{
    const bool preferWithKey = names.search == NamingOptions::Search::preferWithKey;
    std::vector<core::HeldCertificate> found = core::FindHeldCertificates(api, store, wanted.accepts, preferWithKey);
    const std::string inWhose = " (" + whoseText(names) + ")";
    if (found.empty()) {
        // The file's certificate is taken as it is only when no store was given. With a store
        // given, the user said where it should be, so its absence there is a failure.
        if (wanted.outsideStores && !store) {
            // The store index 0 only fills the field and does not say where the certificate was
            // found. Callers that allow this must look at outsideStores before they use the index.
            Naming naming = named({0, "", "", "", "", *wanted.outsideStores}, wanted.description);
            naming.outsideStores = true;
            return naming;
        }
        if (!wanted.noneHeld.empty())
            return failed(wanted.noneHeld);
        if (store)
            return failed(fill(tr("store %1 does not hold %2"), {storeName(*store), wanted.description}) + inWhose);
        return failed(fill(tr("no store holds %1"), {wanted.description}) + inWhose);
    }
    // A signer's certificate is one whose private key the user holds, where there is one.
    const auto withKey = [](const core::HeldCertificate& held) { return held.storeWithKey.has_value(); };
    // Matches without a private key are dropped only if at least one match has a key. Of three
    // matches with one key, that one is left and is taken; of two matches without keys, both stay
    // and the name is refused as ambiguous.
    if (preferWithKey && std::any_of(found.begin(), found.end(), withKey))
        std::erase_if(found, [&](const core::HeldCertificate& held) { return !withKey(held); });
    if (found.size() > 1) {
        Naming naming = failed(wanted.several);
        // Each match is handed back so that the caller can list them, and the hint tells the user
        // how to pick one.
        for (const core::HeldCertificate& held : found)
            naming.matches.push_back(held.match);
        naming.hint = fill(tr("name one by %1 and its SHA-1 thumbprint: its first 8 or more digits will do"),
                           {optionText(names.sha1)});
        return naming;
    }
    const core::HeldCertificate& held = found.front();
    // From here on there is one certificate, but it may be in several stores. Under onlyHolder,
    // two holding stores are refused and both are named in the message; the other searches go on
    // and choose a store below.
    if (held.stores.size() > 1 && names.search == NamingOptions::Search::onlyHolder) {
        std::string list;
        for (const int index : held.stores)
            list += (list.empty() ? "" : ", ") + storeName(index);
        return failed(fill(tr("stores %1 each hold %2; name one by %3"),
                           {list, wanted.description, optionText(names.store)}));
    }
    // The reference carries the full thumbprint of the match and not the digits typed, so a later
    // lookup does not depend on how short the typed prefix was. The store with the private key
    // wins if one is recorded, otherwise the first holder is taken.
    return named({held.storeWithKey.value_or(held.stores.front()), "", "", "", held.match.thumbprint},
                 wanted.description);
}

// The certificate read from the file an option names, wanted by its thumbprint; or why not.
Naming fromFile(platform::StoreApi& api, const std::optional<int>& store, const std::string& file,
                const NamingOptions& names)
{
    platform::CertificateFile read = platform::readCertificateFile(file);
    // Only the read status goes past this switch; the code below relies on that when it
    // dereferences read.certificate.
    switch (read.status) {
    case platform::CertificateFileStatus::read:
        break;
    case platform::CertificateFileStatus::unreadable:
        return failed(fill(tr("cannot read %1: %2"), {inQuotes(file), translatedFileProblem(read.problem)}));
    case platform::CertificateFileStatus::notACertificate:
        return failed(fill(tr("%1 is not a certificate (PEM or DER expected)"), {inQuotes(file)}));
    case platform::CertificateFileStatus::severalCertificates:
        return failed(
            fill(tr("%1 holds more than one certificate; name one by its file or --sha1 thumbprint"),
                 {inQuotes(file)}));
    }
    const std::string thumbprint = core::ThumbprintOf(*read.certificate);
    // An empty thumbprint must not reach the comparison below, since it would equal that of any
    // stored certificate whose thumbprint cannot be computed either.
    if (thumbprint.empty())
        return failed(fill(tr("cannot compute the thumbprint of %1"), {inQuotes(file)}));
    Wanted wanted{fill(tr("the certificate of \"%1\""), {file}),
                  [&](const platform::CertificateContext& certificate) {
                      return core::ThumbprintOf(certificate) == thumbprint;
                  },
                  {}, {}, std::nullopt};
    // The encoded certificate is kept so that the reference can carry it if no store holds it,
    // without needing the file again.
    if (names.fileOutsideStores)
        wanted.outsideStores = read.certificate->encoded();
    return heldCertificate(api, store, wanted, names);
}

// Accepts a whole thumbprint or its beginning. For example, "ab:cd:12:34" becomes ABCD1234, which
// has the 8 digits required, and matches each certificate whose thumbprint starts that way;
// several matches are refused and listed.
Naming byThumbprint(platform::StoreApi& api, const std::optional<int>& store, const std::string& digits,
                    const NamingOptions& names)
{
    const auto thumbprint = thumbprintPrefix(digits);
    if (!thumbprint)
        return usage(fill(tr("%1 takes a SHA-1 thumbprint: its 40 hexadecimal digits, or the first 8 or more of them"),
                          {optionText(names.sha1)}));
    // This changes only the wording of the description. The test is a prefix test in both cases,
    // and with 40 digits it amounts to equality.
    const bool whole = thumbprint->size() == 40;
    Wanted wanted{whole ? fill(tr("the certificate with SHA-1 thumbprint %1"), {*thumbprint})
                        : fill(tr("the certificate whose SHA-1 thumbprint starts with %1"), {*thumbprint}),
                  [&](const platform::CertificateContext& certificate) {
                      return core::ThumbprintOf(certificate).starts_with(*thumbprint);
                  },
                  {},
                  fill(tr("more than one certificate has a SHA-1 thumbprint that starts with %1 (%2)"),
                       {*thumbprint, whoseText(names)}),
                  std::nullopt};
    return heldCertificate(api, store, wanted, names);
}

// A name that folds to no words at all is refused as a usage error before any store is searched.
// The comparison itself is left to NamesCertificate.
Naming byCommonName(platform::StoreApi& api, const std::optional<int>& store, const std::string& name,
                    const NamingOptions& names)
{
    if (core::FoldedWords(name).empty())
        return usage(fill(tr("%1 takes a common name or an e-mail address"), {optionText(names.name)}));
    // A message of its own replaces the usual one of heldCertificate, in one form for a given
    // store and another for all of them.
    const std::string none
        = store ? fill(tr("no certificate of store %1 has the common name or e-mail address %2 (%3)"),
                       {storeName(*store), inQuotes(name), whoseText(names)})
                : fill(tr("no certificate of the stores has the common name or e-mail address %1 (%2)"),
                       {inQuotes(name), whoseText(names)});
    const Wanted wanted{fill(tr("the certificate named %1"), {inQuotes(name)}),
                        [&](const platform::CertificateContext& certificate) {
                            return core::NamesCertificate(name, certificate);
                        },
                        none,
                        fill(tr("%1 names more than one certificate (%2)"), {inQuotes(name), whoseText(names)}),
                        std::nullopt};
    return heldCertificate(api, store, wanted, names);
}

// Needs the issuer, the serial number and a store, since this way looks into one store only and
// does not use heldCertificate.
Naming byIssuerAndSerial(const ParsedOptions& options, const NamingOptions& names, platform::StoreApi& api,
                         const std::optional<int>& store)
{
    // nameCertificate comes here when either of the two options is present, so this loop is what
    // catches the missing one.
    for (const std::string_view required : {names.issuer, names.serial}) {
        if (!options.has(required))
            return usage(fill(tr("%1 and %2 name %3 together"),
                              {optionText(names.issuer), optionText(names.serial), whoseText(names)}));
    }
    if (!store)
        return usage(fill(tr("%1 is required with %2"), {optionText(names.store), optionText(names.issuer)}));
    const auto serial = serialNumberText(*options.value(names.serial));
    if (!serial)
        return usage(fill(tr("%1 takes a serial number in hexadecimal digits"), {optionText(names.serial)}));
    const std::string issuer = *options.value(names.issuer);
    const std::string description
        = fill(tr("a certificate with issuer \"%1\" and serial number %2"), {issuer, *serial});
    // The issuer is kept as typed, which may be just a piece of the name, and the thumbprint stays
    // empty. Later lookups therefore search by issuer and serial again.
    const core::CertificateReference reference{*store, "", issuer, *serial, ""};

    platform::StoreHandle opened = api.openSystemStore(storeName(*store));
    if (!opened)
        return failed(fill(tr("cannot open store %1"), {storeName(*store)}));
    const core::CertificateLookup found = core::LookUpCertificate(api, *opened, reference);
    // Only a lookup without any match is refused. The certificate found is not kept; the caller
    // opens the store and looks it up itself, as exportCertificate does.
    if (!found.certificate && !found.ambiguous())
        return failed(fill(tr("store %1 holds no certificate with issuer %2 and serial number %3 (%4)"),
                           {storeName(*store), inQuotes(issuer), *serial, whoseText(names)}));
    return named(reference, description);
}

}  // namespace

// Each line passes through terminalText as a whole, because subject and issuer are texts taken
// from certificates.
void listMatches(std::ostream& err, const std::vector<core::MatchedCertificate>& matches, std::string_view hint)
{
    for (const core::MatchedCertificate& match : matches)
        err << "  "
            << terminalText(fill(tr("matches %1, issued by %2, serial %3, thumbprint %4"),
                                 {inQuotes(match.subject), inQuotes(match.issuer), match.serial, match.thumbprint}))
            << "\n";
    err << "  (" << hint << ")\n";
}

// Separators are skipped wherever they stand, so "ab:0F 1" gives AB0F1. An odd number of digits is
// accepted here; callers check or pad the length. The explicit ranges keep the result independent
// of the locale.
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
    // Padding to whole bytes has to come before the sign test, because only then is the first
    // digit the top half of the first byte. "8F1" becomes "08F1" and needs no further zeros.
    if (digits->size() % 2 != 0)
        digits->insert(0, "0");
    // A first digit of 8 or more sets the top bit, so "9A" becomes "009A" while "7F" stays. The
    // character comparison also covers A to F, since hexDigits returns upper case and these
    // letters follow the digits in ASCII.
    if ((*digits)[0] >= '8')
        digits->insert(0, "00");
    return digits;
}

std::optional<std::string> thumbprintText(std::string_view text)
{
    std::optional<std::string> digits = hexDigits(text);
    // The length is counted after the separators are removed, so a thumbprint written with colons
    // still counts as 40.
    if (!digits || digits->size() != 40)
        return std::nullopt;
    return digits;
}

// An odd number of digits is fine, as the prefix is compared digit by digit and not by bytes.
std::optional<std::string> thumbprintPrefix(std::string_view text)
{
    std::optional<std::string> digits = hexDigits(text);
    if (!digits || digits->size() < 8 || digits->size() > 40)
        return std::nullopt;
    return digits;
}

// Call this only for a Naming without a reference: on success the status is 0 and there is no
// problem to print. A usage refusal returns before the list of matches, which only failures carry.
int reportRefusal(std::ostream& err, const Naming& naming, const char* usage)
{
    if (naming.status == exitCode::usage)
        return usageError(err, naming.problem, usage);
    failure(err, naming.problem);
    if (!naming.matches.empty())
        listMatches(err, naming.matches, naming.hint);
    return naming.status;
}

// The count of ways and the store name are checked before anything is searched, so a mistyped
// command is refused without opening a store.
Naming nameCertificate(const ParsedOptions& options, const NamingOptions& names, platform::StoreApi& api)
{
    // Issuer and serial count as one way together, and one of them alone is enough to choose it;
    // byIssuerAndSerial then asks for the other.
    const bool byName = options.has(names.issuer) || options.has(names.serial);
    const bool bySha1 = options.has(names.sha1);
    const bool byFile = options.has(names.file);
    // An empty name means that the command has no such option, so the options are not asked for
    // it.
    const bool bySubject = !names.name.empty() && options.has(names.name);
    // Adding the flags tells the cases apart: issuer with serial gives 1 and goes on, a thumbprint
    // with a file gives 2, and no naming option gives 0. The last two are refused with different
    // messages.
    if (static_cast<int>(byName) + static_cast<int>(bySha1) + static_cast<int>(byFile) + static_cast<int>(bySubject)
        != 1) {
        const std::string ways
            = names.name.empty()
                  ? fill(tr("%1 with %2, %3 or %4"), {optionText(names.issuer), optionText(names.serial),
                                                      optionText(names.sha1), optionText(names.file)})
                  : fill(tr("%1 with %2, %3, %4 or %5"), {optionText(names.issuer), optionText(names.serial),
                                                          optionText(names.sha1), optionText(names.file),
                                                          optionText(names.name)});
        if (!byName && !bySha1 && !byFile && !bySubject)
            return usage(fill(tr("%1 is not named (%2)"), {whoseText(names), ways}));
        return usage(fill(tr("%1 is named more than one way (%2: one of them)"), {whoseText(names), ways}));
    }

    // An empty index means that no store was given and all are searched. An unknown store name is
    // therefore refused here, as it would otherwise look the same as no store.
    std::optional<int> store;
    if (const auto text = options.value(names.store)) {
        store = core::StoreIndexOf(*text);
        if (!store)
            return usage(fill(tr("unknown store '%1'"), {*text}));
    }
    if (byName)
        return byIssuerAndSerial(options, names, api, store);
    if (byFile)
        return fromFile(api, store, *options.value(names.file), names);
    if (bySubject)
        return byCommonName(api, store, *options.value(names.name), names);
    // Exactly one way is set at this point, so the thumbprint is present without a further test.
    return byThumbprint(api, store, *options.value(names.sha1), names);
}

}  // namespace korvelin::cli
