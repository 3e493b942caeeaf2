// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/certificates/RevocationListFacts.h"

#include "core/certificates/CertificateList.h"
#include "platform/certificates/CertificateContext.h"
#include "platform/certificates/CertificateNames.h"
#include "platform/certificates/CertificateProperties.h"
#include "platform/crypto/StoreApi.h"

#include <openssl/evp.h>

namespace korvelin::core {

namespace {

ListCurrency currencyOf(const X509_CRL& crl, std::time_t now)
{
    const ASN1_TIME* nextUpdate = X509_CRL_get0_nextUpdate(&crl);
    if (nextUpdate != nullptr && X509_cmp_time(nextUpdate, &now) < 0)
        return ListCurrency::outOfDate;
    const ASN1_TIME* thisUpdate = X509_CRL_get0_lastUpdate(&crl);
    if (thisUpdate != nullptr && X509_cmp_time(thisUpdate, &now) > 0)
        return ListCurrency::notYetInForce;
    return ListCurrency::current;
}

}  // namespace

RevocationListFacts RevocationListFactsOf(X509_CRL& crl, std::span<const std::uint8_t> der, std::time_t now)
{
    RevocationListFacts facts;
    facts.issuerName = platform::nameToString(X509_CRL_get_issuer(&crl), platform::NameForm::x500,
                                              platform::nameBufferCharacters)
                           .text;
    facts.issuer = DisplayName(facts.issuerName);
    if (facts.issuer.empty())
        facts.issuer = facts.issuerName;
    facts.thisUpdate = platform::systemTimeOf(X509_CRL_get0_lastUpdate(&crl));
    if (const ASN1_TIME* nextUpdate = X509_CRL_get0_nextUpdate(&crl))
        facts.nextUpdate = platform::systemTimeOf(nextUpdate);
    const STACK_OF(X509_REVOKED)* revoked = X509_CRL_get_REVOKED(&crl);
    facts.entries = revoked != nullptr ? static_cast<std::size_t>(sk_X509_REVOKED_num(revoked)) : 0;
    facts.thumbprint = platform::sha1ThumbprintText(der);
    facts.currency = currencyOf(crl, now);
    return facts;
}

}  // namespace korvelin::core
