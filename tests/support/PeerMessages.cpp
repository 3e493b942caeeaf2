// SPDX-License-Identifier: GPL-3.0-or-later
// The engine interface is deprecated in OpenSSL 3 but is the only way the GOST engine offers its ciphers.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "support/PeerMessages.h"

#include "oracle/CmsMessages.h"
#include "platform/openssl/GostEngine.h"
#include "platform/openssl/OpenSslPointers.h"
#include "platform/system/SystemError.h"

#include <gtest/gtest.h>

#include <openssl/cms.h>
#include <openssl/engine.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>

#include <memory>

namespace korvelin::test {

namespace {

std::string signedByPeer(const OpenSslPeer& peer, const std::string& content,
                         const std::vector<const IssuedCertificate*>& signers, bool signedAttributes, NamedBy naming,
                         bool carriesCertificates, bool streamed)
{
    const auto input = peer.write("content.bin", content);
    std::vector<std::string> arguments{"cms", "-sign", "-binary", "-nodetach", "-in", input.string(), "-outform",
                                       "DER", "-out", peer.file("signed.der").string()};
    // GOST R 34.11-94 for 2001 keys; a 2012 key signs over the GOST R 34.11-2012 hash of its size,
    // the engine's choice for it.
    if (!signers.empty() && EVP_PKEY_get_base_id(signers.front()->key.get()) == NID_id_GostR3410_2001)
        arguments.insert(arguments.end(), {"-md", "md_gost94"});
    for (std::size_t i = 0; i < signers.size(); ++i) {
        const std::string index = std::to_string(i);
        arguments.insert(arguments.end(), {"-signer", peer.write("signer" + index + ".pem", signers[i]->pem()).string(),
                                           "-inkey",
                                           peer.write("signer" + index + ".key", signers[i]->pkcs8Pem()).string()});
    }
    if (!signedAttributes)
        arguments.push_back("-noattr");
    if (naming == NamedBy::keyIdentifier)
        arguments.push_back("-keyid");
    if (!carriesCertificates)
        arguments.push_back("-nocerts");
    if (streamed)
        arguments.push_back("-stream");
    const ProcessResult signedResult = peer.run(arguments);
    EXPECT_EQ(signedResult.exitCode, 0) << signedResult.err;
    return readFile(peer.file("signed.der"));
}

}  // namespace

std::string peerSign(const OpenSslPeer& peer, const std::string& content,
                     const std::vector<const IssuedCertificate*>& signers, bool signedAttributes, NamedBy naming,
                     bool carriesCertificates)
{
    return signedByPeer(peer, content, signers, signedAttributes, naming, carriesCertificates, false);
}

std::string peerSignStreamed(const OpenSslPeer& peer, const std::string& content,
                             const std::vector<const IssuedCertificate*>& signers, bool signedAttributes)
{
    return signedByPeer(peer, content, signers, signedAttributes, NamedBy::issuerAndSerial, true, true);
}

std::string withSignatureBroken(const std::string& signedMessage, int index)
{
    const auto* cursor = reinterpret_cast<const unsigned char*>(signedMessage.data());
    const std::unique_ptr<CMS_ContentInfo, platform::OpenSslFree<CMS_ContentInfo_free>> message(
        d2i_CMS_ContentInfo(nullptr, &cursor, static_cast<long>(signedMessage.size())));
    STACK_OF(CMS_SignerInfo)* signers = message ? CMS_get0_SignerInfos(message.get()) : nullptr;
    EXPECT_TRUE(signers != nullptr && index < sk_CMS_SignerInfo_num(signers));
    if (signers == nullptr || index >= sk_CMS_SignerInfo_num(signers))
        return signedMessage;
    const ASN1_OCTET_STRING* signature = CMS_SignerInfo_get0_signature(sk_CMS_SignerInfo_value(signers, index));
    const std::string value(reinterpret_cast<const char*>(ASN1_STRING_get0_data(signature)),
                            static_cast<std::size_t>(ASN1_STRING_length(signature)));
    std::string broken = signedMessage;
    const auto at = broken.find(value);
    EXPECT_NE(at, std::string::npos);
    if (at != std::string::npos)
        broken[at + value.size() / 2] ^= 0x01;
    return broken;
}

std::string peerEncrypt(const OpenSslPeer& peer, const std::string& inner, const IssuedCertificate& recipient,
                        const std::string& cipher)
{
    const auto input = peer.write("inner.der", inner);
    const auto recipientFile = peer.write("recipient.pem", recipient.pem());
    const ProcessResult encrypted
        = peer.run({"cms", "-encrypt", "-binary", cipher, "-in", input.string(), "-outform", "DER", "-out",
                    peer.file("message.der").string(), recipientFile.string()});
    EXPECT_EQ(encrypted.exitCode, 0) << encrypted.err;
    return readFile(peer.file("message.der"));
}

std::string peerEncryptFor(const OpenSslPeer& peer, const std::string& inner,
                           const std::vector<const IssuedCertificate*>& recipients, NamedBy naming)
{
    const auto input = peer.write("inner.der", inner);
    std::vector<std::string> arguments{"cms", "-encrypt", "-binary", "-gost89", "-in", input.string(), "-outform", "DER",
                                       "-out", peer.file("message.der").string()};
    if (naming == NamedBy::keyIdentifier)
        arguments.push_back("-keyid");
    for (std::size_t i = 0; i < recipients.size(); ++i)
        arguments.push_back(peer.write("recipient" + std::to_string(i) + ".pem", recipients[i]->pem()).string());
    const ProcessResult encrypted = peer.run(arguments);
    EXPECT_EQ(encrypted.exitCode, 0) << encrypted.err;
    return readFile(peer.file("message.der"));
}

std::string encryptNested(const std::string& signedMessage, const IssuedCertificate& recipient)
{
    const oracle::Bytes contentInfo(signedMessage.begin(), signedMessage.end());
    const auto signedData = oracle::bareSignedData(contentInfo);
    EXPECT_TRUE(signedData) << "not a signed message";
    X509* const recipients[] = {recipient.certificate.get()};
    const EVP_CIPHER* cipher = ENGINE_get_cipher(platform::GostEngine::activate(), NID_id_Gost28147_89);
    const auto message = signedData
                             ? oracle::envelop(*signedData, recipients, cipher, oracle::InnerForm::bareSignedData)
                             : std::nullopt;
    EXPECT_TRUE(message) << std::hex << platform::lastError();
    return message ? std::string(message->begin(), message->end()) : std::string();
}

std::string peerEncryptStreamed(const OpenSslPeer& peer, const std::string& inner, const IssuedCertificate& recipient)
{
    const auto input = peer.write("inner.der", inner);
    const auto recipientFile = peer.write("recipient.pem", recipient.pem());
    const ProcessResult encrypted
        = peer.run({"cms", "-encrypt", "-binary", "-stream", "-gost89", "-in", input.string(), "-outform", "DER",
                    "-out", peer.file("message.ber").string(), recipientFile.string()});
    EXPECT_EQ(encrypted.exitCode, 0) << encrypted.err;
    return readFile(peer.file("message.ber"));
}

}  // namespace korvelin::test
