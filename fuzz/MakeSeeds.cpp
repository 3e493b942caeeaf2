// SPDX-License-Identifier: GPL-3.0-or-later
// korvelin-fuzz-seeds DIR: the stores of the check target in DIR/home (fresh keys, made here), and
// the seed corpora of the targets in DIR/seeds/<target>: real messages for those keys, archives,
// names, serial texts, pages, key containers (made here, and the published ones) and recipient entries.

#include "FuzzEngine.h"
#include "FuzzStores.h"
#include "RecipientEntries.h"

#include "oracle/CmsMessages.h"
#include "platform/system/IgnoredLeaks.h"
#include "support/AgreementMessages.h"
#include "support/CertificateFactory.h"
#include "support/DerRewrite.h"
#include "support/ZipWriter.h"

#include "platform/keys/GostPbes2.h"

#include <openssl/pkcs12.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

using namespace korvelin;

class SeedFolder {
public:
    explicit SeedFolder(std::filesystem::path folder) : folder_(std::move(folder))
    {
        std::filesystem::create_directories(folder_);
    }
    void add(const std::string& bytes)
    {
        char name[32];
        std::snprintf(name, sizeof name, "seed-%03d", ++count_);
        test::writeFile(folder_ / name, bytes);
    }

private:
    std::filesystem::path folder_;
    int count_ = 0;
};

std::string text(const std::optional<platform::Bytes>& bytes)
{
    if (!bytes) {
        std::fprintf(stderr, "korvelin-fuzz-seeds: a seed message could not be made\n");
        std::exit(1);
    }
    return std::string(bytes->begin(), bytes->end());
}

platform::Bytes bytesOf(const std::string& text)
{
    return platform::Bytes(text.begin(), text.end());
}

std::string nameDer(const X509_NAME* name)
{
    unsigned char* der = nullptr;
    const int length = i2d_X509_NAME(name, &der);
    std::string result(reinterpret_cast<const char*>(der), static_cast<std::size_t>(length > 0 ? length : 0));
    OPENSSL_free(der);
    return result;
}

std::vector<std::string> archives()
{
    return {
        test::zipArchive({{.name = "fuzz.htm", .data = "<p>Протокол</p>"}}),
        test::zipArchive({{.name = "docs/FUZZ.HTM", .data = "<html><body>deflated</body></html>", .method = 8}}),
        test::zipArchive({{.name = "folder/"}, {.name = "a.htm", .data = "1"}, {.name = "fuzz.htm", .data = "2"}}),
        test::zipArchive({{.name = "\x8F\xE0\xAE\xE2\xAE\xAA\xAE\xAB.htm", .data = "cp866"},
                          {.name = "протокол.htm", .data = "utf-8", .utf8Flag = true}}),
        test::zipArchive({{.name = "fuzz.htm", .data = "secret", .encryptedFlag = true},
                          {.name = "fuzz.htm", .data = "method 99", .method = 99},
                          {.name = "fuzz.htm", .data = "bad crc", .crc = 1}}),
        test::zipArchive({{.name = "fuzz.htm", .data = std::string(4096, 'z'), .method = 8, .declaredSize = 10}}),
    };
}

template <typename T>
std::string derText(const T* object, int (*encode)(const T*, unsigned char**))
{
    const std::vector<std::uint8_t> der = platform::derOf(object, encode);
    return std::string(der.begin(), der.end());
}

std::string lengthPrefixed(const std::string& first, const std::string& second)
{
    return std::string{static_cast<char>(first.size() >> 8), static_cast<char>(first.size() & 0xff)} + first + second;
}

// A PEM block of that name around the DER.
std::string pemBlock(const std::string& name, const std::string& der)
{
    std::string base64(4 * ((der.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()),
                                       reinterpret_cast<const unsigned char*>(der.data()), static_cast<int>(der.size()));
    base64.resize(static_cast<std::size_t>(length));
    std::string text = "-----BEGIN " + name + "-----\n";
    for (std::size_t i = 0; i < base64.size(); i += 64)
        text += base64.substr(i, 64) + "\n";
    return text + "-----END " + name + "-----\n";
}

std::string readWhole(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The password of the published containers, which the key container target answers every prompt with.
constexpr char containerPassword[] = "Пароль для PFX";

// Containers of `owner` as OpenSSL's PKCS#12 calls make them, with one iteration everywhere so that
// the target runs them fast: the default schemes, the legacy ones, keys unprotected, a GOST MAC.
std::vector<std::string> madeContainers(const test::IssuedCertificate& owner)
{
    std::vector<std::string> made;
    const struct {
        int keyScheme;
        int certificateScheme;
        const char* macDigest;
    } shapes[] = {
        {0, 0, nullptr},
        {NID_pbe_WithSHA1And3_Key_TripleDES_CBC, -1, nullptr},
        {-1, -1, "md_gost12_512"},
        {NID_id_Gost28147_89, NID_id_Gost28147_89, "md_gost12_256"},
    };
    for (const auto& shape : shapes) {
        PKCS12* container = PKCS12_create(containerPassword, "fuzz", owner.key.get(), owner.certificate.get(), nullptr,
                                          shape.keyScheme, shape.certificateScheme, 1, 1, 0);
        const EVP_MD* digest = shape.macDigest != nullptr ? EVP_get_digestbyname(shape.macDigest) : nullptr;
        if (container != nullptr && digest != nullptr)
            PKCS12_set_mac(container, containerPassword, -1, nullptr, 0, 1, digest);
        if (container != nullptr)
            made.push_back(derText(container, i2d_PKCS12));
        PKCS12_free(container);
    }
    return made;
}

// The AlgorithmIdentifier and ciphertext of each encrypted part and protected key of a container.
std::vector<std::pair<std::string, std::string>> encryptedParts(const std::string& der)
{
    std::vector<std::pair<std::string, std::string>> parts;
    const unsigned char* cursor = reinterpret_cast<const unsigned char*>(der.data());
    PKCS12* container = d2i_PKCS12(nullptr, &cursor, static_cast<long>(der.size()));
    STACK_OF(PKCS7)* safes = container != nullptr ? PKCS12_unpack_authsafes(container) : nullptr;
    const auto octets = [](const ASN1_OCTET_STRING* string) {
        return std::string(reinterpret_cast<const char*>(string->data), static_cast<std::size_t>(string->length));
    };
    for (int i = 0; i < sk_PKCS7_num(safes); ++i) {
        PKCS7* safe = sk_PKCS7_value(safes, i);
        if (OBJ_obj2nid(safe->type) == NID_pkcs7_encrypted) {
            const PKCS7_ENC_CONTENT* content = safe->d.encrypted->enc_data;
            parts.emplace_back(derText(content->algorithm, i2d_X509_ALGOR), octets(content->enc_data));
            continue;
        }
        STACK_OF(PKCS12_SAFEBAG)* bags = PKCS12_unpack_p7data(safe);
        for (int j = 0; j < sk_PKCS12_SAFEBAG_num(bags); ++j) {
            const PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(bags, j);
            if (PKCS12_SAFEBAG_get_nid(bag) != NID_pkcs8ShroudedKeyBag)
                continue;
            const X509_ALGOR* algorithm = nullptr;
            const ASN1_OCTET_STRING* ciphertext = nullptr;
            X509_SIG_get0(PKCS12_SAFEBAG_get0_pkcs8(bag), &algorithm, &ciphertext);
            parts.emplace_back(derText(algorithm, i2d_X509_ALGOR), octets(ciphertext));
        }
        sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
    }
    sk_PKCS7_pop_free(safes, PKCS7_free);
    PKCS12_free(container);
    return parts;
}

// A message of a short content for `recipient` by OpenSSL's CMS and the engine's key transport,
// with the content cipher `cipher`, as `openssl cms -encrypt` makes it.
std::string encryptedFor(const platform::IssuedCertificate& recipient, int cipher)
{
    const std::string content = "recipient entry seed";
    platform::BioPtr input(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
    platform::CmsContentInfoPtr message(
        CMS_encrypt(nullptr, input.get(), fuzz::gostEngineCipher(cipher), CMS_BINARY | CMS_PARTIAL));
    CMS_RecipientInfo* info = message ? CMS_add1_recipient_cert(message.get(), recipient.certificate.get(),
                                                                CMS_BINARY | CMS_KEY_PARAM)
                                      : nullptr;
    const int cipherSet = info == nullptr ? 0
                                          : EVP_PKEY_CTX_ctrl(CMS_RecipientInfo_get0_pkey_ctx(info), -1, -1,
                                                              EVP_PKEY_CTRL_CIPHER, cipher, nullptr);
    unsigned char* der = nullptr;
    int length = 0;
    {
        // The engine keeps an object identifier it makes for a content cipher with a MAC.
        const platform::IgnoredLeaks engineKeepsAnObject;
        if ((cipherSet > 0 || cipherSet == -2) && CMS_final(message.get(), input.get(), nullptr, CMS_BINARY) == 1)
            length = i2d_CMS_ContentInfo(message.get(), &der);
    }
    std::string result(reinterpret_cast<const char*>(der), static_cast<std::size_t>(length > 0 ? length : 0));
    OPENSSL_free(der);
    if (result.empty()) {
        std::fprintf(stderr, "korvelin-fuzz-seeds: a message for a recipient entry could not be made\n");
        std::exit(1);
    }
    return result;
}

platform::Bytes contentAt(const std::string& der, const std::vector<std::size_t>& path)
{
    return bytesOf(test::derContent(test::derAt(der, path)));
}

// A public key's SubjectPublicKeyInfo, from an element that holds it under another tag.
platform::Bytes publicKeyAt(const std::string& der, const std::vector<std::size_t>& path)
{
    platform::Bytes key = bytesOf(test::derAt(der, path));
    key[0] = 0x30;
    return key;
}

// The fields of the first recipient entry of `message`, a key transport or a key agreement one.
fuzz::EntryInput fieldsOf(const std::string& message, platform::KeyKind kind, fuzz::EntryShape shape)
{
    using fuzz::EntryShape;
    const std::string entry = test::derAt(message, {1, 0, 1, 0});
    fuzz::EntryInput input{kind, shape, {}};
    switch (shape) {
    case EntryShape::transportGost:
        input.fields = {contentAt(entry, {3, 0, 0, 0}), contentAt(entry, {3, 0, 0, 1}), contentAt(entry, {3, 0, 1, 0}),
                        publicKeyAt(entry, {3, 0, 1, 1}), contentAt(entry, {3, 0, 1, 2})};
        break;
    case EntryShape::transportKexp15Magma:
    case EntryShape::transportKexp15Kuznyechik:
        input.fields = {contentAt(entry, {3, 0, 0}), publicKeyAt(entry, {3, 0, 1}), contentAt(entry, {3, 0, 2})};
        break;
    case EntryShape::agreementCryptoPro28147:
    case EntryShape::agreementPlain28147:
        input.fields = {publicKeyAt(entry, {1, 0}), contentAt(entry, {2, 0}), contentAt(entry, {3, 1, 1, 0}),
                        contentAt(entry, {4, 0, 1, 0, 0}), contentAt(entry, {4, 0, 1, 0, 1})};
        break;
    case EntryShape::agreementKexp15Magma:
    case EntryShape::agreementKexp15Kuznyechik:
        input.fields = {publicKeyAt(entry, {1, 0}), contentAt(entry, {2, 0}), contentAt(entry, {4, 0, 1})};
        break;
    case EntryShape::rawEntry: input.fields = {bytesOf(entry)}; break;
    }
    return input;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: korvelin-fuzz-seeds DIR\n");
        return 2;
    }
    const std::filesystem::path root = argv[1];
    const std::filesystem::path home = root / "home";
    std::filesystem::remove_all(home);
    fuzz::makeStores(home);
    fuzz::FuzzRecipientKeys::make(home);
    ::setenv("KORVELIN_FUZZ_HOME", home.c_str(), 1);
    fuzz::FuzzStores stores;

    // The check: a mode byte, then the received file, the inner message or the signed content.
    SeedFolder check(root / "seeds" / "check");
    const std::vector<std::string> zips = archives();
    const std::string message = text(stores.signAndEncrypt(bytesOf(zips[0])));
    check.add('\0' + message);
    check.add('\0' + message.substr(0, message.size() / 2));
    check.add(std::string("\0\x30\x80", 3));
    for (const std::string& zip : zips)
        check.add('\2' + zip);
    check.add("\2not an archive");
    check.add(std::string("\2", 1));
    // An inner message: take it back out of a whole message.
    {
        platform::StoreHandle my = stores.stores.openSystemStore("My");
        const platform::DecryptParameters parameters{{my.get()}};
        const std::string inner = text(stores.messages.decryptMessage(parameters, bytesOf(message)));
        check.add('\1' + inner);
        check.add('\1' + inner.substr(0, inner.size() - 7));
    }
    check.add("\1plain data, not a signed message");

    // The streaming check: a mode byte, then the received file or the signed message inside (to be
    // encrypted whole or as a stream), as the openssl command makes them (DER and streamed BER,
    // with and without signed attributes) and as we do; and its SignedData alone, to be encrypted
    // in the nested form, and such a received file whole.
    SeedFolder streaming(root / "seeds" / "streaming_check");
    const platform::Bytes archive = bytesOf(zips[1]);
    streaming.add('\0' + message);
    for (const bool streamed : {false, true}) {
        for (const bool attributes : {false, true}) {
            const std::string inner = text(stores.peerSign(archive, attributes, streamed));
            streaming.add('\1' + inner);
            streaming.add('\2' + inner);
            streaming.add('\0' + text(stores.peerEncrypt(bytesOf(inner), streamed)));
            const std::string signedData = text(oracle::bareSignedData(bytesOf(inner)));
            streaming.add('\3' + signedData);
            streaming.add('\0' + text(stores.encryptNestedForUser(bytesOf(signedData))));
        }
    }
    streaming.add(std::string("\0\x30\x80", 3));

    // Recipient entries: a choice byte and the fields of real entries for the kept recipient keys,
    // by key transport and by key agreement, and some of them whole.
    SeedFolder entries(root / "seeds" / "recipient_entries");
    {
        using fuzz::EntryShape;
        using platform::KeyKind;
        const fuzz::FuzzRecipientKeys recipients;
        const auto add = [&entries](const fuzz::EntryInput& input) {
            const platform::Bytes bytes = fuzz::encodeInput(input);
            entries.add(std::string(bytes.begin(), bytes.end()));
        };
        for (const KeyKind kind : fuzz::recipientKinds) {
            const platform::IssuedCertificate& recipient = recipients.of(kind);
            const std::string transported = encryptedFor(recipient, NID_id_Gost28147_89);
            add(fieldsOf(transported, kind, EntryShape::transportGost));
            add(fieldsOf(transported, kind, EntryShape::rawEntry));
            for (const auto& [wrap, shape] :
                 {std::pair{test::AgreedWrap::cryptoPro28147, EntryShape::agreementCryptoPro28147},
                  std::pair{test::AgreedWrap::plain28147, EntryShape::agreementPlain28147}}) {
                const std::string agreed = test::asKeyAgreement(transported, recipient, {.wrap = wrap});
                add(fieldsOf(agreed, kind, shape));
                add(fieldsOf(agreed, kind, EntryShape::rawEntry));
            }
            if (kind == KeyKind::gost2001)
                continue;
            for (const auto& [cipher, transport, agreement] :
                 {std::tuple{NID_magma_ctr_acpkm_omac, EntryShape::transportKexp15Magma,
                             EntryShape::agreementKexp15Magma},
                  std::tuple{NID_kuznyechik_ctr_acpkm, EntryShape::transportKexp15Kuznyechik,
                             EntryShape::agreementKexp15Kuznyechik}}) {
                const std::string exported = encryptedFor(recipient, cipher);
                add(fieldsOf(exported, kind, transport));
                const std::string agreed
                    = test::asKeyAgreement(exported, recipient, {.wrap = test::AgreedWrap::kexp15});
                add(fieldsOf(agreed, kind, agreement));
                add(fieldsOf(agreed, kind, EntryShape::rawEntry));
            }
        }
    }

    SeedFolder zip(root / "seeds" / "zip_reader");
    for (const std::string& archive : zips) {
        zip.add("fuzz.htm\n" + archive);
        zip.add("*.htm\n" + archive);
        zip.add("[a-f]?[!x]*\n" + archive);
    }
    zip.add(zips[1]);
    zip.add("PK\x05\x06" + std::string(18, '\0'));

    SeedFolder names(root / "seeds" / "names");
    const test::CertificateFactory factory;
    test::CertificateDraft draft;
    draft.subject = {{"CN", "Иванов \"Иван\", старший"},
                     {"OU", "TECHNO=1"},
                     {"O", "Firm", true},
                     {"1.2.643.3.141.1.1", "1234567890"},
                     {"1.2.643.3.141.1.2", "77"},
                     {"1.2.840.113549.1.9.1", "ivanov@example.org"}};
    const test::IssuedCertificate person = factory.issue(draft);
    names.add(nameDer(X509_get_subject_name(person.certificate.get())));
    names.add(nameDer(X509_get_issuer_name(person.certificate.get())));
    const auto keyAndText = [](const std::string& key, const std::string& nameText) { return key + '\0' + nameText; };
    names.add(keyAndText("CN", "CN=Иванов Иван, O=Firm"));
    names.add(keyAndText("O", "OU=TECHNO=1, O=Firm"));
    names.add(keyAndText("CN", "CN=\"quoted, value\"\"x\", O=y"));
    names.add(keyAndText("CN", "CN="));

    SeedFolder serial(root / "seeds" / "serial");
    for (const char* seed : {"0123", "00FF01", "abcdef", "1", "", "zz12", "0A0201", "FF00"})
        serial.add(seed);

    // Pages in Windows-1251, as the pane reads them.
    SeedFolder page(root / "seeds" / "page");
    for (const char* seed :
         {"<html><head><title>t</title><style>p{}</style></head><body bgcolor=#fff><h1 align=center>\xCF\xF0\xEE"
          "</h1><p>a <b>b</b> <i>c</i><br><font color=red size=+1>d</font> <a href=x>e</a></p></body></html>",
          "<table border=1><tr><th colspan=2>h<tr><td align=right>1<td>2<table><tr><td>in</table></table>",
          "<ul><li>a<li>b<ol start=3><li>c</ol></ul><dl><dt>t<dd>d</dl><pre>  x\n y</pre><hr>",
          "<b id=1><div><b id=2><p></b>x</div></b><a><div><a>y</a></div>",
          "<img src=/x alt=alt><script>document.write('<div>')</script><!-- c --><textarea><b></textarea>",
          "<table><tr><td>a</td></tr><div>foster</div><caption>cap</caption></table><select><option>o</select>",
          "<svg><image href=x /><p>out</p></svg><math><mi>x</mi></math><template><p>t</p></template>"})
        page.add(seed);

    // Key containers: a reader byte, then the file (SOURCES.md beside the published ones).
    SeedFolder containers(root / "seeds" / "key_containers");
    const std::filesystem::path published = KORVELIN_PUBLISHED_FIXTURES;
    std::vector<std::string> containerFiles = madeContainers(person);
    const std::size_t a2Index = containerFiles.size();
    for (const char* name : {"rfc9548/a2-pfx-kuznyechik-ctr-acpkm-omac.p12", "rfc9548/a3-pfx-magma-ctr-acpkm.p12",
                             "rfc9548/a4-pfx-signed-enveloped.p12", "r50.1.112-2016/pfx-masked-key.p12"})
        containerFiles.push_back(readWhole(published / name));
    for (const std::string& file : containerFiles) {
        containers.add('\0' + file);
        for (const auto& [algorithm, ciphertext] : encryptedParts(file))
            containers.add('\2' + lengthPrefixed(algorithm, ciphertext));
    }
    PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(person.key.get());
    const std::string plainKey = derText(info, i2d_PKCS8_PRIV_KEY_INFO);
    X509_SIG* sealed = PKCS8_encrypt(-1, EVP_aes_256_cbc(), containerPassword, -1, nullptr, 0, 1, info);
    const std::string protectedKey = sealed != nullptr ? derText(sealed, i2d_X509_SIG) : std::string();
    X509_SIG_free(sealed);
    PKCS8_PRIV_KEY_INFO_free(info);
    const std::string certificate = derText(person.certificate.get(), i2d_X509);
    containers.add('\1' + lengthPrefixed(certificate, protectedKey));
    containers.add('\1' + lengthPrefixed(certificate, plainKey));
    containers.add('\0' + person.pem() + person.pkcs8Pem(std::string(containerPassword)));
    containers.add('\3' + plainKey);
    // A revocation list of the person's name with two entries, in DER and in PEM beside another.
    platform::CrlDraft crlDraft;
    crlDraft.revoked = {{{0x01}, "20190101000000Z", 1}, {{0x00, 0x80}, "20190101000000Z", std::nullopt}};
    const std::vector<std::uint8_t> crl = test::CertificateFactory::issueCrl(crlDraft, person);
    const std::string crlDer(crl.begin(), crl.end());
    containers.add('\0' + crlDer);
    containers.add('\0' + pemBlock("X509 CRL", crlDer) + pemBlock("X509 CRL", crlDer));
    // The key of RFC 9548 A.2, version 1 with its public key.
    const std::vector<std::pair<std::string, std::string>> a2 = encryptedParts(containerFiles[a2Index]);
    if (!a2.empty()) {
        const std::string password = containerPassword;
        platform::SecretBytes key;
        const auto bytes = [](const std::string& text) {
            return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
        };
        if (platform::decryptGostPbes2(bytes(a2.front().first), bytes(password), bytes(a2.front().second), key)
            == platform::error::success)
            containers.add('\3' + std::string(key.bytes().begin(), key.bytes().end()));
    }
    return 0;
}
