// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The signing time a signer states in its signed attributes, read from the message OpenSSL parsed.

#include <openssl/cms.h>

namespace korvelin::platform::cms {

// The one value of the signer's one signingTime attribute (UTCTime or GeneralizedTime), owned by
// the signer; null when there is none, or more than one, or a value of another type.
const ASN1_TIME* signingTimeOf(const CMS_SignerInfo* signer);

}  // namespace korvelin::platform::cms
