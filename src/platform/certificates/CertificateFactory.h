// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Makes keys and certificates on the spot, for the demo and for tests: GOST R 34.10-2001 keys in
// certificates signed with GOST R 34.11-94/34.10-2001 ("1.2.643.2.2.3") by a CA of its own, GOST
// R 34.10-2012 keys (256 and 512 bits) in certificates signed with GOST R 34.11-2012/34.10-2012
// 256 ("1.2.643.7.1.1.3.2") by a second CA of the same name, or, for the cases that need another
// algorithm, ECDSA P-256 keys in certificates signed with SHA-256 by their own key. Names take any attributes in any order (short names or dotted object identifiers,
// Cyrillic, quotes, multi-valued relative names); serials are given as their DER content bytes.
// Chains of any depth and revocation lists are made from certificates issued here.
// Nothing is written anywhere: callers decide where certificates and keys go.
// Failures throw CertificateFactoryError.

#include "platform/openssl/OpenSslPointers.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace korvelin::platform {

class CertificateFactoryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct NameAttribute {
    std::string key;                 // short name ("CN", "OU", ...) or dotted object identifier
    std::string value;               // UTF-8
    bool joinsPrevious = false;      // part of the previous attribute's multi-valued relative name
};

using DistinguishedName = std::vector<NameAttribute>;

enum class KeyKind {
    gost2001,      // GOST R 34.10-2001, parameter set A; signed by the test CA
    gost2012_256,  // GOST R 34.10-2012 256 bits, parameter set A; signed by the test CA of 2012
    gost2012_512,  // GOST R 34.10-2012 512 bits, parameter set A; signed by the test CA of 2012
    ecdsaP256,     // ECDSA on P-256; signed with ecdsa-with-SHA256 by its own key
};

struct CertificateDraft {
    DistinguishedName subject;
    // The issuer name written into the certificate; the CA's name when not given.
    std::optional<DistinguishedName> issuer;
    // Big-endian two's-complement content octets, minimal as DER wants them: {0x00, 0x80} is the
    // positive 128, {0x80} is −128.
    std::vector<std::uint8_t> serial{0x01};
    std::string notBefore = "20100305070809Z";  // GeneralizedTime text
    std::string notAfter = "20350101000000Z";
    KeyKind key = KeyKind::gost2001;
    // A key usage extension in OpenSSL's configuration form ("critical,digitalSignature,keyEncipherment").
    std::optional<std::string> keyUsage;
    // A subject key identifier extension with these bytes.
    std::optional<std::vector<std::uint8_t>> subjectKeyIdentifier;
    // A basic constraints extension in OpenSSL's configuration form ("critical,CA:TRUE").
    std::optional<std::string> basicConstraints;
    // A subject alternative name extension in OpenSSL's configuration form ("email:a@b.ru").
    std::optional<std::string> subjectAltName;
};

// One certificate a revocation list names.
struct RevokedEntry {
    std::vector<std::uint8_t> serial;  // content octets, as CertificateDraft::serial
    std::string revocationDate;        // GeneralizedTime text
    std::optional<int> reason;         // a CRLReason code (1: keyCompromise); no reason code when not given
};

struct CrlDraft {
    std::string thisUpdate = "20200101000000Z";  // GeneralizedTime text
    std::string nextUpdate = "20491231000000Z";
    std::vector<RevokedEntry> revoked;
};

// A certificate with its private key.
struct IssuedCertificate {
    X509Ptr certificate;
    EvpPkeyPtr key;

    std::vector<std::uint8_t> der() const;
    std::string pem() const;
    // The private key as PKCS#8, encrypted (PBES2, AES-256-CBC) when a password is given.
    std::vector<std::uint8_t> pkcs8Der(const std::optional<std::string>& password = std::nullopt) const;
    std::string pkcs8Pem(const std::optional<std::string>& password = std::nullopt) const;
};

class CertificateFactory {
public:
    // Activates the GOST engine and makes the CAs, self-signed GOST certificates named `authority`
    // (by default "CN=Тестовый УЦ, O=Корвелин тест, C=RU"): one with a 2001 key, one with a 2012
    // 256-bit key, each a CA by its extensions (basic constraints "critical,CA:TRUE", key usage
    // "critical,keyCertSign,cRLSign"), so that a chain to it holds once it is trusted.
    explicit CertificateFactory(DistinguishedName authority = authorityName());

    IssuedCertificate issue(const CertificateDraft& draft) const;
    // A certificate of the draft's subject and key, signed by `issuer` and named as issued by it
    // (unless the draft names another issuer).
    static IssuedCertificate issueBy(const CertificateDraft& draft, const IssuedCertificate& issuer);
    // A certificate signed by its own key and named as issued by its subject.
    static IssuedCertificate selfSigned(const CertificateDraft& draft);
    // A version 2 revocation list (DER) of `issuer`'s name, signed by its key.
    static std::vector<std::uint8_t> issueCrl(const CrlDraft& draft, const IssuedCertificate& issuer);

    const IssuedCertificate& authority() const { return authority_; }
    const IssuedCertificate& authority2012() const { return authority2012_; }
    // The default CA name.
    static DistinguishedName authorityName();

    // A fresh key of that kind.
    static EvpPkeyPtr generateKey(KeyKind kind);

private:
    DistinguishedName authorityName_;
    IssuedCertificate authority_;
    IssuedCertificate authority2012_;
};

}  // namespace korvelin::platform
