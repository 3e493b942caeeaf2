// SPDX-License-Identifier: GPL-3.0-or-later
// Key containers and key files as an import reads them, on arbitrary input, with a small budget of
// password work so that no input stalls on its iteration counts. The first byte picks the reader:
//   0  a file to import: PKCS#12 (OpenSSL's schemes and our own GOST PBES2), PEM, PKCS#7, DER,
//      revocation lists;
//   1  a certificate file and its key file: two bytes of the first one's length, then both;
//   2  GOST PBES2 alone: two bytes of the AlgorithmIdentifier's length, then it and the ciphertext;
//   3  a GOST key blob (RFC 5958, version 0 or 1), read and handed to the engine.
// Every password asked is the one of the seeds. A key said to belong to a certificate that is not
// there, or a reading that passes its budget, is a crash.

#include "FuzzEngine.h"

#include "platform/keys/GostPbes2.h"
#include "platform/keys/OneAsymmetricKey.h"
#include "platform/keys/PasswordPrompt.h"
#include "platform/keys/PasswordWork.h"
#include "platform/stores/CertificateFileContent.h"

#include <openssl/err.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>

namespace {

using namespace korvelin;

// About a twentieth of a second; the published containers ask for some 200 000.
constexpr platform::PasswordWork fuzzWorkBudget = 250'000;

constexpr char seedPassword[] = "Пароль для PFX";

class SeedPassword final : public platform::PasswordPrompt {
public:
    std::optional<platform::SecretText> askPassword(const platform::KeyOwner&, int) override
    {
        return platform::SecretText(seedPassword);
    }
};

void fail(const char* what)
{
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

void readFile(std::span<const std::uint8_t> file, std::optional<std::span<const std::uint8_t>> keyFile)
{
    SeedPassword prompt;
    platform::PasswordWorkControl control;
    control.budget = fuzzWorkBudget;
    platform::PasswordWork spent = 0;
    control.progress = [&](platform::PasswordWork done, platform::PasswordWork total) {
        spent = done;
        if (done > total || total > fuzzWorkBudget)
            fail("a password try went beyond its budget");
    };
    const platform::CertificateFileContent content
        = platform::readCertificateFileContent(file, keyFile, &prompt, "fuzz.p12", control);
    for (const platform::CarriedKey& key : content.keys) {
        if (key.certificate >= content.certificates.size() || !key.key)
            fail("a key belongs to a certificate that is not there");
    }
    if (content.container == platform::ContainerStatus::tooMuchWork && content.passwordWork <= fuzzWorkBudget)
        fail("refused for its work within the budget");
    // A file of lists is one whichever reader takes it, and its lists are whole.
    const bool lists = content.kind == platform::CertificateFileKind::revocationLists;
    if (lists != (content.crls.size() > 0) || (lists && !content.certificates.empty()))
        fail("revocation lists beside another kind of content");
    if (!keyFile && lists && platform::readRevocationListFile(file).crls != content.crls)
        fail("the lists differ between the two readers");
    for (const std::vector<std::uint8_t>& der : content.crls) {
        const unsigned char* cursor = der.data();
        X509_CRL* crl = d2i_X509_CRL(nullptr, &cursor, static_cast<long>(der.size()));
        const bool whole = crl != nullptr && cursor == der.data() + der.size();
        X509_CRL_free(crl);
        if (!whole)
            fail("a revocation list that does not decode whole");
    }
}

void decryptGostPart(std::span<const std::uint8_t> input)
{
    if (input.size() < 2)
        return;
    const std::size_t length = static_cast<std::size_t>(input[0]) << 8 | input[1];
    input = input.subspan(2);
    if (length > input.size())
        return;
    const auto algorithm = input.first(length);
    const unsigned char* cursor = algorithm.data();
    X509_ALGOR* decoded = d2i_X509_ALGOR(nullptr, &cursor, static_cast<long>(algorithm.size()));
    const platform::PasswordWork work = platform::schemeWork(decoded);
    X509_ALGOR_free(decoded);
    if (work > fuzzWorkBudget)
        return;
    const std::span<const std::uint8_t> password(reinterpret_cast<const std::uint8_t*>(seedPassword),
                                                 sizeof seedPassword - 1);
    platform::SecretBytes plaintext;
    const platform::ErrorCode code = platform::decryptGostPbes2(algorithm, password, input.subspan(length), plaintext);
    if (code != platform::error::success && !plaintext.empty())
        fail("a refused decryption left plaintext behind");
}

void readKeyBlob(std::span<const std::uint8_t> der)
{
    std::optional<platform::OneAsymmetricKey> key = platform::readOneAsymmetricKey(der);
    if (!key)
        return;
    EVP_PKEY_free(EVP_PKCS82PKEY(key->info.get()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::gostEngine();
    if (size == 0)
        return 0;
    const std::span<const std::uint8_t> input(data + 1, size - 1);
    switch (data[0] % 4) {
    case 0:
        readFile(input, std::nullopt);
        break;
    case 1:
        if (input.size() >= 2) {
            const std::size_t length = static_cast<std::size_t>(input[0]) << 8 | input[1];
            const auto rest = input.subspan(2);
            if (length <= rest.size())
                readFile(rest.first(length), rest.subspan(length));
        }
        break;
    case 2:
        decryptGostPart(input);
        break;
    default:
        readKeyBlob(input);
        break;
    }
    ERR_clear_error();
    return 0;
}
