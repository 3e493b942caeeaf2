// SPDX-License-Identifier: GPL-3.0-or-later
// The streaming check of a received file against OpenSSL's CMS, on arbitrary bytes, for the user
// of the fuzz stores and the correspondent who signs. The first byte chooses what the rest is:
//   0: the received file itself;
//   1: the signed message inside, encrypted for the user here, so that the mutations reach the
//      reader of the signed message instead of garbling cipher text;
//   2: the same, encrypted as a stream (indefinite lengths, the encrypted content in pieces);
//   3: the SignedData inside, without its ContentInfo, encrypted for the user under the type
//      id-signedData (the nested form of RFC 5652).
// Our check (decrypt, query, drain, signer, find, verify, as the program calls them) and OpenSSL's
// (the first version: decrypt whole, a bare SignedData put in a ContentInfo, parse, signer, find,
// verify) must both accept with the same
// content or both refuse; a handle left open is a crash. Two differences are known and let through:
// OpenSSL verifies a signer without signed attributes whose digest algorithm it does not know as
// if it named GOST R 34.11-94; we refuse it. And we refuse a signed message that holds more beside
// its content than its bounds allow (bad data where the signed message is read); OpenSSL has none.

#include "FuzzStores.h"

#include "oracle/CmsMessages.h"
#include "platform/certificates/CertificateContext.h"
#include "platform/cms/SignerIdentifier.h"
#include "platform/system/SystemError.h"

#include <openssl/cms.h>
#include <openssl/x509v3.h>
#include <openssl/objects.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using namespace korvelin;
using platform::Bytes;

struct Outcome {
    bool accepted = false;
    Bytes content;
    bool unknownDigestWithoutAttributes = false; // of the first signer, as OpenSSL parsed it
    bool beyondBounds = false; // the signed message was refused for what it holds beside its content
};

fuzz::FuzzStores& stores()
{
    static fuzz::FuzzStores instance;
    return instance;
}

// All stores as one, as the check opens them.
platform::StoreHandle collection(platform::StoreApi& api)
{
    platform::StoreHandle all = api.openCollection();
    for (const char* name : { "My", "AddressBook" }) {
        platform::StoreHandle store = api.openSystemStore(name);
        if (!all || !store || !api.addStoreToCollection(*all, *store))
            return {};
    }
    return all;
}

Outcome streamingCheck(std::span<const std::uint8_t> message)
{
    fuzz::FuzzStores& f = stores();
    const platform::StoreHandle all = collection(f.stores);
    if (!all)
        std::abort();
    platform::cms::MemorySource source(message);
    auto decrypted = f.messages.decryptMessage({ { all.get() } }, source);
    if (!decrypted)
        return {};
    Outcome outcome;
    platform::MessageHandle query = f.messages.queryMessage(*decrypted, [&](std::span<const std::uint8_t> piece) {
        outcome.content.insert(outcome.content.end(), piece.begin(), piece.end());
        return true;
    });
    const platform::ErrorCode queryError = platform::lastError();
    if (!decrypted->drain() || !query) {
        Outcome refused;
        refused.beyondBounds = !query && queryError == platform::error::badData;
        return refused;
    }
    decrypted.reset();
    const auto signer = f.messages.signerInfo(*query, 0);
    const std::vector<platform::CertificateHandle> found
        = signer ? f.messages.findSubjectCertificates(*all, *signer) : std::vector<platform::CertificateHandle>();
    if (found.size() != 1)
        return {};
    const platform::CertificateContext* certificate = found.front().get();
    const platform::VerifyParameters verify { [certificate](const platform::SignerInfo&) { return certificate; } };
    outcome.accepted = f.messages.verifyMessageSignature(verify, 0, *query);
    return outcome;
}

Outcome openSslCheck(std::span<const std::uint8_t> message)
{
    fuzz::FuzzStores& f = stores();
    const platform::StoreHandle all = collection(f.stores);
    if (!all)
        std::abort();
    const auto lookup = [&](const platform::cms::RecipientIdentifier& recipient) -> platform::cms::RecipientMatch {
        platform::CertificateHandle certificate;
        while ((certificate = f.stores.enumCertificates(*all, std::move(certificate)))) {
            X509* x509 = certificate->x509();
            const ASN1_OCTET_STRING* keyId = X509_get0_subject_key_id(x509);
            const bool named = recipient.issuer != nullptr
                ? X509_NAME_cmp(X509_get_issuer_name(x509), recipient.issuer) == 0
                    && ASN1_INTEGER_cmp(X509_get0_serialNumber(x509), recipient.serial) == 0
                : keyId != nullptr && ASN1_OCTET_STRING_cmp(keyId, recipient.keyId) == 0;
            if (!named || !f.stores.hasPrivateKey(*certificate))
                continue;
            if (platform::EvpPkeyPtr key = f.stores.acquirePrivateKey(*certificate))
                return { platform::cms::RecipientKey { platform::shareX509(x509), std::move(key) } };
        }
        return {};
    };
    const auto inner = oracle::decryptToContentInfo(message, lookup);
    if (!inner)
        return {};
    const oracle::ParsedMessage parsed = oracle::parseLeavingSignedContent(*inner);
    const auto identifier = parsed.message ? platform::cms::signerIdentifier(parsed.message.get(), 0) : std::nullopt;
    if (!identifier)
        return {};
    Outcome outcome;
    CMS_SignerInfo* signerInfo = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(parsed.message.get()), 0);
    X509_ALGOR* digest = nullptr;
    CMS_SignerInfo_get0_algs(signerInfo, nullptr, nullptr, &digest, nullptr);
    outcome.unknownDigestWithoutAttributes
        = CMS_signed_get_attr_count(signerInfo) < 0 && digest != nullptr && OBJ_obj2nid(digest->algorithm) == NID_undef;

    platform::SignerInfo signer;
    signer.issuer = identifier->issuer;
    signer.serialNumber.assign(identifier->serial.rbegin(), identifier->serial.rend());
    const std::vector<platform::CertificateHandle> found = f.messages.findSubjectCertificates(*all, signer);
    if (found.size() != 1)
        return {};
    auto content = oracle::verifySigner(parsed, 0, found.front()->x509());
    if (!content)
        return {};
    outcome.accepted = true;
    outcome.content = std::move(*content);
    return outcome;
}

void requireNothingLeftOpen()
{
    const std::size_t open[] = { platform::OpenSslStoreApi::liveStores(), platform::CertificateContext::live(),
        platform::OpenSslMessageApi::liveMessages() };
    if (open[0] != 0 || open[1] != 0 || open[2] != 0) {
        std::fprintf(
            stderr, "handles left open: stores %zu, certificates %zu, messages %zu\n", open[0], open[1], open[2]);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    stores();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::span<const std::uint8_t> rest(data + 1, size - 1);
    std::optional<Bytes> message;
    switch (data[0] % 4) {
    case 0:
        message = Bytes(rest.begin(), rest.end());
        break;
    case 1:
        message = stores().encryptForUser(rest);
        break;
    case 3:
        message = stores().encryptNestedForUser(rest);
        break;
    default:
        // OpenSSL's CMS cannot stream an empty content.
        message = rest.empty() ? stores().encryptForUser(rest) : stores().peerEncrypt(rest, true);
        break;
    }
    if (!message) {
        std::fprintf(stderr, "the harness could not make the received file\n");
        std::abort();
    }

    const Outcome ours = streamingCheck(*message);
    const Outcome theirs = openSslCheck(*message);
    requireNothingLeftOpen();
    if (ours.accepted != theirs.accepted) {
        if (!ours.accepted && (theirs.unknownDigestWithoutAttributes || ours.beyondBounds))
            return 0;
        std::fprintf(stderr, "the streaming check %s, OpenSSL's CMS %s\n", ours.accepted ? "accepts" : "refuses",
            theirs.accepted ? "accepts" : "refuses");
        std::abort();
    }
    if (ours.accepted && ours.content != theirs.content) {
        std::fprintf(stderr, "both accept, with contents of %zu and %zu bytes that differ\n", ours.content.size(),
            theirs.content.size());
        std::abort();
    }
    return 0;
}
