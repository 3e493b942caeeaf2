// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/cms/SignerIdentifier.h"

#include "platform/cms/OpenSslErrors.h"
#include "platform/openssl/OpenSslPointers.h"
#include "platform/system/SystemError.h"

#include <openssl/cms.h>
#include <openssl/objects.h>

namespace korvelin::platform::cms {

namespace {

std::vector<std::uint8_t> integerContent(const ASN1_INTEGER* value)
{
    unsigned char* der = nullptr;
    const int length = i2d_ASN1_INTEGER(value, &der);
    std::vector<std::uint8_t> content;
    if (length > 2) {
        // Tag, then a short or long form length, then the two's complement octets.
        std::size_t offset = 2;
        if ((der[1] & 0x80U) != 0)
            offset += der[1] & 0x7FU;
        content.assign(der + offset, der + length);
    }
    OPENSSL_free(der);
    return content;
}

}  // namespace

SignerIdentifier identifierOf(const X509_NAME* issuer, const ASN1_INTEGER* serial, const ASN1_OCTET_STRING* keyId)
{
    SignerIdentifier identifier;
    if (issuer != nullptr && serial != nullptr) {
        identifier.issuer = derOf(issuer, i2d_X509_NAME);
        identifier.serial = integerContent(serial);
    } else if (keyId != nullptr) {
        const unsigned char* bytes = ASN1_STRING_get0_data(keyId);
        identifier.keyId.assign(bytes, bytes + ASN1_STRING_length(keyId));
    }
    return identifier;
}

CMS_SignerInfo* signerInfoAt(CMS_ContentInfo* message, std::uint32_t index)
{
    if (OBJ_obj2nid(CMS_get0_type(message)) != NID_pkcs7_signed) {
        setLastError(error::invalidMessageType);
        return nullptr;
    }
    STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(message);
    if (signers == nullptr || index >= static_cast<std::uint32_t>(sk_CMS_SignerInfo_num(signers))) {
        setLastError(error::invalidIndex);
        return nullptr;
    }
    return sk_CMS_SignerInfo_value(signers, static_cast<int>(index));
}

std::optional<SignerIdentifier> signerIdentifier(CMS_ContentInfo* message, std::uint32_t index)
{
    CMS_SignerInfo* signer = signerInfoAt(message, index);
    if (signer == nullptr)
        return std::nullopt;
    ASN1_OCTET_STRING* keyId = nullptr;
    X509_NAME* issuer = nullptr;
    ASN1_INTEGER* serial = nullptr;
    if (CMS_SignerInfo_get0_signer_id(signer, &keyId, &issuer, &serial) != 1) {
        failWith(error::signerNotFound);
        return std::nullopt;
    }
    return identifierOf(issuer, serial, keyId);
}

}  // namespace korvelin::platform::cms
