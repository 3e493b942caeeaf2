// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/certificates/CertificateFile.h"

#include "platform/fs/SmallFile.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <string_view>

namespace korvelin::platform {

namespace {

// Turns certificate bytes into a CertificateContext holding the X509 and, for a file, its path.
// The file reader loads the whole file, then chooses PEM or DER by its content; a failure comes
// back as a status without a certificate. The in-memory decoder takes DER only and answers null
// instead. Both empty OpenSSL's error queue after parsing, so that a later call does not report a
// stale error.
CertificateFile refused(CertificateFileStatus status)
{
    CertificateFile file;
    file.status = status;
    return file;
}

}  // namespace

CertificateFile readCertificateFile(const std::filesystem::path& path)
{
    const SmallFile content = readSmallFile(path);
    if (content.status != SmallFileStatus::read) {
        CertificateFile file = refused(CertificateFileStatus::unreadable);
        file.problem = smallFileProblem(content);
        return file;
    }
    const std::string_view text(reinterpret_cast<const char*>(content.bytes.data()), content.bytes.size());
    X509Ptr certificate;
    if (text.find("-----BEGIN ") != std::string_view::npos) {
        BioPtr bio(BIO_new_mem_buf(content.bytes.data(), static_cast<int>(content.bytes.size())));
        if (bio)
            certificate.reset(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
        // The BIO stands just after the first certificate, so a second read finds a further one,
        // passing over PEM blocks of other types such as keys. The temporary pointer frees it at
        // once.
        if (certificate && X509Ptr(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)))
            return refused(CertificateFileStatus::severalCertificates);
    } else {
        const unsigned char* cursor = content.bytes.data();
        certificate.reset(d2i_X509(nullptr, &cursor, static_cast<long>(content.bytes.size())));
        // d2i_X509 moves the cursor just past what it parsed; a cursor short of the end means
        // trailing bytes, and the file then counts as no certificate.
        if (certificate && cursor != content.bytes.data() + content.bytes.size())
            certificate.reset();
    }
    ERR_clear_error();
    if (!certificate)
        return refused(CertificateFileStatus::notACertificate);
    CertificateFile file;
    file.status = CertificateFileStatus::read;
    file.certificate = std::make_unique<CertificateContext>(
        std::make_shared<StoredCertificate>(StoredCertificate{std::move(certificate), path}), 0);
    return file;
}

std::unique_ptr<CertificateContext> decodeCertificate(std::span<const std::uint8_t> der)
{
    const unsigned char* cursor = der.data();
    X509Ptr certificate(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
    ERR_clear_error();
    // The certificate must fill the span exactly: 900 bytes of DER in a span of 901 give null.
    if (!certificate || cursor != der.data() + der.size())
        return nullptr;
    return std::make_unique<CertificateContext>(
        std::make_shared<StoredCertificate>(StoredCertificate{std::move(certificate), {}}), 0);
}

}  // namespace korvelin::platform
