// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Bringing certificates, and the private keys that come with them, into the user's stores from a
// file: one certificate (PEM or DER, with its PKCS#8 key in a file of its own when wanted), a PEM
// bundle, a PKCS#7 certificate bag (.p7b, .p7c) or a PKCS#12 key container (.pfx, .p12); and
// certificate revocation lists (.crl, DER or PEM). The window and the command line both import
// through here and show the outcomes.

#include "core/certificates/CertificateReference.h"
#include "core/certificates/RevocationListFacts.h"
#include "core/jobs/JobControl.h"
#include "platform/crypto/StoreApi.h"
#include "platform/fs/SmallFile.h"
#include "platform/keys/PasswordPrompt.h"
#include "platform/stores/CertificateFileContent.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvelin::core {

using platform::CertificateFileKind;

inline constexpr int rootStoreIndex = 1;
inline constexpr int caStoreIndex = 3;

struct ImportOptions {
    int store = 0;  // the store (index of the store table) of the file's certificates
    // The store of a certificate that comes with its private key; `store` when not given (the
    // window puts such a certificate into "My" whatever the tab).
    std::optional<int> keyedStore;
    // A key container's certificates without a key of the container go to CA, or to Root when they
    // are self-signed; without this they are only reported.
    bool withChain = false;
    // The private key of one of the file's certificates (PKCS#8, PEM or DER, plain or protected
    // by a password); the store keeps it as it came. Not taken with a key container.
    std::optional<std::filesystem::path> keyFile;
    // The store of the file's revocation lists; CA when not given.
    std::optional<int> crlStore = std::nullopt;
    // False when the caller named no store and `store` is a default (the command line puts a lone
    // certificate into AddressBook): a self-signed certificate bound for `store` is then refused
    // (noStoreNamed), as trusting a root is a decision of the user's.
    bool storeNamed = true;
};

enum class ImportStatus {
    added,             // the certificate (with its key, when one came) was added
    keyAdded,          // the certificate was there; its key was added beside it
    alreadyPresent,    // the certificate was there, and so was the key that came with it
    otherKeyKept,      // the certificate was there with a key file of its own, which stays
    chainNotImported,  // a key container's further certificate; imported only with withChain
    refused,           // not imported; `problem` says why
};

enum class ImportProblem {
    none,
    unreadableFile,        // the file could not be read (ImportReport::fileProblem says why)
    unreadableKeyFile,     // the key file could not be read (ImportReport::fileProblem says why)
    privateKeyOnly,        // the file is a private key, not a certificate
    unrecognised,          // neither a certificate, a key container nor a bundle
    noCertificate,         // a bag or container that holds no certificate
    passwordDeclined,      // the password of the container or key file was not given
    wrongPassword,         // the password does not open the container or key file
    unreadableContainer,   // a damaged container, or one protected by an algorithm not available here
    notAPrivateKey,        // the key file holds no PKCS#8 private key
    keyMismatch,           // the key (of the key file or the container) belongs to no certificate of the file
    keyFileWithContainer,  // a key container brings its own keys; a key file is not taken with it
    storeUnavailable,      // the store could not be opened
    writeFailed,           // the store could not be written
    notWritten,            // not written, or taken back, because another certificate of the file failed
    tooMuchWork,           // the password protection of the container or key file asks for more work than allowed
    cancelled,             // the import was cancelled while it read the file
    // A different certificate with the same issuer and serial number is in a store, or comes earlier
    // in the file (ImportOutcome::twin names it): an issuer never gives one serial number twice, so
    // one of the two is forged or a mistake.
    twinInStore,
    twinInFile,
    noStoreNamed,  // a self-signed certificate, for which no store was named
};

// Whether a revocation list was found to be signed by a certificate of its issuer in the stores.
// A list is imported either way: whoever relies on it verifies its signature first.
enum class CrlSignature {
    verified,        // it verifies with the key of a certificate of its issuer in the stores
    issuerNotFound,  // no certificate of its issuer's name is in the stores: not checked
    doesNotVerify,   // certificates of its issuer's name are in the stores, and it verifies with none
};

// What became of one revocation list of the file.
struct CrlImportOutcome {
    ImportStatus status = ImportStatus::refused;  // added, alreadyPresent or refused
    ImportProblem problem = ImportProblem::none;   // storeUnavailable, writeFailed or notWritten
    int store = 0;                                  // the store it went to, or was meant for
    RevocationListFacts list;
    CrlSignature signature = CrlSignature::issuerNotFound;
};

struct ImportOutcome {
    ImportStatus status = ImportStatus::refused;
    ImportProblem problem = ImportProblem::none;
    int store = 0;  // the store it went to, or was meant for
    // The certificate, its thumbprint included; nothing for an outcome of the whole file.
    std::optional<CertificateReference> certificate;
    bool withKey = false;  // its private key came with it
    // twinInStore: the stored certificate, in its store; twinInFile: the file's earlier one, with the
    // store it was meant for.
    std::optional<CertificateReference> twin;
};

struct ImportReport {
    CertificateFileKind kind = CertificateFileKind::unrecognised;
    // One outcome per certificate, in the order of the file; a single one without a certificate
    // when the file as a whole is refused. Nothing is written when anything is refused.
    std::vector<ImportOutcome> outcomes;
    // A file of revocation lists: one outcome per list, in the order of the file (and `outcomes`
    // empty unless the file as a whole is refused).
    std::vector<CrlImportOutcome> crls;
    std::string fileProblem;  // why the file or the key file could not be read, in a few English words
    // How the file that could not be read was found: its status and its type (st_mode).
    platform::SmallFileStatus fileStatus = platform::SmallFileStatus::read;
    mode_t fileMode = 0;
    // The work one password try of the container or key file would take, refused as tooMuchWork.
    platform::PasswordWork passwordWork = 0;

    bool succeeded() const;
};

// Imports `file` into the stores as `options` say. The password of a key container or of a
// protected key file is asked of `prompt` (null: none can be given). Everything is read, opened and
// checked before the first write; a write that fails takes back what the import wrote before it.
// A file whose password protection asks for more work than platform::passwordWorkBudget in one
// try is refused before any key derivation. `control` hears of the progress of the key derivations
// (in units of work) and may cancel between two of them, until the first write.
// A certificate whose issuer and serial number are those of a different certificate of any store,
// or of another certificate of the file, is refused (the same certificate again is "already there").
// Revocation lists go to options.crlStore (CA when not given); the same list again is "already
// there"; each list's signature is checked against the certificates of its issuer in the stores.
ImportReport ImportCertificates(platform::StoreApi& api, const std::filesystem::path& file,
                                platform::PasswordPrompt* prompt, const ImportOptions& options,
                                const JobControl& control = {});

// Imports one certificate, a context of no store (the one a message carries), into `store` as a
// file that holds it alone would be imported: refused when a different certificate of the stores
// has its issuer and serial number, "already there" when the store holds it.
ImportReport ImportCertificate(platform::StoreApi& api, std::unique_ptr<platform::CertificateContext> certificate,
                               int store);

// How many times the work a refused file asked for exceeds what is allowed, in tenths, rounded up:
// 25 for 2.5 times.
std::uint64_t WorkOverBudgetTenths(const ImportReport& report);

// What the file was recognised as, in English for the command line: "a PKCS#12 key container".
std::string_view FileKindText(CertificateFileKind kind);

// Why an outcome was refused, in English for the command line: "a private key, not a certificate".
std::string_view ImportProblemText(ImportProblem problem);

}  // namespace korvelin::core
