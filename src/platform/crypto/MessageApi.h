#pragma once

// The message calls of the crypto service: sign and encrypt in one step, decrypt, open a message,
// read its signer, find the signer's certificate, verify a signature.

#include "platform/crypto/CertificateContext.h"
#include "platform/crypto/IntegerBlob.h"
#include "platform/crypto/ProviderApi.h"
#include "platform/crypto/StoreApi.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace korvelin::platform {

using Bytes = std::vector<std::uint8_t>;

inline constexpr char gostR3411_94Oid[] = "1.2.643.2.2.9";
inline constexpr char gost28147Oid[] = "1.2.643.2.2.21";

// What signing takes: the signing certificate (its private key is found through it), the hash
// algorithm and the certificates the message carries. No attributes of any kind.
struct SignParameters {
    const CertificateContext* signingCertificate = nullptr;
    std::string hashAlgorithm;
    std::vector<const CertificateContext*> messageCertificates;
};

// What encrypting takes: the provider that encrypts and the content-encryption algorithm.
struct EncryptParameters {
    ProviderContext* provider = nullptr;
    std::string contentEncryptionAlgorithm;
};

// The stores whose certificates, with the user's private keys, may decrypt a message.
struct DecryptParameters {
    std::vector<CertificateStore*> stores;
};

// How a signer is named in a message: the encoded issuer name and the serial number.
struct SignerInfo {
    Bytes issuer;
    IntegerBlob serialNumber;
};

// Hands over the certificate that verifies the signer named by `signer`.
using GetSignerCertificate = std::function<const CertificateContext*(const SignerInfo& signer)>;

struct VerifyParameters {
    GetSignerCertificate getSignerCertificate;
};

// A message opened for querying, as an implementation of MessageApi defines it.
class Message {
public:
    virtual ~Message() = default;
};

class MessageApi;

class MessageClose {
public:
    MessageClose() = default;
    explicit MessageClose(MessageApi* api) : api_(api) {}
    void operator()(Message* message) const;

private:
    MessageApi* api_ = nullptr;
};

using MessageHandle = std::unique_ptr<Message, MessageClose>;

class MessageApi {
public:
    virtual ~MessageApi() = default;

    // CryptSignAndEncryptMessage: the DER of an enveloped message for `recipients` whose content is
    // the DER of a signed message of `content`. Nothing on failure, with the last error set.
    virtual std::optional<Bytes> signAndEncrypt(const SignParameters& sign, const EncryptParameters& encrypt,
                                                std::span<const CertificateContext* const> recipients,
                                                std::span<const std::uint8_t> content)
        = 0;

    // CryptDecryptMessage: the content of an enveloped message, decrypted with the private key of a
    // certificate of the given stores that the message is addressed to.
    virtual std::optional<Bytes> decryptMessage(const DecryptParameters& parameters,
                                                std::span<const std::uint8_t> message)
        = 0;

    // CryptQueryObject on a binary blob: the message it holds.
    virtual MessageHandle queryMessage(std::span<const std::uint8_t> blob) = 0;

    // CryptMsgGetParam(CMSG_SIGNER_INFO_PARAM): the signer at `index`.
    virtual std::optional<SignerInfo> signerInfo(Message& message, std::uint32_t index) = 0;

    // CertFindCertificateInStore(CERT_FIND_SUBJECT_CERT): the first certificate of `store` with the
    // signer's issuer and serial number.
    virtual CertificateHandle findSubjectCertificate(CertificateStore& store, const SignerInfo& signer) = 0;

    // CryptVerifyMessageSignature: checks the signature of the signer at `signerIndex` with the
    // certificate the callback hands over (no chain, no certificate of the message) and gives the
    // signed content.
    virtual std::optional<Bytes> verifyMessageSignature(const VerifyParameters& parameters, std::uint32_t signerIndex,
                                                        std::span<const std::uint8_t> message)
        = 0;

    // Called by MessageHandle; callers close by resetting the handle.
    virtual void closeMessage(Message* message) noexcept = 0;

protected:
    MessageHandle makeMessageHandle(std::unique_ptr<Message> message)
    {
        return MessageHandle(message.release(), MessageClose(this));
    }
};

}  // namespace korvelin::platform
