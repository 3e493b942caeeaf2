// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/cms/OpenSslErrors.h"

#include <openssl/asn1.h>
#include <openssl/cms.h>
#include <openssl/err.h>

namespace korvelin::platform::cms {

void failWith(ErrorCode fallback)
{
    ErrorCode code = fallback;
    const unsigned long reported = ERR_peek_last_error();
    const int library = ERR_GET_LIB(reported);
    const int reason = ERR_GET_REASON(reported);
    if (library == ERR_LIB_ASN1)
        code = (reason == ASN1_R_TOO_LONG || reason == ASN1_R_HEADER_TOO_LONG) ? error::asn1EndOfData
                                                                               : error::asn1BadTag;
    else if (library == ERR_LIB_CMS && reason == CMS_R_NO_MATCHING_RECIPIENT)
        code = error::noDecryptCertificate;
    ERR_clear_error();
    setLastError(code);
}

}  // namespace korvelin::platform::cms
