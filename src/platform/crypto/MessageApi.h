// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The message calls of the crypto service, on streams: sign and encrypt in one step, decrypt, open
// a message, read its signer, find the signer's certificate, verify a signature.

#include "platform/cms/EnvelopeOutline.h"
#include "platform/cms/MessageStreams.h"
#include "platform/cms/ObjectIdentifiers.h"
#include "platform/cms/SignedDataReader.h"
#include "platform/certificates/CertificateContext.h"
#include "platform/certificates/IntegerBlob.h"
#include "platform/certificates/SystemTime.h"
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
inline constexpr char gostR3411_2012_256Oid[] = "1.2.643.7.1.1.2.2";
inline constexpr char gostR3411_2012_512Oid[] = "1.2.643.7.1.1.2.3";
inline constexpr char gost28147Oid[] = "1.2.643.2.2.21";
// The content ciphers for GOST R 34.10-2012 recipients only.
using cms::kuznyechikCtrAcpkmOmacOid;
using cms::magmaCtrAcpkmOmacOid;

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

// The stores whose certificates, with the user's private keys, may decrypt a message; and, when
// given, the outline told what the message says of its recipients and content cipher as it is
// read (it must outlive the decrypted stream).
struct DecryptParameters {
    std::vector<CertificateStore*> stores;
    cms::EnvelopeOutline* outline = nullptr;
};

// How a signer is named in a message: the encoded issuer name and the serial number, or (both
// empty then) the subject key identifier; the signing time its signed attributes state, when
// they state one that can be read (the signer's word, vouched for by nobody); and its digest
// algorithm (dotted).
struct SignerInfo {
    Bytes issuer;
    IntegerBlob serialNumber;
    Bytes keyId;
    std::optional<SystemTime> signingTime;
    std::string digestAlgorithm;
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

    // CryptSignAndEncryptMessage, as the content streams: the enveloped message for `recipients`
    // whose content is the signed message of a content of `contentLength` bytes. Nothing on
    // failure, with the last error set.
    virtual std::unique_ptr<SignAndEncryptStream> signAndEncrypt(const SignParameters& sign,
                                                                 const EncryptParameters& encrypt,
                                                                 std::span<const CertificateContext* const> recipients,
                                                                 std::uint64_t contentLength)
        = 0;

    // CryptDecryptMessage, as the message streams: reads the enveloped message up to its content
    // and finds a certificate of the given stores that it is addressed to (by issuer and serial
    // number or by subject key identifier), with the user's private key; reading the result gives
    // the decrypted content as a ContentInfo (see DecryptStream). Each key is acquired at most
    // once. Nothing on failure, with the last error set (error::readFault when `message` could not
    // be read; error::cancelled or error::wrongPassword when a key's password was not given or was
    // wrong, which ends the search).
    virtual std::unique_ptr<DecryptStream> decryptMessage(const DecryptParameters& parameters, cms::ByteSource& message)
        = 0;

    // CryptQueryObject on the decrypted content: the signed message it holds, read to its end; its
    // content goes to `sink` as it arrives and is hashed beside. Nothing on failure, with the last
    // error set (error::readFault when `content` could not be read, error::cancelled when the
    // sink stopped).
    virtual MessageHandle queryMessage(cms::ByteSource& content, const cms::ContentSink& sink) = 0;

    // CryptMsgGetParam(CMSG_SIGNER_INFO_PARAM): the signer at `index`.
    virtual std::optional<SignerInfo> signerInfo(Message& message, std::uint32_t index) = 0;

    // CryptMsgGetParam(CMSG_SIGNER_COUNT_PARAM): how many signers the message has.
    virtual std::optional<std::uint32_t> signerCount(Message& message) = 0;

    // CryptMsgGetParam(CMSG_CERT_PARAM): the DER of each certificate the message carries, in its
    // order. Nothing on failure, with the last error set.
    virtual std::optional<std::vector<Bytes>> messageCertificates(Message& message) = 0;

    // CertFindCertificateInStore(CERT_FIND_SUBJECT_CERT), every match: the certificates of `store`
    // with the signer's issuer and serial number, or with its subject key identifier, in
    // enumeration order. Empty with the last error set: error::notFound when there is none, the
    // enumeration's failure when it failed (then no match counts, as one may have been missed).
    virtual std::vector<CertificateHandle> findSubjectCertificates(CertificateStore& store, const SignerInfo& signer)
        = 0;

    // CryptVerifyMessageSignature: checks the signature of the signer at `signerIndex` of a message
    // that queryMessage read, with the certificate the callback hands over (no chain, no
    // certificate of the message). False with the last error set.
    virtual bool verifyMessageSignature(const VerifyParameters& parameters, std::uint32_t signerIndex, Message& message)
        = 0;

    // The same calls on messages held whole in memory, for tools and tests.
    std::optional<Bytes> signAndEncrypt(const SignParameters& sign, const EncryptParameters& encrypt,
                                        std::span<const CertificateContext* const> recipients,
                                        std::span<const std::uint8_t> content);
    std::optional<Bytes> decryptMessage(const DecryptParameters& parameters, std::span<const std::uint8_t> message);
    MessageHandle queryMessage(std::span<const std::uint8_t> blob);
    std::optional<Bytes> verifyMessageSignature(const VerifyParameters& parameters, std::uint32_t signerIndex,
                                                std::span<const std::uint8_t> blob);

    // Called by MessageHandle; callers close by resetting the handle.
    virtual void closeMessage(Message* message) noexcept = 0;

protected:
    MessageHandle makeMessageHandle(std::unique_ptr<Message> message)
    {
        return MessageHandle(message.release(), MessageClose(this));
    }
};

}  // namespace korvelin::platform
