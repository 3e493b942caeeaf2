// SPDX-License-Identifier: GPL-3.0-or-later
#include "RecipientEntries.h"

#include "FuzzEngine.h"

#include "platform/cms/DerWriter.h"

#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace korvelin::fuzz {

namespace {

namespace der = platform::der;
using platform::KeyKind;

Bytes oid(std::string_view dotted)
{
    return der::element(0x06, der::objectIdentifier(dotted));
}

std::size_t fieldCount(EntryShape shape)
{
    switch (shape) {
    case EntryShape::transportGost:
    case EntryShape::agreementCryptoPro28147:
    case EntryShape::agreementPlain28147: return 5;
    case EntryShape::transportKexp15Magma:
    case EntryShape::transportKexp15Kuznyechik:
    case EntryShape::agreementKexp15Magma:
    case EntryShape::agreementKexp15Kuznyechik: return 3;
    default: return 1;
    }
}

const char* keyOid(KeyKind kind)
{
    switch (kind) {
    case KeyKind::gost2001: return "1.2.643.2.2.19";
    case KeyKind::gost2012_256: return "1.2.643.7.1.1.1.1";
    default: return "1.2.643.7.1.1.1.2";
    }
}

const char* agreementOid(KeyKind kind)
{
    switch (kind) {
    case KeyKind::gost2001: return "1.2.643.2.2.96";
    case KeyKind::gost2012_256: return "1.2.643.7.1.1.6.1";
    default: return "1.2.643.7.1.1.6.2";
    }
}

bool isMagma(EntryShape shape)
{
    return shape == EntryShape::transportKexp15Magma || shape == EntryShape::agreementKexp15Magma;
}

template <typename T>
Bytes encoded(const T* object, int (*encode)(const T*, unsigned char**))
{
    unsigned char* bytes = nullptr;
    const int length = encode(object, &bytes);
    Bytes result(bytes, bytes + (length > 0 ? length : 0));
    OPENSSL_free(bytes);
    return result;
}

Bytes issuerAndSerial(X509* certificate)
{
    return der::element(0x30, der::join({encoded(X509_get_issuer_name(certificate), i2d_X509_NAME),
                                         encoded(X509_get0_serialNumber(certificate), i2d_ASN1_INTEGER)}));
}

// A public key's SubjectPublicKeyInfo under another tag, as entries hold it implicitly tagged.
Bytes retagged(Bytes element, std::uint8_t tag)
{
    if (!element.empty())
        element[0] = tag;
    return element;
}

std::filesystem::path keptIn(const std::filesystem::path& dataHome, KeyKind kind)
{
    return dataHome / "recipients" / std::to_string(static_cast<int>(kind));
}

}  // namespace

EntryInput decodeInput(std::span<const std::uint8_t> input)
{
    EntryInput entry;
    const std::uint8_t choice = input.empty() ? 0 : input[0];
    entry.kind = recipientKinds[choice % recipientKinds.size()];
    entry.shape = static_cast<EntryShape>(choice / recipientKinds.size() % entryShapes);
    std::span<const std::uint8_t> rest = input.empty() ? input : input.subspan(1);
    if (entry.shape == EntryShape::rawEntry) {
        entry.fields.emplace_back(rest.begin(), rest.end());
        return entry;
    }
    for (std::size_t i = 0; i < fieldCount(entry.shape); ++i) {
        const std::size_t length = rest.empty() ? 0 : std::min<std::size_t>(rest[0], rest.size() - 1);
        const auto field = rest.empty() ? rest : rest.subspan(1, length);
        entry.fields.emplace_back(field.begin(), field.end());
        rest = rest.empty() ? rest : rest.subspan(1 + length);
    }
    return entry;
}

Bytes encodeInput(const EntryInput& entry)
{
    std::size_t kind = 0;
    while (recipientKinds[kind] != entry.kind)
        ++kind;
    Bytes input{static_cast<std::uint8_t>(kind + recipientKinds.size() * static_cast<std::size_t>(entry.shape))};
    for (const Bytes& field : entry.fields) {
        if (entry.shape != EntryShape::rawEntry) {
            if (field.size() > 0xFF)
                throw std::runtime_error("a field longer than 255 bytes");
            input.push_back(static_cast<std::uint8_t>(field.size()));
        }
        input.insert(input.end(), field.begin(), field.end());
    }
    return input;
}

Bytes recipientInfo(const EntryInput& entry, X509* recipient)
{
    const std::vector<Bytes>& f = entry.fields;
    const auto octets = [](const Bytes& content) { return der::element(0x04, content); };
    switch (entry.shape) {
    case EntryShape::rawEntry: return f.at(0);
    case EntryShape::transportGost: {
        // GostR3410-KeyTransport { { encryptedKey, macKey }, [0] { paramSet, [0] ephemeralKey, ukm } }
        const Bytes parameters = der::join({der::element(0x06, f[2]), retagged(f[3], 0xA0), octets(f[4])});
        const Bytes key = der::element(0x30, der::join({octets(f[0]), octets(f[1])}));
        const Bytes transport = der::element(0x30, der::join({key, der::element(0xA0, parameters)}));
        return der::element(0x30, der::join({der::element(0x02, Bytes{0}), issuerAndSerial(recipient),
                                             der::element(0x30, oid(keyOid(entry.kind))), octets(transport)}));
    }
    case EntryShape::transportKexp15Magma:
    case EntryShape::transportKexp15Kuznyechik: {
        // PSKeyTransport { psexp, ephemeralKey, ukm }
        const Bytes transport = der::element(0x30, der::join({octets(f[0]), f[1], octets(f[2])}));
        const char* wrap = isMagma(entry.shape) ? "1.2.643.7.1.1.7.1.1" : "1.2.643.7.1.1.7.2.1";
        return der::element(0x30, der::join({der::element(0x02, Bytes{0}), issuerAndSerial(recipient),
                                             der::element(0x30, oid(wrap)), octets(transport)}));
    }
    default: break;
    }
    // KeyAgreeRecipientInfo { version, [0] { [1] originatorKey }, [1] { ukm }, keyEncryptionAlgorithm,
    // { { rid, encryptedKey } } }
    Bytes keyEncryption;
    Bytes encryptedKey;
    if (entry.shape == EntryShape::agreementKexp15Magma || entry.shape == EntryShape::agreementKexp15Kuznyechik) {
        const char* wrap = isMagma(entry.shape) ? "1.2.643.7.1.1.7.1.1" : "1.2.643.7.1.1.7.2.1";
        keyEncryption = der::element(0x30, der::join({oid(wrap), der::element(0x30, oid(agreementOid(entry.kind)))}));
        encryptedKey = f[2];
    } else {
        const char* wrap = entry.shape == EntryShape::agreementCryptoPro28147 ? "1.2.643.2.2.13.1" : "1.2.643.2.2.13.0";
        const Bytes wrapParameters = der::element(0x30, der::element(0x06, f[2]));
        const Bytes keyWrap = der::element(0x30, der::join({oid(wrap), wrapParameters}));
        keyEncryption = der::element(0x30, der::join({oid(agreementOid(entry.kind)), keyWrap}));
        encryptedKey = der::element(0x30, der::join({octets(f[3]), octets(f[4])}));
    }
    const Bytes recipientKey = der::element(0x30, der::join({issuerAndSerial(recipient), octets(encryptedKey)}));
    return der::element(0xA1, der::join({der::element(0x02, Bytes{3}), der::element(0xA0, retagged(f[0], 0xA1)),
                                         der::element(0xA1, octets(f[1])), keyEncryption,
                                         der::element(0x30, recipientKey)}));
}

Bytes envelopeAround(std::span<const std::uint8_t> recipientInfo)
{
    const Bytes iv(8, 0x42);
    const Bytes parameters = der::element(0x30, der::join({der::element(0x04, iv), oid("1.2.643.2.2.31.1")}));
    const Bytes algorithm = der::element(0x30, der::join({oid("1.2.643.2.2.21"), parameters}));
    const Bytes encryptedContent = der::element(
        0x30, der::join({oid("1.2.840.113549.1.7.1"), algorithm, der::element(0x80, Bytes(64, 0x17))}));
    const Bytes enveloped = der::element(
        0x30, der::join({der::element(0x02, Bytes{2}), der::element(0x31, recipientInfo), encryptedContent}));
    return der::element(0x30, der::join({oid("1.2.840.113549.1.7.3"), der::element(0xA0, enveloped)}));
}

FuzzRecipientKeys::FuzzRecipientKeys() : FuzzRecipientKeys(std::getenv("KORVELIN_FUZZ_HOME")) {}

FuzzRecipientKeys::FuzzRecipientKeys(const char* given)
{
    gostEngine();
    for (const KeyKind kind : recipientKinds) {
        const std::filesystem::path kept = given != nullptr ? keptIn(given, kind) : std::filesystem::path();
        if (given == nullptr || !std::filesystem::exists(kept.string() + ".cer")) {
            platform::CertificateDraft draft;
            draft.key = kind;
            draft.subject = {{"CN", "Получатель " + std::to_string(static_cast<int>(kind))}};
            draft.serial = {static_cast<std::uint8_t>(0x60 + static_cast<int>(kind))};
            static const platform::CertificateFactory factory;
            keys_.push_back(factory.issue(draft));
            continue;
        }
        std::ifstream certificateFile(kept.string() + ".cer", std::ios::binary);
        const Bytes der{std::istreambuf_iterator<char>(certificateFile), {}};
        const unsigned char* cursor = der.data();
        platform::IssuedCertificate loaded;
        loaded.certificate.reset(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
        platform::BioPtr keyFile(BIO_new_file((kept.string() + ".key").c_str(), "r"));
        if (keyFile)
            loaded.key.reset(PEM_read_bio_PrivateKey(keyFile.get(), nullptr, nullptr, nullptr));
        if (!loaded.certificate || !loaded.key)
            throw std::runtime_error("the kept recipient keys do not load");
        keys_.push_back(std::move(loaded));
    }
}

void FuzzRecipientKeys::make(const std::filesystem::path& dataHome)
{
    const FuzzRecipientKeys made(nullptr);
    std::filesystem::create_directories(dataHome / "recipients");
    for (const KeyKind kind : recipientKinds) {
        const platform::IssuedCertificate& certificate = made.of(kind);
        const Bytes der = certificate.der();
        std::ofstream(keptIn(dataHome, kind).string() + ".cer", std::ios::binary)
            .write(reinterpret_cast<const char*>(der.data()), static_cast<std::streamsize>(der.size()));
        const std::string keyFile = keptIn(dataHome, kind).string() + ".key";
        std::ofstream(keyFile, std::ios::binary) << certificate.pkcs8Pem();
        ::chmod(keyFile.c_str(), 0600);
    }
}

const platform::IssuedCertificate& FuzzRecipientKeys::of(KeyKind kind) const
{
    for (std::size_t i = 0; i < recipientKinds.size(); ++i) {
        if (recipientKinds[i] == kind)
            return keys_.at(i);
    }
    throw std::out_of_range("no recipient key of that kind");
}

}  // namespace korvelin::fuzz
