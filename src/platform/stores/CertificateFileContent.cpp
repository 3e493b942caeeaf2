// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/stores/CertificateFileContent.h"

#include "platform/certificates/CertificateContext.h"
#include "platform/certificates/CertificateNames.h"
#include "platform/keys/GostPbes2.h"
#include "platform/keys/OneAsymmetricKey.h"
#include "platform/keys/PasswordPrompt.h"
#include "platform/keys/PasswordWork.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/pkcs7.h>

#include <algorithm>
#include <optional>
#include <string>

namespace korvelin::platform {

namespace {

// Files that do not parse as one form are tried as the next; their errors must not stay behind.
struct ClearOpenSslErrors {
    ClearOpenSslErrors() = default;
    ClearOpenSslErrors(const ClearOpenSslErrors&) = delete;
    ClearOpenSslErrors& operator=(const ClearOpenSslErrors&) = delete;
    ~ClearOpenSslErrors() { ERR_clear_error(); }
};

void freePkcs7Stack(STACK_OF(PKCS7)* stack)
{
    sk_PKCS7_pop_free(stack, PKCS7_free);
}

void freeSafeBagStack(STACK_OF(PKCS12_SAFEBAG)* stack)
{
    sk_PKCS12_SAFEBAG_pop_free(stack, PKCS12_SAFEBAG_free);
}

using Pkcs12Ptr = std::unique_ptr<PKCS12, OpenSslFree<PKCS12_free>>;
using Pkcs7Ptr = std::unique_ptr<PKCS7, OpenSslFree<PKCS7_free>>;
using Pkcs7StackPtr = std::unique_ptr<STACK_OF(PKCS7), OpenSslFree<freePkcs7Stack>>;
using SafeBagStackPtr = std::unique_ptr<STACK_OF(PKCS12_SAFEBAG), OpenSslFree<freeSafeBagStack>>;

// An object decoded from DER that takes the whole content, or nothing.
template <typename T, auto Decode, auto Free>
std::unique_ptr<T, OpenSslFree<Free>> decodeWhole(std::span<const std::uint8_t> der)
{
    const unsigned char* cursor = der.data();
    std::unique_ptr<T, OpenSslFree<Free>> object(Decode(nullptr, &cursor, static_cast<long>(der.size())));
    if (object && cursor != der.data() + der.size())
        object.reset();
    return object;
}

std::unique_ptr<CertificateContext> contextOf(X509Ptr certificate, std::size_t position)
{
    return std::make_unique<CertificateContext>(
        std::make_shared<StoredCertificate>(StoredCertificate{std::move(certificate), {}}), position);
}

void addCertificate(CertificateFileContent& content, X509Ptr certificate)
{
    content.certificates.push_back(contextOf(std::move(certificate), content.certificates.size()));
}

// The certificates a PKCS#7 certificate bag carries; false when it is no such bag.
bool addBagCertificates(CertificateFileContent& content, PKCS7* bag)
{
    if (bag == nullptr || PKCS7_type_is_signed(bag) == 0 || bag->d.sign == nullptr)
        return false;
    STACK_OF(X509)* certificates = bag->d.sign->cert;
    for (int i = 0; i < sk_X509_num(certificates); ++i)
        addCertificate(content, shareX509(sk_X509_value(certificates, i)));
    return true;
}

bool isCrlDer(std::span<const std::uint8_t> der)
{
    return decodeWhole<X509_CRL, d2i_X509_CRL, X509_CRL_free>(der) != nullptr;
}

bool isPem(std::span<const std::uint8_t> content)
{
    const std::string_view text(reinterpret_cast<const char*>(content.data()), content.size());
    return text.find("-----BEGIN ") != std::string_view::npos;
}

bool isPrivateKeyBlock(const std::string& name)
{
    return name == PEM_STRING_PKCS8INF || name == PEM_STRING_PKCS8 || name == PEM_STRING_RSA
           || name == PEM_STRING_ECPRIVATEKEY || name == PEM_STRING_DSA || name == "ANY PRIVATE KEY";
}

// One block of a PEM file, its DER wiped when it goes.
struct PemBlock {
    std::string name;
    SecretBytes der;
};

std::optional<PemBlock> nextPemBlock(BIO* bio)
{
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long length = 0;
    if (PEM_read_bio(bio, &name, &header, &data, &length) != 1)
        return std::nullopt;
    PemBlock block{name, SecretBytes(std::span<const std::uint8_t>(data, static_cast<std::size_t>(length)))};
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_clear_free(data, static_cast<std::size_t>(length));
    return block;
}

// Certificate blocks (each a certificate, or a PKCS#7 bag of them) in the order of the file;
// blocks of other kinds are passed over. A certificate or revocation list block that does not
// decode makes the whole file unrecognised: nothing of it is dropped in silence. Revocation lists
// make a file of lists only when it holds no certificate and no key.
CertificateFileContent readPem(std::span<const std::uint8_t> bytes)
{
    CertificateFileContent content;
    BioPtr bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
    if (!bio)
        return content;
    bool bag = false;
    bool key = false;
    std::vector<std::vector<std::uint8_t>> crls;
    std::optional<PemBlock> block;
    while ((block = nextPemBlock(bio.get()))) {
        const std::span<const std::uint8_t> der = block->der.bytes();
        if (block->name == PEM_STRING_X509 || block->name == PEM_STRING_X509_OLD) {
            X509Ptr certificate = decodeWhole<X509, d2i_X509, X509_free>(der);
            if (!certificate)
                return {};
            addCertificate(content, std::move(certificate));
        } else if (block->name == PEM_STRING_X509_TRUSTED) {
            X509Ptr certificate = decodeWhole<X509, d2i_X509_AUX, X509_free>(der);
            if (!certificate)
                return {};
            addCertificate(content, std::move(certificate));
        } else if (block->name == PEM_STRING_PKCS7) {
            if (!addBagCertificates(content, decodeWhole<PKCS7, d2i_PKCS7, PKCS7_free>(der).get()))
                return {};
            bag = true;
        } else if (block->name == PEM_STRING_X509_CRL) {
            if (!isCrlDer(der))
                return {};
            crls.emplace_back(der.begin(), der.end());
        } else if (isPrivateKeyBlock(block->name)) {
            key = true;
            const bool pkcs8 = block->name == PEM_STRING_PKCS8INF || block->name == PEM_STRING_PKCS8;
            if (pkcs8 && !content.pemKey)
                content.pemKey = std::move(block->der);
        }
    }
    if (bag)
        content.kind = CertificateFileKind::pkcs7Bag;
    else if (content.certificates.size() > 1)
        content.kind = CertificateFileKind::pemBundle;
    else if (content.certificates.size() == 1)
        content.kind = CertificateFileKind::certificate;
    else if (key)
        content.kind = CertificateFileKind::privateKey;
    else if (!crls.empty()) {
        content.kind = CertificateFileKind::revocationLists;
        content.crls = std::move(crls);
    }
    return content;
}

bool isPrivateKeyDer(std::span<const std::uint8_t> der)
{
    return decodeWhole<PKCS8_PRIV_KEY_INFO, d2i_PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free>(der)
           || decodeWhole<X509_SIG, d2i_X509_SIG, X509_SIG_free>(der)
           || decodeWhole<EVP_PKEY, d2i_AutoPrivateKey, EVP_PKEY_free>(der);
}

// A password as the PKCS#12 calls take it; no data at all is distinct from the empty text.
struct ContainerPassword {
    const char* data = nullptr;
    int length = 0;

    bool empty() const { return length == 0; }
    std::span<const std::uint8_t> bytes() const
    {
        return {reinterpret_cast<const std::uint8_t*>(data), static_cast<std::size_t>(length)};
    }
};

// A key as the container holds it, before it is matched with its certificate.
struct ContainerKey {
    EvpPkeyPtr key;
    SecretBytes storedForm;
    std::vector<std::uint8_t> statedPublicKey;  // the public key a version 1 key states beside it
};

enum class Unpacked { done, notOpened, damaged, tooMuchWork, cancelled };

// The work of one password try: what is known of it so far, what is done, and whether the next
// derivation may begin.
class WorkMeter {
public:
    WorkMeter(const PasswordWorkControl& control, PasswordWork known) : control_(control), known_(known) {}

    // Work found in a part just decrypted; false when the try would then pass the budget.
    bool reveal(PasswordWork work)
    {
        known_ = addWork(known_, work);
        return known_ <= control_.budget;
    }
    bool cancelled() const { return control_.cancel.stop_requested(); }
    void done(PasswordWork work)
    {
        done_ = std::min(addWork(done_, work), known_);
        if (control_.progress)
            control_.progress(done_, known_);
    }
    PasswordWork known() const { return known_; }

private:
    const PasswordWorkControl& control_;
    PasswordWork known_;
    PasswordWork done_ = 0;
};

// The work of decrypting with `algorithm`: for GOST 28147-89 under PBES2, OpenSSL's derivation and
// then, when OpenSSL cannot read the result, our own.
PasswordWork decryptionWork(const X509_ALGOR* algorithm)
{
    if (algorithm == nullptr)
        return 0;
    const PasswordWork once = schemeWork(algorithm);
    return isGost28147Pbes2(derOf(algorithm, i2d_X509_ALGOR)) ? addWork(once, once) : once;
}

// The work of the bags' keys: each protected key's derivation, and each key protected anew with the
// password (any key may be: one that came unprotected, or one that only our own code decrypts).
PasswordWork bagsWork(const STACK_OF(PKCS12_SAFEBAG)* bags)
{
    PasswordWork work = 0;
    for (int i = 0; i < sk_PKCS12_SAFEBAG_num(bags); ++i) {
        const PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(bags, i);
        switch (PKCS12_SAFEBAG_get_nid(bag)) {
        case NID_keyBag:
            work = addWork(work, protectionWork());
            break;
        case NID_pkcs8ShroudedKeyBag: {
            const X509_ALGOR* algorithm = nullptr;
            X509_SIG_get0(PKCS12_SAFEBAG_get0_pkcs8(bag), &algorithm, nullptr);
            work = addWork(work, addWork(decryptionWork(algorithm), protectionWork()));
            break;
        }
        case NID_safeContentsBag:
            work = addWork(work, bagsWork(PKCS12_SAFEBAG_get0_safes(bag)));
            break;
        default:
            break;
        }
    }
    return work;
}

// The work of a password try as far as it shows before any derivation: the MAC, each encrypted
// part, and the keys of the parts that are not encrypted.
PasswordWork visibleWork(PKCS12* container)
{
    PasswordWork work = macWork(container);
    Pkcs7StackPtr safes(PKCS12_unpack_authsafes(container));
    for (int i = 0; safes && i < sk_PKCS7_num(safes.get()); ++i) {
        PKCS7* safe = sk_PKCS7_value(safes.get(), i);
        const int type = OBJ_obj2nid(safe->type);
        if (type == NID_pkcs7_data) {
            const SafeBagStackPtr bags(PKCS12_unpack_p7data(safe));
            if (bags)
                work = addWork(work, bagsWork(bags.get()));
        } else if (type == NID_pkcs7_encrypted && safe->d.encrypted != nullptr
                   && safe->d.encrypted->enc_data != nullptr) {
            work = addWork(work, decryptionWork(safe->d.encrypted->enc_data->algorithm));
        }
    }
    return work;
}

SecretBytes plainForm(const PKCS8_PRIV_KEY_INFO* info)
{
    unsigned char* der = nullptr;
    const int length = i2d_PKCS8_PRIV_KEY_INFO(info, &der);
    SecretBytes bytes;
    if (length > 0)
        bytes = SecretBytes(std::span<const std::uint8_t>(der, static_cast<std::size_t>(length)));
    OPENSSL_clear_free(der, length > 0 ? static_cast<std::size_t>(length) : 0);
    return bytes;
}

// A key that the container held unprotected: protected by the container's password as PKCS#8
// with PBES2 (AES-256-CBC, PBKDF2 with HMAC-SHA-256), as `openssl pkcs8 -topk8` writes it.
SecretBytes protectedForm(PKCS8_PRIV_KEY_INFO* info, ContainerPassword password)
{
    X509SigPtr sealed(PKCS8_encrypt(-1, EVP_aes_256_cbc(), password.data, password.length, nullptr, 0,
                                    PKCS5_DEFAULT_ITER, info));
    if (!sealed)
        return {};
    const std::vector<std::uint8_t> der = derOf(sealed.get(), i2d_X509_SIG);
    return SecretBytes(der);
}

std::optional<ContainerKey> keyOf(PKCS8_PRIV_KEY_INFO* info, SecretBytes storedForm)
{
    EvpPkeyPtr key(EVP_PKCS82PKEY(info));
    if (!key || storedForm.empty())
        return std::nullopt;
    return ContainerKey{std::move(key), std::move(storedForm), {}};
}

SafeBagStackPtr decodeSafeContents(std::span<const std::uint8_t> der)
{
    const unsigned char* cursor = der.data();
    SafeBagStackPtr bags(reinterpret_cast<STACK_OF(PKCS12_SAFEBAG)*>(
        ASN1_item_d2i(nullptr, &cursor, static_cast<long>(der.size()), ASN1_ITEM_rptr(PKCS12_SAFEBAGS))));
    if (bags && cursor != der.data() + der.size())
        bags.reset();
    return bags;
}

// A part under PBES2 with the GOST ciphers, decrypted by our own code where OpenSSL cannot: a wrong
// password, or a scheme neither knows, leaves it unopened.
Unpacked decryptGostPart(const X509_ALGOR* algorithm, const ASN1_OCTET_STRING* ciphertext, ContainerPassword password,
                         SecretBytes& plaintext)
{
    if (ciphertext == nullptr)
        return Unpacked::damaged;
    const std::vector<std::uint8_t> scheme = derOf(algorithm, i2d_X509_ALGOR);
    const std::span<const std::uint8_t> encrypted(ciphertext->data, static_cast<std::size_t>(ciphertext->length));
    const ErrorCode code = decryptGostPbes2(scheme, password.bytes(), encrypted, plaintext);
    if (code == error::success)
        return Unpacked::done;
    if (code == error::wrongPassword || code == error::unknownAlgorithm)
        return Unpacked::notOpened;
    return Unpacked::damaged;
}

bool isCtrAcpkmScheme(const X509_ALGOR* algorithm)
{
    return isCtrAcpkmPbes2(derOf(algorithm, i2d_X509_ALGOR));
}

// The bags of an encrypted part: OpenSSL decrypts what it can, our own GOST PBES2 the rest. The keys
// of the bags are counted before any of them is derived.
Unpacked openEncryptedSafe(PKCS7* safe, ContainerPassword password, WorkMeter& meter, SafeBagStackPtr& bags)
{
    const PKCS7_ENC_CONTENT* content = safe->d.encrypted != nullptr ? safe->d.encrypted->enc_data : nullptr;
    if (content == nullptr || content->algorithm == nullptr)
        return Unpacked::damaged;
    if (meter.cancelled())
        return Unpacked::cancelled;
    const Unpacked opened = [&] {
        if (!isCtrAcpkmScheme(content->algorithm)) {
            bags.reset(PKCS12_unpack_p7encdata(safe, password.data, password.length));
            if (bags)
                return Unpacked::done;
        }
        SecretBytes plaintext;
        const Unpacked decrypted = decryptGostPart(content->algorithm, content->enc_data, password, plaintext);
        if (decrypted != Unpacked::done)
            return decrypted;
        // Without an OMAC a wrong password gives other bytes, which do not parse.
        bags = decodeSafeContents(plaintext.bytes());
        return bags ? Unpacked::done : Unpacked::notOpened;
    }();
    meter.done(decryptionWork(content->algorithm));
    if (opened == Unpacked::done && !meter.reveal(bagsWork(bags.get())))
        return Unpacked::tooMuchWork;
    return opened;
}

// A shrouded key bag's key. What OpenSSL decrypts and reads is kept as it came, so the store reads
// it back the same way; a key that needed our own GOST PBES2, or came as a version 1 key with its
// public key (which OpenSSL does not read), is kept protected by the password as an unprotected
// key bag's key is.
Unpacked openShroudedKey(const X509_SIG* sealed, ContainerPassword password, std::optional<ContainerKey>& key)
{
    const X509_ALGOR* algorithm = nullptr;
    const ASN1_OCTET_STRING* ciphertext = nullptr;
    X509_SIG_get0(sealed, &algorithm, &ciphertext);
    if (algorithm == nullptr)
        return Unpacked::damaged;
    if (!isCtrAcpkmScheme(algorithm)) {
        Pkcs8InfoPtr info(PKCS8_decrypt(sealed, password.data, password.length));
        if (info) {
            // A key sealed with no password at all is kept plain.
            key = keyOf(info.get(), password.empty() ? plainForm(info.get()) : SecretBytes(derOf(sealed, i2d_X509_SIG)));
            return key ? Unpacked::done : Unpacked::damaged;
        }
    }
    SecretBytes plaintext;
    const Unpacked decrypted = decryptGostPart(algorithm, ciphertext, password, plaintext);
    if (decrypted != Unpacked::done)
        return decrypted;
    std::optional<OneAsymmetricKey> read = readOneAsymmetricKey(plaintext.bytes());
    if (!read)
        return Unpacked::notOpened;
    PKCS8_PRIV_KEY_INFO* info = read->info.get();
    key = keyOf(info, password.empty() ? plainForm(info) : protectedForm(info, password));
    if (!key)
        return Unpacked::damaged;
    key->statedPublicKey = std::move(read->publicKey);
    return Unpacked::done;
}

Unpacked unpackBags(const STACK_OF(PKCS12_SAFEBAG)* bags, ContainerPassword password, WorkMeter& meter,
                    std::vector<X509Ptr>& certificates, std::vector<ContainerKey>& keys)
{
    for (int i = 0; i < sk_PKCS12_SAFEBAG_num(bags); ++i) {
        const PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(bags, i);
        switch (PKCS12_SAFEBAG_get_nid(bag)) {
        case NID_certBag:
            if (PKCS12_SAFEBAG_get_bag_nid(bag) == NID_x509Certificate) {
                X509Ptr certificate(PKCS12_SAFEBAG_get1_cert(bag));
                if (!certificate)
                    return Unpacked::damaged;
                certificates.push_back(std::move(certificate));
            }
            break;
        case NID_keyBag: {
            if (meter.cancelled())
                return Unpacked::cancelled;
            auto* info = const_cast<PKCS8_PRIV_KEY_INFO*>(PKCS12_SAFEBAG_get0_p8inf(bag));
            auto key = keyOf(info, password.empty() ? plainForm(info) : protectedForm(info, password));
            meter.done(protectionWork());
            if (!key)
                return Unpacked::damaged;
            keys.push_back(std::move(*key));
            break;
        }
        case NID_pkcs8ShroudedKeyBag: {
            if (meter.cancelled())
                return Unpacked::cancelled;
            std::optional<ContainerKey> key;
            const X509_SIG* sealed = PKCS12_SAFEBAG_get0_pkcs8(bag);
            const Unpacked opened = openShroudedKey(sealed, password, key);
            const X509_ALGOR* algorithm = nullptr;
            X509_SIG_get0(sealed, &algorithm, nullptr);
            meter.done(addWork(decryptionWork(algorithm), protectionWork()));
            if (opened != Unpacked::done)
                return opened;
            keys.push_back(std::move(*key));
            break;
        }
        case NID_safeContentsBag: {
            const Unpacked nested = unpackBags(PKCS12_SAFEBAG_get0_safes(bag), password, meter, certificates, keys);
            if (nested != Unpacked::done)
                return nested;
            break;
        }
        default:
            break;  // CRLs and secrets are not for the certificate stores
        }
    }
    return Unpacked::done;
}

Unpacked unpackContainer(PKCS12* container, ContainerPassword password, WorkMeter& meter,
                         std::vector<X509Ptr>& certificates, std::vector<ContainerKey>& keys)
{
    Pkcs7StackPtr safes(PKCS12_unpack_authsafes(container));
    if (!safes)
        return Unpacked::damaged;
    for (int i = 0; i < sk_PKCS7_num(safes.get()); ++i) {
        PKCS7* safe = sk_PKCS7_value(safes.get(), i);
        const int type = OBJ_obj2nid(safe->type);
        SafeBagStackPtr bags;
        if (type == NID_pkcs7_data) {
            bags.reset(PKCS12_unpack_p7data(safe));
            if (!bags)
                return Unpacked::damaged;
        } else if (type == NID_pkcs7_encrypted) {
            const Unpacked opened = openEncryptedSafe(safe, password, meter, bags);
            if (opened != Unpacked::done)
                return opened;
        } else {
            continue;  // public-key protected parts are not supported
        }
        const Unpacked unpacked = unpackBags(bags.get(), password, meter, certificates, keys);
        if (unpacked != Unpacked::done)
            return unpacked;
    }
    return Unpacked::done;
}

// Whether the container's integrity code fits this password: true or false, or nothing when the
// code cannot be computed at all.
std::optional<bool> macFits(PKCS12* container, ContainerPassword password, WorkMeter& meter)
{
    ERR_clear_error();
    const int verified = PKCS12_verify_mac(container, password.data, password.length);
    meter.done(macWork(container));
    if (verified == 1)
        return true;
    // A code that differs raises no error; one that cannot be computed does.
    if (ERR_peek_last_error() == 0)
        return false;
    return std::nullopt;
}

// The place of the certificate that `key` belongs to; nothing when none.
std::optional<std::size_t> ownerOf(const CertificateFileContent& content, EVP_PKEY* key)
{
    for (std::size_t i = 0; i < content.certificates.size(); ++i) {
        if (X509_check_private_key(content.certificates[i]->x509(), key) == 1)
            return i;
    }
    return std::nullopt;
}

// A key that states its public key must state its certificate's: as the certificate holds it, or
// (as RFC 9548's GOST keys do) the content of the OCTET STRING a GOST certificate wraps it in.
bool statesItsCertificatesKey(const ContainerKey& key, const CertificateContext& certificate)
{
    if (key.statedPublicKey.empty())
        return true;
    const ASN1_BIT_STRING* bits = X509_get0_pubkey_bitstr(certificate.x509());
    if (bits == nullptr)
        return false;
    const std::span<const std::uint8_t> stated = key.statedPublicKey;
    if (std::ranges::equal(stated, std::span<const std::uint8_t>(bits->data, static_cast<std::size_t>(bits->length))))
        return true;
    const unsigned char* cursor = bits->data;
    const std::unique_ptr<ASN1_OCTET_STRING, OpenSslFree<ASN1_OCTET_STRING_free>> wrapped(
        d2i_ASN1_OCTET_STRING(nullptr, &cursor, bits->length));
    return wrapped && cursor == bits->data + bits->length
           && std::ranges::equal(stated, std::span<const std::uint8_t>(wrapped->data,
                                                                       static_cast<std::size_t>(wrapped->length)));
}

CertificateFileContent damagedContainer()
{
    CertificateFileContent content;
    content.kind = CertificateFileKind::pkcs12;
    content.container = ContainerStatus::unreadable;
    return content;
}

CertificateFileContent readPkcs12(PKCS12* container, PasswordPrompt* prompt, std::string_view description,
                                  const PasswordWorkControl& control)
{
    CertificateFileContent content;
    content.kind = CertificateFileKind::pkcs12;
    content.passwordWork = visibleWork(container);
    if (content.passwordWork > control.budget) {
        content.container = ContainerStatus::tooMuchWork;
        return content;
    }
    std::vector<X509Ptr> certificates;
    std::vector<ContainerKey> keys;
    const auto tryPassword = [&](ContainerPassword password) -> std::optional<ContainerStatus> {
        certificates.clear();
        keys.clear();
        WorkMeter meter(control, content.passwordWork);
        if (PKCS12_mac_present(container) == 1) {
            if (meter.cancelled())
                return ContainerStatus::cancelled;
            const std::optional<bool> fits = macFits(container, password, meter);
            if (!fits)
                return ContainerStatus::unreadable;
            if (!*fits)
                return std::nullopt;
        }
        const Unpacked unpacked = unpackContainer(container, password, meter, certificates, keys);
        content.passwordWork = std::max(content.passwordWork, meter.known());
        switch (unpacked) {
        case Unpacked::done:
            return ContainerStatus::opened;
        case Unpacked::notOpened:
            // With a verified code the password is right: what will not open is beyond us.
            return PKCS12_mac_present(container) == 1 ? std::optional(ContainerStatus::unreadable) : std::nullopt;
        case Unpacked::tooMuchWork:
            return ContainerStatus::tooMuchWork;
        case Unpacked::cancelled:
            return ContainerStatus::cancelled;
        case Unpacked::damaged:
            break;
        }
        return ContainerStatus::unreadable;
    };

    std::optional<ContainerStatus> status = tryPassword({nullptr, 0});
    if (!status)
        status = tryPassword({"", 0});
    const int attempts = prompt != nullptr ? std::max(prompt->attempts(), 1) : 0;
    KeyOwner owner;
    owner.container = std::string(description);
    for (int attempt = 1; !status && attempt <= attempts; ++attempt) {
        if (control.cancel.stop_requested()) {
            status = ContainerStatus::cancelled;
            break;
        }
        const std::optional<SecretText> asked = prompt->askPassword(owner, attempt);
        if (!asked)
            status = ContainerStatus::passwordDeclined;
        else
            status = tryPassword({asked->data(), static_cast<int>(asked->size())});
    }
    if (!status && attempts == 0)
        status = ContainerStatus::passwordDeclined;
    content.container = status.value_or(ContainerStatus::wrongPassword);
    if (content.container != ContainerStatus::opened)
        return content;

    for (X509Ptr& certificate : certificates)
        addCertificate(content, std::move(certificate));
    for (ContainerKey& key : keys) {
        const std::optional<std::size_t> owner = ownerOf(content, key.key.get());
        if (!owner) {
            content.strayKey = true;
        } else if (!statesItsCertificatesKey(key, *content.certificates[*owner])) {
            return damagedContainer();
        } else {
            content.keys.push_back({*owner, std::move(key.key), std::move(key.storedForm)});
        }
    }
    return content;
}

CertificateFileContent readDer(std::span<const std::uint8_t> der, PasswordPrompt* prompt,
                               std::string_view description, const PasswordWorkControl& control)
{
    CertificateFileContent content;
    if (X509Ptr certificate = decodeWhole<X509, d2i_X509, X509_free>(der)) {
        content.kind = CertificateFileKind::certificate;
        addCertificate(content, std::move(certificate));
    } else if (Pkcs12Ptr container = decodeWhole<PKCS12, d2i_PKCS12, PKCS12_free>(der)) {
        return readPkcs12(container.get(), prompt, description, control);
    } else if (addBagCertificates(content, decodeWhole<PKCS7, d2i_PKCS7, PKCS7_free>(der).get())) {
        content.kind = CertificateFileKind::pkcs7Bag;
    } else if (isCrlDer(der)) {
        content.kind = CertificateFileKind::revocationLists;
        content.crls.emplace_back(der.begin(), der.end());
    } else if (isPrivateKeyDer(der)) {
        content.kind = CertificateFileKind::privateKey;
    }
    return content;
}

void readKeyFile(CertificateFileContent& content, std::span<const std::uint8_t> keyFile, PasswordPrompt* prompt,
                 std::string_view description, PasswordWork budget)
{
    KeyOwner keyOwner;
    if (content.certificates.size() == 1) {
        const X509* certificate = content.certificates.front()->x509();
        keyOwner.subject = nameToString(X509_get_subject_name(certificate), NameForm::x500, 256).text;
        keyOwner.serial = serialNumberOf(certificate);
    } else {
        keyOwner.container = std::string(description);
    }
    PrivateKeyRead read = readPrivateKey(keyFile, prompt, keyOwner, budget);
    content.keyFile = read.status;
    content.passwordWork = read.work;
    if (read.status != KeyFileStatus::read)
        return;
    const std::optional<std::size_t> owner = ownerOf(content, read.key.get());
    if (owner)
        content.keys.push_back({*owner, std::move(read.key), SecretBytes(keyFile)});
    else
        content.strayKey = true;
}

}  // namespace

CertificateFileContent readCertificateFileContent(std::span<const std::uint8_t> bytes,
                                                  std::optional<std::span<const std::uint8_t>> keyFile,
                                                  PasswordPrompt* prompt, std::string_view description,
                                                  const PasswordWorkControl& control)
{
    const ClearOpenSslErrors clearErrors;
    CertificateFileContent content = isPem(bytes) ? readPem(bytes) : readDer(bytes, prompt, description, control);
    if (!keyFile && content.pemKey)
        keyFile = content.pemKey->bytes();
    if (keyFile && content.kind != CertificateFileKind::pkcs12 && !content.certificates.empty())
        readKeyFile(content, *keyFile, prompt, description, control.budget);
    return content;
}

CertificateFileContent readRevocationListFile(std::span<const std::uint8_t> bytes)
{
    const ClearOpenSslErrors clearErrors;
    CertificateFileContent content;
    if (isPem(bytes)) {
        content = readPem(bytes);
        if (content.kind != CertificateFileKind::revocationLists)
            return {};
    } else if (isCrlDer(bytes)) {
        content.kind = CertificateFileKind::revocationLists;
        content.crls.emplace_back(bytes.begin(), bytes.end());
    }
    return content;
}

}  // namespace korvelin::platform
