// SPDX-License-Identifier: GPL-3.0-or-later
// The engine interface is deprecated in OpenSSL 3 but is the only way to reach the GOST digest object.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "platform/certificates/CertificateFactory.h"

#include "platform/openssl/GostEngine.h"

#include <openssl/ec.h>
#include <openssl/engine.h>
#include <openssl/err.h>
#include <openssl/obj_mac.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <utility>

namespace korvelin::platform {

namespace {

void require(bool condition, const char* what)
{
    if (condition)
        return;
    std::string message = std::string("cannot make a certificate: ") + what;
    if (const unsigned long code = ERR_peek_last_error(); code != 0) {
        char reason[256];
        ERR_error_string_n(code, reason, sizeof reason);
        message += std::string(" (") + reason + ")";
    }
    ERR_clear_error();
    throw CertificateFactoryError(message);
}

std::string bioText(BIO* bio)
{
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<std::size_t>(length));
}


using NamePtr = std::unique_ptr<X509_NAME, OpenSslFree<X509_NAME_free>>;
using IntegerPtr = std::unique_ptr<ASN1_INTEGER, OpenSslFree<ASN1_INTEGER_free>>;

NamePtr makeName(const DistinguishedName& attributes)
{
    NamePtr name(X509_NAME_new());
    require(name != nullptr, "X509_NAME_new");
    for (const NameAttribute& attribute : attributes) {
        const int set = attribute.joinsPrevious ? -1 : 0;
        const int location = attribute.joinsPrevious ? X509_NAME_entry_count(name.get()) : -1;
        ASN1_OBJECT* object = OBJ_txt2obj(attribute.key.c_str(), 0);
        require(object != nullptr, "unknown attribute key");
        const int added = X509_NAME_add_entry_by_OBJ(
            name.get(), object, V_ASN1_UTF8STRING, reinterpret_cast<const unsigned char*>(attribute.value.data()),
            static_cast<int>(attribute.value.size()), location, set);
        ASN1_OBJECT_free(object);
        require(added == 1, "X509_NAME_add_entry");
    }
    return name;
}

IntegerPtr makeSerial(const std::vector<std::uint8_t>& content)
{
    require(!content.empty() && content.size() < 127, "serial length");
    std::vector<unsigned char> der{V_ASN1_INTEGER, static_cast<unsigned char>(content.size())};
    der.insert(der.end(), content.begin(), content.end());
    const unsigned char* cursor = der.data();
    IntegerPtr serial(d2i_ASN1_INTEGER(nullptr, &cursor, static_cast<long>(der.size())));
    require(serial != nullptr, "serial content is not a minimal DER integer");
    return serial;
}

const EVP_MD* gostDigest(int nid)
{
    ENGINE* engine = GostEngine::activate();
    require(engine != nullptr, "the GOST engine is not installed");
    const EVP_MD* digest = ENGINE_get_digest(engine, nid);
    require(digest != nullptr, "GOST digest");
    return digest;
}

bool isGost2012(KeyKind kind)
{
    return kind == KeyKind::gost2012_256 || kind == KeyKind::gost2012_512;
}

void addExtension(X509* certificate, int nid, const std::string& value, const char* what)
{
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, nullptr, nid, value.c_str());
    require(extension != nullptr, what);
    const int added = X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
    require(added == 1, "X509_add_ext");
}

// The digest that goes with a GOST signing key.
const EVP_MD* gostDigestFor(EVP_PKEY* signingKey)
{
    const int signingType = EVP_PKEY_get_base_id(signingKey);
    return gostDigest(signingType == NID_id_GostR3410_2001      ? NID_id_GostR3411_94
                      : signingType == NID_id_GostR3410_2012_512 ? NID_id_GostR3411_2012_512
                                                                   : NID_id_GostR3411_2012_256);
}

using TimePtr = std::unique_ptr<ASN1_TIME, OpenSslFree<ASN1_TIME_free>>;

TimePtr makeTime(const std::string& text)
{
    TimePtr time(ASN1_TIME_new());
    require(time != nullptr && ASN1_TIME_set_string_X509(time.get(), text.c_str()) == 1, "time");
    return time;
}

// `authority` signs the certificate, which names `issuerName` as its issuer; a certificate without
// one signs itself.
IssuedCertificate buildNamed(const CertificateDraft& draft, const IssuedCertificate* authority,
                             const X509_NAME* issuerName)
{
    IssuedCertificate result;
    result.key = CertificateFactory::generateKey(draft.key);
    result.certificate.reset(X509_new());
    X509* certificate = result.certificate.get();
    require(certificate != nullptr, "X509_new");
    require(X509_set_version(certificate, 2) == 1, "version");
    require(X509_set_serialNumber(certificate, makeSerial(draft.serial).get()) == 1, "serial");
    require(X509_set_subject_name(certificate, makeName(draft.subject).get()) == 1, "subject");
    require(X509_set_issuer_name(certificate, issuerName) == 1, "issuer");
    require(ASN1_TIME_set_string_X509(X509_getm_notBefore(certificate), draft.notBefore.c_str()) == 1, "notBefore");
    require(ASN1_TIME_set_string_X509(X509_getm_notAfter(certificate), draft.notAfter.c_str()) == 1, "notAfter");
    require(X509_set_pubkey(certificate, result.key.get()) == 1, "public key");
    if (draft.basicConstraints)
        addExtension(certificate, NID_basic_constraints, *draft.basicConstraints, "basic constraints");
    if (draft.keyUsage)
        addExtension(certificate, NID_key_usage, *draft.keyUsage, "key usage");
    if (draft.subjectAltName)
        addExtension(certificate, NID_subject_alt_name, *draft.subjectAltName, "subject alternative name");
    if (draft.subjectKeyIdentifier) {
        std::unique_ptr<ASN1_OCTET_STRING, OpenSslFree<ASN1_OCTET_STRING_free>> keyId(ASN1_OCTET_STRING_new());
        require(keyId != nullptr
                    && ASN1_OCTET_STRING_set(keyId.get(), draft.subjectKeyIdentifier->data(),
                                             static_cast<int>(draft.subjectKeyIdentifier->size()))
                           == 1,
                "subject key identifier");
        require(X509_add1_ext_i2d(certificate, NID_subject_key_identifier, keyId.get(), 0, X509V3_ADD_DEFAULT) == 1,
                "X509_add1_ext_i2d");
    }

    const bool gostSigned = draft.key != KeyKind::ecdsaP256;
    EVP_PKEY* signingKey = gostSigned && authority != nullptr ? authority->key.get() : result.key.get();
    const EVP_MD* digest = gostSigned ? gostDigestFor(signingKey) : EVP_sha256();
    require(X509_sign(certificate, signingKey, digest) > 0, "sign");
    return result;
}

// The 2001 CA signs a 2001 key, the 2012 CA a 2012 key.
IssuedCertificate build(const CertificateDraft& draft, const IssuedCertificate* authority,
                        const DistinguishedName& defaultIssuer)
{
    return buildNamed(draft, authority, makeName(draft.issuer.value_or(defaultIssuer)).get());
}

using RevokedPtr = std::unique_ptr<X509_REVOKED, OpenSslFree<X509_REVOKED_free>>;

}  // namespace

std::vector<std::uint8_t> IssuedCertificate::der() const
{
    const int length = i2d_X509(certificate.get(), nullptr);
    require(length > 0, "i2d_X509");
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length));
    unsigned char* out = bytes.data();
    i2d_X509(certificate.get(), &out);
    return bytes;
}

std::string IssuedCertificate::pem() const
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    require(PEM_write_bio_X509(bio.get(), certificate.get()) == 1, "PEM_write_bio_X509");
    return bioText(bio.get());
}

std::vector<std::uint8_t> IssuedCertificate::pkcs8Der(const std::optional<std::string>& password) const
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    const int written
        = password ? i2d_PKCS8PrivateKey_bio(bio.get(), key.get(), EVP_aes_256_cbc(), password->c_str(),
                                             static_cast<int>(password->size()), nullptr, nullptr)
                   : i2d_PKCS8PrivateKey_bio(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    require(written == 1, "i2d_PKCS8PrivateKey_bio");
    const std::string bytes = bioText(bio.get());
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

std::string IssuedCertificate::pkcs8Pem(const std::optional<std::string>& password) const
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    const int written
        = password ? PEM_write_bio_PKCS8PrivateKey(bio.get(), key.get(), EVP_aes_256_cbc(), password->c_str(),
                                                   static_cast<int>(password->size()), nullptr, nullptr)
                   : PEM_write_bio_PKCS8PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    require(written == 1, "PEM_write_bio_PKCS8PrivateKey");
    return bioText(bio.get());
}

CertificateFactory::CertificateFactory(DistinguishedName authority) : authorityName_(std::move(authority))
{
    CertificateDraft draft;
    draft.subject = authorityName_;
    draft.basicConstraints = "critical,CA:TRUE";
    draft.keyUsage = "critical,keyCertSign,cRLSign";
    draft.serial = {0x0C, 0xA0};
    authority_ = build(draft, nullptr, authorityName_);
    draft.serial = {0x0C, 0xA1};
    draft.key = KeyKind::gost2012_256;
    authority2012_ = build(draft, nullptr, authorityName_);
}

DistinguishedName CertificateFactory::authorityName()
{
    return {{"CN", "Тестовый УЦ"}, {"O", "Корвелин тест"}, {"C", "RU"}};
}

IssuedCertificate CertificateFactory::issue(const CertificateDraft& draft) const
{
    return build(draft, isGost2012(draft.key) ? &authority2012_ : &authority_, authorityName_);
}

IssuedCertificate CertificateFactory::issueBy(const CertificateDraft& draft, const IssuedCertificate& issuer)
{
    if (draft.issuer)
        return buildNamed(draft, &issuer, makeName(*draft.issuer).get());
    return buildNamed(draft, &issuer, X509_get_subject_name(issuer.certificate.get()));
}

IssuedCertificate CertificateFactory::selfSigned(const CertificateDraft& draft)
{
    return buildNamed(draft, nullptr, makeName(draft.issuer.value_or(draft.subject)).get());
}

std::vector<std::uint8_t> CertificateFactory::issueCrl(const CrlDraft& draft, const IssuedCertificate& issuer)
{
    X509CrlPtr crl(X509_CRL_new());
    require(crl != nullptr, "X509_CRL_new");
    require(X509_CRL_set_version(crl.get(), 1) == 1, "CRL version");
    require(X509_CRL_set_issuer_name(crl.get(), X509_get_subject_name(issuer.certificate.get())) == 1, "CRL issuer");
    require(X509_CRL_set1_lastUpdate(crl.get(), makeTime(draft.thisUpdate).get()) == 1, "thisUpdate");
    require(X509_CRL_set1_nextUpdate(crl.get(), makeTime(draft.nextUpdate).get()) == 1, "nextUpdate");
    for (const RevokedEntry& entry : draft.revoked) {
        RevokedPtr revoked(X509_REVOKED_new());
        require(revoked != nullptr, "X509_REVOKED_new");
        require(X509_REVOKED_set_serialNumber(revoked.get(), makeSerial(entry.serial).get()) == 1, "revoked serial");
        require(X509_REVOKED_set_revocationDate(revoked.get(), makeTime(entry.revocationDate).get()) == 1,
                "revocation date");
        if (entry.reason) {
            std::unique_ptr<ASN1_ENUMERATED, OpenSslFree<ASN1_ENUMERATED_free>> reason(ASN1_ENUMERATED_new());
            require(reason != nullptr && ASN1_ENUMERATED_set(reason.get(), *entry.reason) == 1, "reason");
            require(X509_REVOKED_add1_ext_i2d(revoked.get(), NID_crl_reason, reason.get(), 0, 0) == 1, "reason code");
        }
        require(X509_CRL_add0_revoked(crl.get(), revoked.get()) == 1, "X509_CRL_add0_revoked");
        static_cast<void>(revoked.release());
    }
    require(X509_CRL_sort(crl.get()) == 1, "X509_CRL_sort");
    require(X509_CRL_sign(crl.get(), issuer.key.get(), gostDigestFor(issuer.key.get())) > 0, "sign the CRL");
    return derOf(crl.get(), i2d_X509_CRL);
}

EvpPkeyPtr CertificateFactory::generateKey(KeyKind kind)
{
    GostEngine::activate();
    const int type = kind == KeyKind::gost2001       ? NID_id_GostR3410_2001
                     : kind == KeyKind::gost2012_256 ? NID_id_GostR3410_2012_256
                     : kind == KeyKind::gost2012_512 ? NID_id_GostR3410_2012_512
                                                     : EVP_PKEY_EC;
    EvpPkeyCtxPtr context(EVP_PKEY_CTX_new_id(type, nullptr));
    require(context != nullptr, "key context");
    require(EVP_PKEY_keygen_init(context.get()) == 1, "keygen init");
    if (kind != KeyKind::ecdsaP256)
        require(EVP_PKEY_CTX_ctrl_str(context.get(), "paramset", "A") > 0, "GOST parameter set");
    else
        require(EVP_PKEY_CTX_set_ec_paramgen_curve_nid(context.get(), NID_X9_62_prime256v1) > 0, "curve");
    EVP_PKEY* key = nullptr;
    require(EVP_PKEY_keygen(context.get(), &key) == 1, "keygen");
    return EvpPkeyPtr(key);
}

}  // namespace korvelin::platform
