// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Recognising what a file brought to the certificate stores holds: one certificate, a PEM bundle,
// a PKCS#7 certificate bag, a PKCS#12 key container (with its private keys), a private key alone,
// certificate revocation lists, or none of these; and taking its certificates out, with the private
// keys that come with them in the file or in a key file of their own, or its lists.

#include "platform/certificates/CertificateContext.h"
#include "platform/openssl/OpenSslPointers.h"
#include "platform/keys/PasswordWork.h"
#include "platform/keys/PrivateKeyFile.h"
#include "platform/secrets/SecretBytes.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace korvelin::platform {

class PasswordPrompt;

enum class CertificateFileKind {
    certificate,   // one certificate, PEM or DER
    pemBundle,     // several certificates in PEM
    pkcs7Bag,      // a PKCS#7 certificate bag (.p7b, .p7c), PEM or DER
    pkcs12,        // a PKCS#12 key container (.pfx, .p12)
    privateKey,    // a private key alone
    revocationLists,  // certificate revocation lists: one in DER, or one or more in PEM
    unrecognised,  // none of these
};

enum class ContainerStatus {
    opened,            // read (also every file that is no container)
    passwordDeclined,  // the container needs a password and none was given
    wrongPassword,     // the password does not open the container
    unreadable,        // damaged, or protected by an algorithm that is not available
    tooMuchWork,       // a password try would take more work than the budget allows
    cancelled,         // the reading was cancelled
};

// A private key that came with one of the file's certificates.
struct CarriedKey {
    std::size_t certificate = 0;  // its certificate's place in CertificateFileContent::certificates
    EvpPkeyPtr key;
    // The key file as the store is to keep it: a key file given as it came; a container's key as
    // PKCS#8 DER, protected by the container's password as it came when OpenSSL reads that form,
    // else (unprotected, or under a GOST scheme only our own code decrypts) protected by it anew;
    // plain only when the container had no password.
    SecretBytes storedForm;
};

struct CertificateFileContent {
    CertificateFileKind kind = CertificateFileKind::unrecognised;
    ContainerStatus container = ContainerStatus::opened;
    // The certificates in the order of the file; contexts of no store.
    std::vector<std::unique_ptr<CertificateContext>> certificates;
    std::vector<CarriedKey> keys;
    // The revocation lists in the order of the file, each as its DER; only of a file of lists (the
    // lists of a PEM file that holds certificates or a key too are passed over, as PKCS#7 bags' are).
    std::vector<std::vector<std::uint8_t>> crls;
    // How the key file given was read; nothing when none was given or the file is a container
    // (which brings its own keys; a key file is not read with it).
    std::optional<KeyFileStatus> keyFile;
    // A key of the container, or the key file, belongs to none of the certificates.
    bool strayKey = false;
    // A PKCS#8 key block of a PEM file beside its certificates (as `openssl pkcs12 -nodes` writes
    // them), as it came; read as the key file when none is given.
    std::optional<SecretBytes> pemKey;
    // The work one password try of the container, or of the key file, asks for as far as it was
    // known when the reading ended (PasswordWork.h).
    PasswordWork passwordWork = 0;
};

// `keyFile`, when given, is the private key of one of the certificates, read instead of a key block
// of the file itself (PKCS#8, PEM or DER, plain or
// protected). A container or key file that needs a password asks `prompt` once, naming a container
// by `description`, a key by its certificate's subject when there is one certificate; a container
// without a password (none, or the empty one) asks nothing.
// The whole work of a password try (the container's MAC, its encrypted parts, its protected keys and
// the keys protected anew, or the key file's derivation) is counted before the first derivation, and
// a file that asks for more than `control.budget` is refused without any; a part's keys, known only
// once it is decrypted, are counted before any of them is derived. Each try has the whole budget.
// `control` hears of the progress after each derivation and may cancel between two.
CertificateFileContent readCertificateFileContent(std::span<const std::uint8_t> content,
                                                  std::optional<std::span<const std::uint8_t>> keyFile,
                                                  PasswordPrompt* prompt, std::string_view description,
                                                  const PasswordWorkControl& control = {});

// What a file holds when only revocation lists are looked for in it, as in a file too large for
// anything else: its lists (kind revocationLists), or nothing (unrecognised).
CertificateFileContent readRevocationListFile(std::span<const std::uint8_t> content);

}  // namespace korvelin::platform
