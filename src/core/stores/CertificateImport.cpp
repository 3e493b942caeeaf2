// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/stores/CertificateImport.h"

#include "core/certificates/CertificateList.h"
#include "core/certificates/StoreNames.h"
#include "core/stores/StoreLookup.h"
#include "platform/certificates/CertificateContext.h"
#include "platform/certificates/CertificateProperties.h"
#include "platform/fs/SmallFile.h"
#include "platform/secrets/SecretBytes.h"

#include <openssl/err.h>
#include <openssl/x509.h>

#include <algorithm>
#include <ctime>
#include <limits>
#include <map>

namespace korvelin::core {

namespace {

// Revocation lists of large authorities run to megabytes.
constexpr std::size_t crlFileLimit = 64 * 1024 * 1024;

using platform::CertificateAddition;
using platform::CertificateFileContent;
using platform::ContainerStatus;
using platform::KeyFileStatus;

// One certificate of the file on its way into a store.
struct Placement {
    const platform::CarriedKey* key = nullptr;  // the key that goes with it
    ImportOutcome outcome;
};

ImportReport refusedFile(CertificateFileKind kind, ImportProblem problem, int store)
{
    ImportReport report;
    report.kind = kind;
    report.outcomes.push_back({ImportStatus::refused, problem, store, std::nullopt, false, std::nullopt});
    return report;
}

bool isStoreIndex(int index)
{
    return index >= 0 && index < static_cast<int>(StoreNames.size());
}

CertificateReference referenceOf(platform::StoreApi& api, const platform::CertificateContext& certificate, int store)
{
    using platform::NameField;
    using platform::NameForm;
    return {store, DisplayName(NameText(api, certificate, NameField::subject, NameForm::x500).value_or("")),
            DisplayName(NameText(api, certificate, NameField::issuer, NameForm::x500).value_or("")),
            SerialText(certificate.serialNumber()), ThumbprintOf(certificate)};
}

// Why the file as a whole is not imported; none when its certificates may go on.
ImportProblem fileProblemOf(const CertificateFileContent& content, const ImportOptions& options)
{
    switch (content.kind) {
    case CertificateFileKind::privateKey:
        return ImportProblem::privateKeyOnly;
    case CertificateFileKind::unrecognised:
        return ImportProblem::unrecognised;
    case CertificateFileKind::pkcs12:
        if (content.container == ContainerStatus::passwordDeclined)
            return ImportProblem::passwordDeclined;
        if (content.container == ContainerStatus::wrongPassword)
            return ImportProblem::wrongPassword;
        if (content.container == ContainerStatus::unreadable)
            return ImportProblem::unreadableContainer;
        if (content.container == ContainerStatus::tooMuchWork)
            return ImportProblem::tooMuchWork;
        if (content.container == ContainerStatus::cancelled)
            return ImportProblem::cancelled;
        if (options.keyFile)
            return ImportProblem::keyFileWithContainer;
        break;
    case CertificateFileKind::revocationLists:
        return options.keyFile ? ImportProblem::keyMismatch : ImportProblem::none;
    case CertificateFileKind::certificate:
    case CertificateFileKind::pemBundle:
    case CertificateFileKind::pkcs7Bag:
        break;
    }
    if (content.certificates.empty())
        return ImportProblem::noCertificate;
    switch (content.keyFile.value_or(KeyFileStatus::read)) {
    case KeyFileStatus::read:
        break;
    case KeyFileStatus::notAPrivateKey:
        return ImportProblem::notAPrivateKey;
    case KeyFileStatus::noPassword:
        return ImportProblem::passwordDeclined;
    case KeyFileStatus::wrongPassword:
        return ImportProblem::wrongPassword;
    case KeyFileStatus::tooMuchWork:
        return ImportProblem::tooMuchWork;
    }
    if (content.strayKey)
        return ImportProblem::keyMismatch;
    return ImportProblem::none;
}

// Where each certificate goes: with its key to the keyed store; a container's others to CA or Root
// with the chain, else nowhere; everything else to the chosen store.
std::vector<Placement> placementsOf(platform::StoreApi& api, const CertificateFileContent& content,
                                    const ImportOptions& options)
{
    const int keyedStore = options.keyedStore.value_or(options.store);
    const bool container = content.kind == CertificateFileKind::pkcs12 && !content.keys.empty();
    std::vector<Placement> placements;
    for (std::size_t i = 0; i < content.certificates.size(); ++i) {
        const platform::CertificateContext& certificate = *content.certificates[i];
        const auto key = std::find_if(content.keys.begin(), content.keys.end(),
                                      [&](const platform::CarriedKey& carried) { return carried.certificate == i; });
        Placement placement;
        placement.outcome.status = ImportStatus::added;
        if (key != content.keys.end()) {
            placement.key = &*key;
            placement.outcome.store = keyedStore;
            placement.outcome.withKey = true;
        } else if (!container) {
            placement.outcome.store = options.store;
            if (!options.storeNamed && platform::isSelfSigned(certificate)) {
                placement.outcome.status = ImportStatus::refused;
                placement.outcome.problem = ImportProblem::noStoreNamed;
            }
        } else {
            placement.outcome.store = platform::isSelfSigned(certificate) ? rootStoreIndex : caStoreIndex;
            if (!options.withChain)
                placement.outcome.status = ImportStatus::chainNotImported;
        }
        placement.outcome.certificate = referenceOf(api, certificate, placement.outcome.store);
        placements.push_back(std::move(placement));
    }
    return placements;
}

ImportStatus statusOf(CertificateAddition addition)
{
    switch (addition) {
    case CertificateAddition::added:
        return ImportStatus::added;
    case CertificateAddition::keyAdded:
        return ImportStatus::keyAdded;
    case CertificateAddition::alreadyPresent:
        return ImportStatus::alreadyPresent;
    case CertificateAddition::otherKeyPresent:
        return ImportStatus::otherKeyKept;
    case CertificateAddition::writeFailed:
        break;
    }
    return ImportStatus::refused;
}

// Takes back what one certificate's addition wrote; false when it stays.
bool takeBack(platform::StoreApi& api, platform::CertificateStore& store, const ImportOutcome& outcome)
{
    CertificateLookup found = LookUpCertificate(api, store, *outcome.certificate);
    if (!found.certificate)
        return false;
    if (outcome.status == ImportStatus::keyAdded)
        return api.deletePrivateKey(*found.certificate);
    return api.deleteCertificate(std::move(found.certificate));
}

void markNotWritten(ImportOutcome& outcome, ImportProblem problem)
{
    outcome.status = ImportStatus::refused;
    outcome.problem = problem;
}

bool isWritten(const ImportOutcome& outcome)
{
    return outcome.status != ImportStatus::chainNotImported && outcome.status != ImportStatus::refused;
}

bool differ(const platform::CertificateContext& first, const platform::CertificateContext& second)
{
    return first.encoded() != second.encoded();
}

// Refuses each certificate on its way whose issuer and serial number are those of a different
// certificate in a store or earlier in the file; a store that cannot be read through refuses them
// all, as a twin there could not be ruled out. Then nothing of the file is written: false.
bool refuseTwins(platform::StoreApi& api, const CertificateFileContent& content, std::vector<Placement>& placements)
{
    for (std::size_t i = 0; i < placements.size(); ++i) {
        ImportOutcome& outcome = placements[i].outcome;
        for (std::size_t j = 0; j < i && isWritten(outcome); ++j) {
            if (isWritten(placements[j].outcome)
                && platform::sameIssuerAndSerial(*content.certificates[i], *content.certificates[j])
                && differ(*content.certificates[i], *content.certificates[j])) {
                outcome.status = ImportStatus::refused;
                outcome.problem = ImportProblem::twinInFile;
                outcome.twin = placements[j].outcome.certificate;
            }
        }
    }
    for (const StoreTableEntry& entry : StoreNames) {
        const platform::StoreHandle store = api.openSystemStore(entry.name);
        platform::CertificateHandle stored;
        while (store && (stored = api.enumCertificates(*store, std::move(stored)))) {
            for (std::size_t i = 0; i < placements.size(); ++i) {
                ImportOutcome& outcome = placements[i].outcome;
                if (isWritten(outcome) && platform::sameIssuerAndSerial(*content.certificates[i], *stored)
                    && differ(*content.certificates[i], *stored)) {
                    outcome.status = ImportStatus::refused;
                    outcome.problem = ImportProblem::twinInStore;
                    outcome.twin = referenceOf(api, *stored, entry.index);
                }
            }
        }
        if (!store || platform::lastError() != platform::error::notFound) {
            // Told of the certificates meant for that store, else of all of them.
            const bool meantForIt = std::any_of(placements.begin(), placements.end(), [&](const Placement& placement) {
                return isWritten(placement.outcome) && placement.outcome.store == entry.index;
            });
            for (Placement& placement : placements) {
                if (isWritten(placement.outcome) && (!meantForIt || placement.outcome.store == entry.index)) {
                    placement.outcome.status = ImportStatus::refused;
                    placement.outcome.problem = ImportProblem::storeUnavailable;
                    placement.outcome.store = entry.index;
                }
            }
        }
    }
    const bool refused = std::any_of(placements.begin(), placements.end(), [](const Placement& placement) {
        return placement.outcome.status == ImportStatus::refused;
    });
    if (refused) {
        for (Placement& placement : placements) {
            if (isWritten(placement.outcome))
                markNotWritten(placement.outcome, ImportProblem::notWritten);
        }
    }
    return !refused;
}

// Writes the placements in order; at the first failure, takes back what was written before it.
void writePlacements(platform::StoreApi& api, const CertificateFileContent& content,
                     std::vector<Placement>& placements)
{
    std::map<int, platform::StoreHandle> stores;
    for (const Placement& placement : placements) {
        const int index = placement.outcome.store;
        if (placement.outcome.status == ImportStatus::chainNotImported || stores.contains(index))
            continue;
        stores[index] = api.openSystemStore(StoreNames[static_cast<std::size_t>(index)].name);
        if (!stores[index]) {
            for (Placement& each : placements) {
                if (each.outcome.status != ImportStatus::chainNotImported)
                    markNotWritten(each.outcome, each.outcome.store == index ? ImportProblem::storeUnavailable
                                                                     : ImportProblem::notWritten);
            }
            return;
        }
    }

    for (std::size_t i = 0; i < placements.size(); ++i) {
        ImportOutcome& outcome = placements[i].outcome;
        if (outcome.status == ImportStatus::chainNotImported)
            continue;
        std::optional<std::span<const std::uint8_t>> key;
        if (placements[i].key != nullptr)
            key = placements[i].key->storedForm.bytes();
        platform::CertificateStore& store = *stores[outcome.store];
        outcome.status = statusOf(api.addCertificateContext(store, *content.certificates[i], key));
        if (outcome.status != ImportStatus::refused)
            continue;
        outcome.problem = ImportProblem::writeFailed;
        for (std::size_t j = 0; j < placements.size(); ++j) {
            ImportOutcome& other = placements[j].outcome;
            if (j == i || other.status == ImportStatus::chainNotImported)
                continue;
            const bool wrote = j < i && (other.status == ImportStatus::added || other.status == ImportStatus::keyAdded);
            if (!wrote || takeBack(api, *stores[other.store], other))
                markNotWritten(other, ImportProblem::notWritten);
        }
        return;
    }
}

using platform::CrlAddition;
using platform::X509CrlPtr;

X509CrlPtr parseCrl(std::span<const std::uint8_t> der)
{
    const unsigned char* cursor = der.data();
    return X509CrlPtr(d2i_X509_CRL(nullptr, &cursor, static_cast<long>(der.size())));
}

// Whether a certificate of the list's issuer in any store verifies its signature.
CrlSignature signatureOf(platform::StoreApi& api, X509_CRL* crl)
{
    bool issuerSeen = false;
    for (const StoreTableEntry& entry : StoreNames) {
        const platform::StoreHandle store = api.openSystemStore(entry.name);
        platform::CertificateHandle stored;
        while (store && (stored = api.enumCertificates(*store, std::move(stored)))) {
            X509* certificate = stored->x509();
            if (certificate == nullptr
                || X509_NAME_cmp(X509_get_subject_name(certificate), X509_CRL_get_issuer(crl)) != 0)
                continue;
            issuerSeen = true;
            EVP_PKEY* key = X509_get0_pubkey(certificate);
            if (key != nullptr && X509_CRL_verify(crl, key) == 1) {
                ERR_clear_error();
                return CrlSignature::verified;
            }
        }
    }
    ERR_clear_error();
    return issuerSeen ? CrlSignature::doesNotVerify : CrlSignature::issuerNotFound;
}

// Takes back a list the import wrote; false when it stays.
bool takeBackCrl(platform::StoreApi& api, platform::CertificateStore& store, std::span<const std::uint8_t> der)
{
    for (const platform::StoredCrl& stored : api.enumCrls(store)) {
        if (stored.crl && std::ranges::equal(platform::derOf(stored.crl.get(), i2d_X509_CRL), der))
            return api.deleteCrl(stored);
    }
    return false;
}

// Adds the file's lists to the store in order; at the first failure, takes back what was written
// before it.
ImportReport importCrls(platform::StoreApi& api, const CertificateFileContent& content, int storeIndex)
{
    ImportReport report;
    report.kind = content.kind;
    const std::time_t now = std::time(nullptr);
    for (const std::vector<std::uint8_t>& der : content.crls) {
        const X509CrlPtr crl = parseCrl(der);
        if (!crl)
            return refusedFile(content.kind, ImportProblem::unrecognised, storeIndex);
        CrlImportOutcome outcome;
        outcome.status = ImportStatus::added;
        outcome.store = storeIndex;
        outcome.list = RevocationListFactsOf(*crl, der, now);
        outcome.signature = signatureOf(api, crl.get());
        report.crls.push_back(std::move(outcome));
    }

    const platform::StoreHandle store = api.openSystemStore(StoreNames[static_cast<std::size_t>(storeIndex)].name);
    if (!store) {
        for (CrlImportOutcome& outcome : report.crls) {
            outcome.status = ImportStatus::refused;
            outcome.problem = ImportProblem::storeUnavailable;
        }
        return report;
    }
    for (std::size_t i = 0; i < report.crls.size(); ++i) {
        CrlImportOutcome& outcome = report.crls[i];
        const CrlAddition addition = api.addEncodedCrl(*store, content.crls[i]);
        if (addition == CrlAddition::added || addition == CrlAddition::alreadyPresent) {
            outcome.status = addition == CrlAddition::added ? ImportStatus::added : ImportStatus::alreadyPresent;
            continue;
        }
        outcome.status = ImportStatus::refused;
        outcome.problem = ImportProblem::writeFailed;
        for (std::size_t j = 0; j < report.crls.size(); ++j) {
            CrlImportOutcome& other = report.crls[j];
            if (j == i)
                continue;
            const bool wrote = j < i && other.status == ImportStatus::added;
            if (!wrote || takeBackCrl(api, *store, content.crls[j])) {
                other.status = ImportStatus::refused;
                other.problem = ImportProblem::notWritten;
            }
        }
        break;
    }
    return report;
}

// Places each certificate of `content` where `options` say, unless one of them has a twin.
ImportReport placeCertificates(platform::StoreApi& api, const CertificateFileContent& content,
                               const ImportOptions& options)
{
    ImportReport report;
    report.kind = content.kind;
    std::vector<Placement> placements = placementsOf(api, content, options);
    if (refuseTwins(api, content, placements))
        writePlacements(api, content, placements);
    for (Placement& placement : placements)
        report.outcomes.push_back(std::move(placement.outcome));
    return report;
}

}  // namespace

bool ImportReport::succeeded() const
{
    return std::none_of(outcomes.begin(), outcomes.end(),
                        [](const ImportOutcome& outcome) { return outcome.status == ImportStatus::refused; })
           && std::none_of(crls.begin(), crls.end(),
                           [](const CrlImportOutcome& outcome) { return outcome.status == ImportStatus::refused; });
}


ImportReport ImportCertificates(platform::StoreApi& api, const std::filesystem::path& file,
                                platform::PasswordPrompt* prompt, const ImportOptions& options,
                                const JobControl& control)
{
    const int keyedStore = options.keyedStore.value_or(options.store);
    if (!isStoreIndex(options.store) || !isStoreIndex(keyedStore))
        return refusedFile(CertificateFileKind::unrecognised, ImportProblem::storeUnavailable, options.store);
    const int crlStore = options.crlStore.value_or(caStoreIndex);
    if (!isStoreIndex(crlStore))
        return refusedFile(CertificateFileKind::unrecognised, ImportProblem::storeUnavailable, crlStore);

    platform::SmallFile read = platform::readSmallFile(file, crlFileLimit);
    // Beyond the limit of other files only revocation lists are read.
    const bool large = read.status == platform::SmallFileStatus::read && read.bytes.size() > platform::smallFileLimit;
    if (large && platform::readRevocationListFile(read.bytes).kind != CertificateFileKind::revocationLists) {
        std::fill(read.bytes.begin(), read.bytes.end(), std::uint8_t{0});
        read.bytes.clear();
        read.status = platform::SmallFileStatus::tooLarge;
    }
    if (read.status != platform::SmallFileStatus::read) {
        ImportReport report = refusedFile(CertificateFileKind::unrecognised, ImportProblem::unreadableFile, options.store);
        report.fileProblem = platform::smallFileProblem(read);
        report.fileStatus = read.status;
        report.fileMode = read.mode;
        return report;
    }
    const platform::SecretBytes bytes(std::move(read.bytes));
    std::optional<platform::SecretBytes> keyBytes;
    if (options.keyFile) {
        platform::SmallFile key = platform::readSmallFile(*options.keyFile);
        if (key.status != platform::SmallFileStatus::read) {
            ImportReport report = refusedFile(CertificateFileKind::unrecognised, ImportProblem::unreadableKeyFile,
                                              keyedStore);
            report.fileProblem = platform::smallFileProblem(key);
            report.fileStatus = key.status;
            report.fileMode = key.mode;
            return report;
        }
        keyBytes.emplace(std::move(key.bytes));
    }

    platform::PasswordWorkControl work;
    work.progress = control.progress;
    work.cancel = control.cancel;
    const CertificateFileContent content
        = platform::readCertificateFileContent(bytes.bytes(), keyBytes ? std::optional(keyBytes->bytes()) : std::nullopt,
                                               prompt, file.filename().string(), work);
    const ImportProblem problem = fileProblemOf(content, options);
    if (problem != ImportProblem::none) {
        ImportReport report = refusedFile(content.kind, problem,
                                          content.kind == CertificateFileKind::pkcs12 || options.keyFile
                                                  || content.pemKey
                                              ? keyedStore
                                              : options.store);
        if (problem == ImportProblem::tooMuchWork)
            report.passwordWork = content.passwordWork;
        return report;
    }

    if (content.kind == CertificateFileKind::revocationLists)
        return importCrls(api, content, crlStore);

    return placeCertificates(api, content, options);
}

ImportReport ImportCertificate(platform::StoreApi& api, std::unique_ptr<platform::CertificateContext> certificate,
                               int store)
{
    if (!isStoreIndex(store))
        return refusedFile(CertificateFileKind::certificate, ImportProblem::storeUnavailable, store);
    CertificateFileContent content;
    content.kind = CertificateFileKind::certificate;
    content.certificates.push_back(std::move(certificate));
    ImportOptions options;
    options.store = store;
    return placeCertificates(api, content, options);
}

std::uint64_t WorkOverBudgetTenths(const ImportReport& report)
{
    constexpr platform::PasswordWork budget = platform::passwordWorkBudget;
    const platform::PasswordWork work = report.passwordWork;
    const platform::PasswordWork whole = work / budget;
    const platform::PasswordWork rest = work % budget;
    const platform::PasswordWork tenths = (rest * 10 + budget - 1) / budget;
    if (whole > (std::numeric_limits<std::uint64_t>::max() - tenths) / 10)
        return std::numeric_limits<std::uint64_t>::max();
    return whole * 10 + tenths;
}

std::string_view FileKindText(CertificateFileKind kind)
{
    switch (kind) {
    case CertificateFileKind::certificate:
        return "a certificate";
    case CertificateFileKind::pemBundle:
        return "a PEM bundle of certificates";
    case CertificateFileKind::pkcs7Bag:
        return "a PKCS#7 certificate bag";
    case CertificateFileKind::pkcs12:
        return "a PKCS#12 key container";
    case CertificateFileKind::privateKey:
        return "a private key";
    case CertificateFileKind::revocationLists:
        return "certificate revocation lists";
    case CertificateFileKind::unrecognised:
        break;
    }
    return "not a certificate, key container, bundle or revocation list";
}

std::string_view ImportProblemText(ImportProblem problem)
{
    switch (problem) {
    case ImportProblem::none:
        return "";
    case ImportProblem::unreadableFile:
        return "the file cannot be read";
    case ImportProblem::unreadableKeyFile:
        return "the key file cannot be read";
    case ImportProblem::privateKeyOnly:
        return "a private key, not a certificate";
    case ImportProblem::unrecognised:
        return "not a certificate, key container, bundle or revocation list";
    case ImportProblem::noCertificate:
        return "it holds no certificate";
    case ImportProblem::passwordDeclined:
        return "no password was given";
    case ImportProblem::wrongPassword:
        return "the password is wrong";
    case ImportProblem::unreadableContainer:
        return "a key container that is damaged or protected by an algorithm not available here";
    case ImportProblem::notAPrivateKey:
        return "the key file holds no PKCS#8 private key";
    case ImportProblem::keyMismatch:
        return "the private key belongs to none of its certificates";
    case ImportProblem::keyFileWithContainer:
        return "a key container brings its own key; no key file is taken with it";
    case ImportProblem::storeUnavailable:
        return "the store cannot be opened";
    case ImportProblem::writeFailed:
        return "the store cannot be written";
    case ImportProblem::tooMuchWork:
        return "its iteration counts ask for more password work than an import allows";
    case ImportProblem::cancelled:
        return "the import was cancelled";
    case ImportProblem::twinInStore:
        return "a different certificate with the same issuer and serial number is in the stores (an issuer never "
               "gives one serial number twice: one of them is forged or a mistake)";
    case ImportProblem::twinInFile:
        return "another certificate of the file has the same issuer and serial number (an issuer never gives one "
               "serial number twice: one of them is forged or a mistake)";
    case ImportProblem::noStoreNamed:
        return "a self-signed certificate, trusted as a root only where you put it: name its store";
    case ImportProblem::notWritten:
        break;
    }
    return "not written, as another certificate of the file failed";
}

}  // namespace korvelin::core
