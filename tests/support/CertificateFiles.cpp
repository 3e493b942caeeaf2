// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/CertificateFiles.h"

#include <gtest/gtest.h>

#include <openssl/pkcs12.h>

namespace korvelin::test {

namespace {

std::string pemOf(const std::vector<const IssuedCertificate*>& certificates)
{
    std::string pem;
    for (const IssuedCertificate* certificate : certificates)
        pem += certificate->pem();
    return pem;
}

}  // namespace

std::filesystem::path MakeKeyContainer(const OpenSslPeer& peer, const std::string& name,
                                       const IssuedCertificate& owner, const std::vector<const IssuedCertificate*>& chain,
                                       const std::string& password, const std::vector<std::string>& protection)
{
    const auto certificate = peer.write(name + "-owner.pem", owner.pem());
    const auto key = peer.write(name + "-owner.key", owner.pkcs8Pem());
    std::vector<std::string> arguments{"pkcs12", "-export", "-in", certificate.string(), "-inkey", key.string(),
                                       "-passout", "pass:" + password, "-out", peer.file(name).string()};
    if (!chain.empty()) {
        const auto chainFile = peer.write(name + "-chain.pem", pemOf(chain));
        arguments.insert(arguments.end(), {"-certfile", chainFile.string()});
    }
    arguments.insert(arguments.end(), protection.begin(), protection.end());
    const ProcessResult made = peer.run(arguments);
    EXPECT_EQ(made.exitCode, 0) << made.err;
    std::filesystem::remove(key);
    return peer.file(name);
}

std::filesystem::path MakeCertificateBag(const OpenSslPeer& peer, const std::string& name,
                                         const std::vector<const IssuedCertificate*>& certificates,
                                         const std::string& form)
{
    std::vector<std::string> arguments{"crl2pkcs7", "-nocrl", "-outform", form, "-out", peer.file(name).string()};
    if (!certificates.empty())
        arguments.insert(arguments.end(), {"-certfile", peer.write(name + ".pem", pemOf(certificates)).string()});
    const ProcessResult made = peer.run(arguments);
    EXPECT_EQ(made.exitCode, 0) << made.err;
    return peer.file(name);
}

std::vector<std::uint8_t> MakeKeyContainerOfShape(const IssuedCertificate& owner, const std::string& password,
                                                  const ContainerShape& shape)
{
    const auto freeBags = [](STACK_OF(PKCS12_SAFEBAG)* bags) { sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free); };
    STACK_OF(PKCS12_SAFEBAG)* certificateBags = nullptr;
    STACK_OF(PKCS12_SAFEBAG)* keyBags = nullptr;
    STACK_OF(PKCS7)* safes = nullptr;
    std::vector<std::uint8_t> der;
    const char* pass = password.c_str();
    PKCS12_SAFEBAG* first = nullptr;
    if (PKCS12_add_cert(&certificateBags, owner.certificate.get()) != nullptr
        && (first = PKCS12_add_key(&keyBags, owner.key.get(), 0, shape.keyIterations, NID_aes_256_cbc, pass))
               != nullptr) {
        for (int i = 1; i < shape.keyBags; ++i)
            sk_PKCS12_SAFEBAG_push(keyBags, static_cast<PKCS12_SAFEBAG*>(
                                                ASN1_item_dup(ASN1_ITEM_rptr(PKCS12_SAFEBAG), first)));
        // -1: a part in the open.
        const int keyPart = shape.keysInEncryptedPart ? NID_aes_256_cbc : -1;
        if (PKCS12_add_safe(&safes, certificateBags, -1, 0, nullptr) == 1
            && PKCS12_add_safe(&safes, keyBags, keyPart, shape.keyIterations, pass) == 1) {
            PKCS12* container = PKCS12_add_safes(safes, 0);
            const EVP_MD* digest = shape.macDigest != nullptr ? shape.macDigest : EVP_sha256();
            if (container != nullptr
                && PKCS12_set_mac(container, pass, -1, nullptr, 0, shape.macIterations, digest) == 1)
                der = platform::derOf(container, i2d_PKCS12);
            PKCS12_free(container);
        }
    }
    freeBags(certificateBags);
    freeBags(keyBags);
    sk_PKCS7_pop_free(safes, PKCS7_free);
    EXPECT_FALSE(der.empty());
    return der;
}

std::vector<std::uint8_t> WithMacIterations(const std::vector<std::uint8_t>& der, std::int64_t iterations)
{
    const unsigned char* cursor = der.data();
    PKCS12* container = d2i_PKCS12(nullptr, &cursor, static_cast<long>(der.size()));
    const ASN1_INTEGER* count = nullptr;
    if (container != nullptr)
        PKCS12_get0_mac(nullptr, nullptr, nullptr, &count, container);
    std::vector<std::uint8_t> changed;
    if (count != nullptr && ASN1_INTEGER_set_int64(const_cast<ASN1_INTEGER*>(count), iterations) == 1)
        changed = platform::derOf(container, i2d_PKCS12);
    PKCS12_free(container);
    EXPECT_FALSE(changed.empty());
    return changed;
}

std::vector<std::uint8_t> KeyFileAskingIterations(std::int64_t iterations)
{
    std::vector<std::uint8_t> der;
    X509_ALGOR* scheme = PKCS5_pbe2_set_iv(EVP_aes_256_cbc(), static_cast<int>(iterations), nullptr, 0, nullptr,
                                           NID_hmacWithSHA256);
    X509_SIG* sealed = X509_SIG_new();
    X509_ALGOR* algorithm = nullptr;
    ASN1_OCTET_STRING* ciphertext = nullptr;
    if (scheme != nullptr && sealed != nullptr) {
        X509_SIG_getm(sealed, &algorithm, &ciphertext);
        const std::vector<std::uint8_t> noKey(48, 0x5a);
        if (X509_ALGOR_copy(algorithm, scheme) == 1 && ASN1_OCTET_STRING_set(ciphertext, noKey.data(), 48) == 1)
            der = platform::derOf(sealed, i2d_X509_SIG);
    }
    X509_ALGOR_free(scheme);
    X509_SIG_free(sealed);
    EXPECT_FALSE(der.empty());
    return der;
}

}  // namespace korvelin::test
