// SPDX-License-Identifier: GPL-3.0-or-later
// Private keys as RFC 5958 writes them, read into PKCS#8 the engine takes; keys made at test time.

#include "platform/keys/OneAsymmetricKey.h"
#include "support/CertificateFactory.h"

#include <openssl/x509.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvelin::platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes element(std::uint8_t tag, const Bytes& content)
{
    Bytes out{tag};
    if (content.size() < 0x80) {
        out.push_back(static_cast<std::uint8_t>(content.size()));
    } else {
        out.push_back(0x82);
        out.push_back(static_cast<std::uint8_t>(content.size() >> 8));
        out.push_back(static_cast<std::uint8_t>(content.size() & 0xff));
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

Bytes joined(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

TEST(OneAsymmetricKey, ReadsVersionZeroAndVersionOneWithItsPublicKey)
{
    const test::IssuedCertificate owner = test::issueCertificate("Владелец", {0x21});
    // The generated key as PKCS#8: SEQUENCE { INTEGER 0, AlgorithmIdentifier, OCTET STRING }.
    const Bytes pkcs8 = owner.pkcs8Der();
    ASSERT_GT(pkcs8.size(), 5U);
    const std::size_t header = 2 + ((pkcs8[1] & 0x80) != 0 ? pkcs8[1] & 0x7f : 0);
    const Bytes versionZero{0x02, 0x01, 0x00};
    const Bytes algorithmAndKey(pkcs8.begin() + static_cast<std::ptrdiff_t>(header + 3), pkcs8.end());
    const ASN1_BIT_STRING* bits = X509_get0_pubkey_bitstr(owner.certificate.get());
    const Bytes stated(bits->data, bits->data + bits->length);
    const Bytes publicKey = element(0x81, joined({{0x00}, stated}));
    const Bytes attributes = element(0xa0, element(0x30, joined({element(0x06, {0x55, 0x04, 0x03}),
                                                                 element(0x31, element(0x0c, {'k'}))})));

    const struct {
        std::string what;
        Bytes der;
        bool read;
        Bytes publicKey;
    } cases[] = {
        {"version 0", pkcs8, true, {}},
        {"version 1 with its public key", element(0x30, joined({{0x02, 0x01, 0x01}, algorithmAndKey, publicKey})), true,
         stated},
        {"version 1 with attributes and its public key",
         element(0x30, joined({{0x02, 0x01, 0x01}, algorithmAndKey, attributes, publicKey})), true, stated},
        {"version 1 without a public key", element(0x30, joined({{0x02, 0x01, 0x01}, algorithmAndKey})), true, {}},
        {"version 0 with a public key", element(0x30, joined({versionZero, algorithmAndKey, publicKey})), false, {}},
        {"version 2", element(0x30, joined({{0x02, 0x01, 0x02}, algorithmAndKey, publicKey})), false, {}},
        {"the public key before the attributes",
         element(0x30, joined({{0x02, 0x01, 0x01}, algorithmAndKey, publicKey, attributes})), false, {}},
        {"an empty public key", element(0x30, joined({{0x02, 0x01, 0x01}, algorithmAndKey, element(0x81, {})})), false,
         {}},
        {"bytes after the key", joined({pkcs8, {0x00}}), false, {}},
        {"nothing", {}, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<OneAsymmetricKey> key = readOneAsymmetricKey(c.der);
        ASSERT_EQ(key.has_value(), c.read);
        if (!key)
            continue;
        EXPECT_EQ(key->publicKey, c.publicKey);
        const EvpPkeyPtr read(EVP_PKCS82PKEY(key->info.get()));
        ASSERT_TRUE(read);
        EXPECT_EQ(EVP_PKEY_eq(read.get(), owner.key.get()), 1);
    }
}

}  // namespace
}  // namespace korvelin::platform
