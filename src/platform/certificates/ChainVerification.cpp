// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/certificates/ChainVerification.h"

#include "platform/certificates/CertificateContext.h"
#include "platform/certificates/CertificateNames.h"
#include "platform/openssl/GostEngine.h"

#include <openssl/err.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <map>
#include <memory>

namespace korvelin::platform {

namespace {

using StorePtr = std::unique_ptr<X509_STORE, OpenSslFree<X509_STORE_free>>;
using StoreContextPtr = std::unique_ptr<X509_STORE_CTX, OpenSslFree<X509_STORE_CTX_free>>;
// The stacks of certificates and lists handed in hold them without owning them; a chain built owns
// its certificates.
void freeStack(STACK_OF(X509) * certificates)
{
    sk_X509_free(certificates);
}
void freeCrlStack(STACK_OF(X509_CRL) * crls)
{
    sk_X509_CRL_free(crls);
}
void freeChain(STACK_OF(X509) * chain)
{
    sk_X509_pop_free(chain, X509_free);
}

using CertificateStackPtr = std::unique_ptr<STACK_OF(X509), OpenSslFree<freeStack>>;
using CrlStackPtr = std::unique_ptr<STACK_OF(X509_CRL), OpenSslFree<freeCrlStack>>;
using OwningChainPtr = std::unique_ptr<STACK_OF(X509), OpenSslFree<freeChain>>;
using EnumeratedPtr = std::unique_ptr<ASN1_ENUMERATED, OpenSslFree<ASN1_ENUMERATED_free>>;

// What the verification callback saw: the first error that ended the verification, and the
// revocation lists it found missing or out of date, by depth in the chain.
struct Observations {
    int error = X509_V_OK;
    int errorDepth = 0;
    std::map<int, CertificateRevocation> revocation;
    std::optional<SystemTime> revocationDate;
    std::optional<int> revocationReason;
    STACK_OF(X509_CRL)* crls = nullptr;  // the lists given
};

int observationsIndex()
{
    static const int index = X509_STORE_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

// The entry of the list that revoked the current certificate. OpenSSL forgets the list it judged a
// stale one by; then the lists of the certificate's issuer are searched for the entry.
void recordRevocation(Observations& seen, X509_STORE_CTX* context)
{
    X509* certificate = X509_STORE_CTX_get_current_cert(context);
    if (certificate == nullptr)
        return;
    X509_REVOKED* entry = nullptr;
    if (X509_CRL* crl = X509_STORE_CTX_get0_current_crl(context))
        X509_CRL_get0_by_cert(crl, &entry, certificate);
    for (int i = 0; entry == nullptr && seen.crls != nullptr && i < sk_X509_CRL_num(seen.crls); ++i) {
        X509_CRL* crl = sk_X509_CRL_value(seen.crls, i);
        if (X509_NAME_cmp(X509_CRL_get_issuer(crl), X509_get_issuer_name(certificate)) != 0
            || X509_CRL_get0_by_cert(crl, &entry, certificate) != 1)
            entry = nullptr;
    }
    if (entry == nullptr)
        return;
    seen.revocationDate = systemTimeOf(X509_REVOKED_get0_revocationDate(entry));
    const EnumeratedPtr reason(
        static_cast<ASN1_ENUMERATED*>(X509_REVOKED_get_ext_d2i(entry, NID_crl_reason, nullptr, nullptr)));
    if (reason)
        seen.revocationReason = static_cast<int>(ASN1_ENUMERATED_get(reason.get()));
}

// A missing or stale list of an issuer is recorded and the verification goes on; any other error
// ends it.
int verifyCallback(int ok, X509_STORE_CTX* context)
{
    auto* seen = static_cast<Observations*>(X509_STORE_CTX_get_ex_data(context, observationsIndex()));
    if (ok == 1 || seen == nullptr)
        return ok;
    const int error = X509_STORE_CTX_get_error(context);
    const int depth = X509_STORE_CTX_get_error_depth(context);
    switch (error) {
    case X509_V_ERR_UNABLE_TO_GET_CRL:
        seen->revocation[depth] = CertificateRevocation::noList;
        return 1;
    case X509_V_ERR_CRL_HAS_EXPIRED:
    case X509_V_ERR_CRL_NOT_YET_VALID:
        seen->revocation[depth] = CertificateRevocation::outOfDate;
        return 1;
    case X509_V_ERR_CERT_REVOKED:
        recordRevocation(*seen, context);
        break;
    default:
        break;
    }
    if (seen->error == X509_V_OK) {
        seen->error = error;
        seen->errorDepth = depth;
    }
    return 0;
}

ChainCertificate describe(X509* certificate)
{
    return {shareX509(certificate), nameText(X509_get_subject_name(certificate), NameForm::x500),
        nameText(X509_get_issuer_name(certificate), NameForm::x500), serialNumberOf(certificate),
        systemTimeOf(X509_get0_notBefore(certificate)), systemTimeOf(X509_get0_notAfter(certificate))};
}

void judge(ChainVerification& result, int error)
{
    switch (error) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        result.reason = DistrustReason::issuerNotFound;
        break;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        result.reason = DistrustReason::selfSignedNotTrusted;
        break;
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
    case X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE:
    case X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY:
        result.reason = DistrustReason::badSignature;
        break;
    case X509_V_ERR_CERT_HAS_EXPIRED:
        result.verdict = ChainVerdict::expired;
        break;
    case X509_V_ERR_CERT_NOT_YET_VALID:
        result.verdict = ChainVerdict::notYetValid;
        break;
    case X509_V_ERR_CERT_REVOKED:
        result.verdict = ChainVerdict::revoked;
        break;
    default:
        result.reason = DistrustReason::otherFailure;
        result.openSslError = error;
        result.openSslText = X509_verify_cert_error_string(error);
        break;
    }
}

// The coverage of the certificates whose revocation was checked.
RevocationCoverage coverageOf(const std::vector<ChainCertificate>& chain)
{
    std::size_t checked = 0;
    std::size_t withList = 0;
    bool outOfDate = false;
    for (const ChainCertificate& certificate : chain) {
        checked += certificate.revocation != CertificateRevocation::notChecked;
        withList += certificate.revocation == CertificateRevocation::current
                    || certificate.revocation == CertificateRevocation::outOfDate;
        outOfDate = outOfDate || certificate.revocation == CertificateRevocation::outOfDate;
    }
    if (withList == 0)
        return RevocationCoverage::none;
    if (withList < checked)
        return RevocationCoverage::incomplete;
    return outOfDate ? RevocationCoverage::outOfDate : RevocationCoverage::current;
}

bool forbidsSigning(X509* leaf)
{
    return (X509_get_extension_flags(leaf) & EXFLAG_KUSAGE) != 0
           && (X509_get_key_usage(leaf) & KU_DIGITAL_SIGNATURE) == 0;
}

}  // namespace

ChainVerification verifyChain(X509* leaf, std::span<X509* const> trusted, std::span<X509* const> untrusted,
                              std::span<X509_CRL* const> crls, std::time_t at)
{
    GostEngine::activate();
    ChainVerification result;
    StorePtr store(X509_STORE_new());
    CertificateStackPtr intermediates(sk_X509_new_null());
    CrlStackPtr lists(sk_X509_CRL_new_null());
    StoreContextPtr context(X509_STORE_CTX_new());
    bool ready = store && intermediates && lists && context;
    for (X509* certificate : trusted)
        ready = ready && X509_STORE_add_cert(store.get(), certificate) == 1;
    for (X509* certificate : untrusted)
        ready = ready && sk_X509_push(intermediates.get(), certificate) > 0;
    for (X509_CRL* crl : crls)
        ready = ready && sk_X509_CRL_push(lists.get(), crl) > 0;
    ready = ready && X509_STORE_CTX_init(context.get(), store.get(), leaf, intermediates.get()) == 1;
    Observations seen;
    if (!ready || X509_STORE_CTX_set_ex_data(context.get(), observationsIndex(), &seen) != 1) {
        ERR_clear_error();
        result.reason = DistrustReason::otherFailure;
        result.openSslError = X509_V_ERR_OUT_OF_MEM;
        result.openSslText = X509_verify_cert_error_string(X509_V_ERR_OUT_OF_MEM);
        result.chain.push_back(describe(leaf));
        return result;
    }
    X509_STORE_CTX_set0_crls(context.get(), lists.get());
    seen.crls = lists.get();
    X509_STORE_CTX_set_verify_cb(context.get(), verifyCallback);
    X509_VERIFY_PARAM* parameters = X509_STORE_CTX_get0_param(context.get());
    X509_VERIFY_PARAM_set_flags(parameters, X509_V_FLAG_CRL_CHECK | X509_V_FLAG_CRL_CHECK_ALL);
    X509_VERIFY_PARAM_set_time(parameters, at);

    const int verified = X509_verify_cert(context.get());
    const OwningChainPtr built(X509_STORE_CTX_get1_chain(context.get()));
    if (built) {
        for (int i = 0; i < sk_X509_num(built.get()); ++i)
            result.chain.push_back(describe(sk_X509_value(built.get(), i)));
    }
    if (result.chain.empty())
        result.chain.push_back(describe(leaf));
    ERR_clear_error();

    // Revocation is checked from the leaf up, for every certificate below the root, once the chain
    // is built and before signatures and validity; a revoked certificate ends it.
    const int error = verified == 1               ? X509_V_OK
                      : seen.error != X509_V_OK ? seen.error
                                                : X509_STORE_CTX_get_error(context.get());
    const int depth = seen.error != X509_V_OK ? seen.errorDepth : X509_STORE_CTX_get_error_depth(context.get());
    std::size_t checked = 0;
    if (verified == 1 || error == X509_V_ERR_CERT_SIGNATURE_FAILURE || error == X509_V_ERR_CERT_HAS_EXPIRED
        || error == X509_V_ERR_CERT_NOT_YET_VALID)
        checked = result.chain.size() - 1;
    else if (error == X509_V_ERR_CERT_REVOKED)
        checked = static_cast<std::size_t>(depth) + 1;
    for (std::size_t i = 0; i < checked && i < result.chain.size(); ++i) {
        const auto found = seen.revocation.find(static_cast<int>(i));
        result.chain[i].revocation = found != seen.revocation.end() ? found->second : CertificateRevocation::current;
    }
    result.coverage = coverageOf(result.chain);

    if (verified == 1) {
        result.verdict = ChainVerdict::trusted;
        if (forbidsSigning(leaf)) {
            result.verdict = ChainVerdict::notTrusted;
            result.reason = DistrustReason::signingNotAllowed;
        }
        return result;
    }
    result.concerned = depth >= 0 && static_cast<std::size_t>(depth) < result.chain.size()
                           ? static_cast<std::size_t>(depth)
                           : result.chain.size() - 1;
    judge(result, error);
    if (result.verdict == ChainVerdict::revoked) {
        result.revocationDate = seen.revocationDate;
        result.revocationReason = seen.revocationReason;
    }
    return result;
}

}  // namespace korvelin::platform
