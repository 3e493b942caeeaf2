// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/CertificateFactory.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

namespace korvelin::test {

const CertificateFactory& sharedCertificateFactory()
{
    static const CertificateFactory instance;
    return instance;
}

IssuedCertificate issueCertificate(const std::string& commonName, std::vector<std::uint8_t> serial)
{
    CertificateDraft draft;
    draft.subject = {{"CN", commonName}};
    draft.serial = std::move(serial);
    return sharedCertificateFactory().issue(draft);
}

std::string thumbprintOf(const IssuedCertificate& certificate)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (X509_digest(certificate.certificate.get(), EVP_sha1(), digest, &length) != 1)
        throw platform::CertificateFactoryError("X509_digest");
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    for (unsigned int i = 0; i < length; ++i)
        text += {digits[digest[i] >> 4], digits[digest[i] & 0x0F]};
    return text;
}

}  // namespace korvelin::test
