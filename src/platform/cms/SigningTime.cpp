// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/cms/SigningTime.h"

#include <openssl/objects.h>
#include <openssl/x509.h>

namespace korvelin::platform::cms {

const ASN1_TIME* signingTimeOf(const CMS_SignerInfo* signer)
{
    const int at = CMS_signed_get_attr_by_NID(signer, NID_pkcs9_signingTime, -1);
    if (at < 0 || CMS_signed_get_attr_by_NID(signer, NID_pkcs9_signingTime, at) >= 0)
        return nullptr;
    X509_ATTRIBUTE* attribute = CMS_signed_get_attr(signer, at);
    if (attribute == nullptr || X509_ATTRIBUTE_count(attribute) != 1)
        return nullptr;
    const ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(attribute, 0);
    if (value == nullptr || (value->type != V_ASN1_UTCTIME && value->type != V_ASN1_GENERALIZEDTIME))
        return nullptr;
    return value->value.asn1_string;
}

}  // namespace korvelin::platform::cms
