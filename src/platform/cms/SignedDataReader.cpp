// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/cms/SignedDataReader.h"

#include "platform/cms/BerReader.h"
#include "platform/cms/ContentDigest.h"
#include "platform/cms/ObjectIdentifiers.h"
#include "platform/cms/ParallelDigest.h"
#include "platform/cms/PartReader.h"
#include "platform/cms/SyntheticMessage.h"
#include "platform/system/SystemError.h"

#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/objects.h>

#include <algorithm>
#include <memory>

namespace korvelin::platform::cms {

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t pieceSize = std::size_t{1} << 20;

std::nullopt_t failWith(const BerReader& reader, ErrorCode code)
{
    ERR_clear_error();
    setLastError(reader.failure() == BerReader::Failure::source ? error::readFault : code);
    return std::nullopt;
}

// The algorithms of the raw DigestAlgorithmIdentifiers SET, in their order.
std::vector<std::string> digestAlgorithms(std::span<const std::uint8_t> set)
{
    std::vector<std::string> algorithms;
    MemorySource source(set);
    BerReader reader(source, 4096);
    if (!reader.enter(0x31))
        return algorithms;
    while (!reader.atEnd()) {
        Bytes identifier;
        if (!reader.enter(0x30) || !reader.readElement(identifier, 256))
            break;
        while (!reader.atEnd()) {
            if (!reader.skipElement())
                return algorithms;
        }
        if (!reader.leave())
            break;
        algorithms.push_back(dottedOid(identifier));
    }
    return algorithms;
}

// The content's digests by every algorithm we can compute, side by side on a thread of their own.
class ContentDigests {
public:
    explicit ContentDigests(const std::vector<std::string>& algorithms)
    {
        for (const std::string& algorithm : algorithms) {
            const bool seen = std::any_of(digests_.begin(), digests_.end(), [&](const auto& d) { return d.first == algorithm; });
            if (seen)
                continue;
            if (auto digest = ContentDigest::forAlgorithm(algorithm))
                digests_.emplace_back(algorithm, std::move(digest));
        }
        hashing_ = std::make_unique<ParallelDigest>([this](std::span<const std::uint8_t> data) {
            for (auto& digest : digests_)
                digest.second->update(data);
        });
    }

    void add(std::span<const std::uint8_t> data) { hashing_->add(data); }

    std::vector<std::pair<std::string, Bytes>> results()
    {
        hashing_->finish();
        std::vector<std::pair<std::string, Bytes>> values;
        for (auto& digest : digests_)
            values.emplace_back(digest.first, digest.second->final());
        return values;
    }

private:
    std::vector<std::pair<std::string, std::unique_ptr<ContentDigest>>> digests_;
    std::unique_ptr<ParallelDigest> hashing_;
};

}  // namespace

std::optional<SignedDataSummary> readSignedData(ByteSource& source, const ContentSink& sink)
{
    BerReader reader(source);
    if (reader.atEnd())
        return failWith(reader, reader.failure() == BerReader::Failure::none ? error::asn1EndOfData : error::asn1BadTag);
    Bytes type;
    if (!reader.enter(0x30) || reader.peekTag() != 0x06 || !reader.readElement(type, 256))
        return failWith(reader, error::asn1BadTag);
    if (dottedOid(type) != signedDataOid)
        return SignedDataSummary{};

    // SignedData { version, digestAlgorithms, encapContentInfo { eContentType, [0] eContent OPTIONAL },
    // [0] certificates OPTIONAL, [1] crls OPTIONAL, signerInfos }
    // The parts beside the content are held whole; one beyond its bound ends the reading as bad data.
    PartReader parts(reader);
    const auto partFailure = [&] { return failWith(reader, parts.exceeded() ? error::badData : error::asn1BadTag); };
    Bytes version;
    Bytes algorithms;
    Bytes contentType;
    if (!reader.enter(0xA0) || !reader.enter(0x30) || !reader.readElement(version, 256) || reader.peekTag() != 0x31)
        return failWith(reader, error::asn1BadTag);
    if (!parts.read(PartReader::Part::digestAlgorithms, algorithms))
        return partFailure();
    if (!reader.enter(0x30) || reader.peekTag() != 0x06 || !reader.readElement(contentType, 4096))
        return failWith(reader, error::asn1BadTag);

    ContentDigests digests(digestAlgorithms(algorithms));
    if (!reader.atEnd()) {
        if (!reader.enter(0xA0) || !reader.beginString(0x04))
            return failWith(reader, error::asn1BadTag);
        for (;;) {
            const auto piece = reader.stringPiece(pieceSize);
            if (!piece)
                return failWith(reader, error::asn1BadTag);
            if (piece->empty())
                break;
            digests.add(*piece);
            if (!sink(*piece)) {
                setLastError(error::cancelled);
                return std::nullopt;
            }
        }
        if (!reader.leave())
            return failWith(reader, error::asn1BadTag);
    }
    if (!reader.leave())
        return failWith(reader, error::asn1BadTag);

    Bytes certificates;
    Bytes revocations;
    Bytes signers;
    if (reader.peekTag() == 0xA0 && !parts.read(PartReader::Part::certificates, certificates))
        return partFailure();
    if (reader.peekTag() == 0xA1 && !parts.read(PartReader::Part::revocationLists, revocations))
        return partFailure();
    if (reader.peekTag() != 0x31)
        return failWith(reader, error::asn1BadTag);
    if (!parts.read(PartReader::Part::signers, signers))
        return partFailure();
    if (!reader.leave() || !reader.leave() || !reader.leave())
        return failWith(reader, error::asn1BadTag);

    SignedDataSummary summary;
    summary.message = parseSynthetic(signedDataOid, {version, algorithms}, {contentType}, {certificates, revocations, signers});
    if (!summary.message)
        return std::nullopt;
    summary.digests = digests.results();
    return summary;
}

bool verifySignedData(const SignedDataSummary& summary, std::uint32_t index, X509* signerCertificate)
{
    ERR_clear_error();
    CMS_ContentInfo* message = summary.message.get();
    if (message == nullptr || OBJ_obj2nid(CMS_get0_type(message)) != NID_pkcs7_signed) {
        setLastError(error::invalidMessageType);
        return false;
    }
    STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(message);
    if (signers == nullptr || index >= static_cast<std::uint32_t>(sk_CMS_SignerInfo_num(signers))) {
        setLastError(error::invalidIndex);
        return false;
    }
    CMS_SignerInfo* signer = sk_CMS_SignerInfo_value(signers, static_cast<int>(index));
    X509_ALGOR* digestAlgorithm = nullptr;
    X509_ALGOR* signatureAlgorithm = nullptr;
    CMS_SignerInfo_get0_algs(signer, nullptr, nullptr, &digestAlgorithm, &signatureAlgorithm);
    const std::string algorithm = digestAlgorithm != nullptr ? dottedOid(digestAlgorithm->algorithm) : std::string();
    const auto found = std::find_if(summary.digests.begin(), summary.digests.end(),
                                    [&](const auto& digest) { return digest.first == algorithm; });
    bool verified = false;
    if (found != summary.digests.end() && !found->second.empty()) {
        const Bytes& digest = found->second;
        if (CMS_signed_get_attr_count(signer) >= 0) {
            const auto* attribute = static_cast<const ASN1_OCTET_STRING*>(CMS_signed_get0_data_by_OBJ(
                signer, OBJ_nid2obj(NID_pkcs9_messageDigest), -3, V_ASN1_OCTET_STRING));
            CMS_SignerInfo_set1_signer_cert(signer, signerCertificate);
            verified = attribute != nullptr && static_cast<std::size_t>(ASN1_STRING_length(attribute)) == digest.size()
                && std::equal(digest.begin(), digest.end(), ASN1_STRING_get0_data(attribute))
                && CMS_SignerInfo_verify(signer) == 1;
        } else {
            const EVP_MD* md = EVP_get_digestbyobj(digestAlgorithm->algorithm);
            const ASN1_OCTET_STRING* signature = CMS_SignerInfo_get0_signature(signer);
            EvpPkeyCtxPtr context(EVP_PKEY_CTX_new(X509_get0_pubkey(signerCertificate), nullptr));
            verified = md != nullptr && signature != nullptr && context && EVP_PKEY_verify_init(context.get()) > 0
                && EVP_PKEY_CTX_set_signature_md(context.get(), md) > 0
                && EVP_PKEY_verify(context.get(), ASN1_STRING_get0_data(signature),
                                   static_cast<std::size_t>(ASN1_STRING_length(signature)), digest.data(), digest.size())
                    == 1;
        }
    }
    ERR_clear_error();
    if (!verified)
        setLastError(error::badSignature);
    return verified;
}

}  // namespace korvelin::platform::cms
