// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/certificates/CertificateContext.h"

#include <openssl/asn1.h>
#include <openssl/objects.h>

#include <algorithm>
#include <atomic>
#include <ctime>

namespace korvelin::platform {

namespace {

std::atomic<std::size_t> liveContextCount{0};

// The range of FILETIME: 1601 to 30827.
constexpr int firstYear = 1601;
constexpr int lastYear = 30827;

}  // namespace

std::optional<SystemTime> systemTimeOf(const ASN1_TIME* time)
{
    std::tm fields{};
    if (time == nullptr || ASN1_TIME_to_tm(time, &fields) != 1)
        return std::nullopt;
    const int year = fields.tm_year + 1900;
    if (year < firstYear || year > lastYear)
        return std::nullopt;
    return SystemTime{year, fields.tm_mon + 1, fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec};
}

CertificateContext::CertificateContext(std::shared_ptr<StoredCertificate> stored, std::size_t position)
    : stored_(std::move(stored)), position_(position)
{
    ++liveContextCount;
}

CertificateContext::~CertificateContext()
{
    --liveContextCount;
}

std::unique_ptr<CertificateContext> CertificateContext::duplicate() const
{
    return std::make_unique<CertificateContext>(stored_, position_);
}

std::size_t CertificateContext::live() noexcept
{
    return liveContextCount;
}

std::vector<std::uint8_t> CertificateContext::encoded() const
{
    const int length = i2d_X509(x509(), nullptr);
    if (length <= 0)
        return {};
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length));
    unsigned char* out = bytes.data();
    i2d_X509(x509(), &out);
    return bytes;
}

std::filesystem::path CertificateContext::keyFile() const
{
    std::filesystem::path key = file();
    key.replace_extension(".key");
    return key;
}

IntegerBlob CertificateContext::serialNumber() const
{
    return serialNumberOf(x509());
}

std::optional<SystemTime> CertificateContext::notBefore() const
{
    return systemTimeOf(X509_get0_notBefore(x509()));
}

std::optional<SystemTime> CertificateContext::notAfter() const
{
    return systemTimeOf(X509_get0_notAfter(x509()));
}

std::optional<std::string> CertificateContext::signatureAlgorithm() const
{
    const X509_ALGOR* algorithm = nullptr;
    X509_get0_signature(nullptr, &algorithm, x509());
    if (algorithm == nullptr)
        return std::nullopt;
    const ASN1_OBJECT* object = nullptr;
    X509_ALGOR_get0(&object, nullptr, nullptr, algorithm);
    if (object == nullptr)
        return std::nullopt;
    char text[128];
    const int length = OBJ_obj2txt(text, sizeof text, object, 1);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof text)
        return std::nullopt;
    return std::string(text, static_cast<std::size_t>(length));
}

IntegerBlob serialNumberOf(const X509* certificate)
{
    // The content octets of the DER INTEGER, most significant first; the blob holds them reversed.
    const int derLength = i2d_ASN1_INTEGER(X509_get0_serialNumber(certificate), nullptr);
    if (derLength <= 0)
        return {};
    std::vector<unsigned char> der(static_cast<std::size_t>(derLength));
    unsigned char* out = der.data();
    i2d_ASN1_INTEGER(X509_get0_serialNumber(certificate), &out);

    const unsigned char* content = der.data();
    long contentLength = 0;
    int tag = 0;
    int tagClass = 0;
    if (ASN1_get_object(&content, &contentLength, &tag, &tagClass, derLength) & 0x80)
        return {};
    IntegerBlob blob(content, content + contentLength);
    std::reverse(blob.begin(), blob.end());
    return blob;
}

}  // namespace korvelin::platform
