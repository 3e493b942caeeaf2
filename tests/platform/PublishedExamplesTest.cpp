// SPDX-License-Identifier: GPL-3.0-or-later
// The published GOST examples (tests/fixtures/gost-published, see SOURCES.md there), made by other
// implementations: what needs no private key runs always; decrypting needs the documents' published
// keys, which the repository does not keep: put them as PEM files in a folder named by
// KORVELIN_PUBLISHED_KEYS (file names in SOURCES.md), or those tests are skipped.

#include "platform/cms/EnvelopeReader.h"
#include "platform/cms/SignedDataReader.h"
#include "platform/openssl/GostEngine.h"
#include "platform/openssl/OpenSslPointers.h"
#include "platform/system/SystemError.h"
#include "support/OpenSslPeer.h"

#include <gtest/gtest.h>

#include <openssl/pem.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace korvelin::platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

const std::filesystem::path fixtures = KORVELIN_PUBLISHED_FIXTURES;

Bytes fixture(const std::string& name)
{
    const std::string bytes = test::readFile(fixtures / name);
    return Bytes(bytes.begin(), bytes.end());
}

X509Ptr certificate(const std::string& name)
{
    const std::string pem = test::readFile(fixtures / name);
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    return X509Ptr(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
}

// A published key from the folder KORVELIN_PUBLISHED_KEYS names; nothing when it is not there.
EvpPkeyPtr publishedKey(const std::string& name)
{
    const char* folder = std::getenv("KORVELIN_PUBLISHED_KEYS");
    if (folder == nullptr || !std::filesystem::exists(std::filesystem::path(folder) / name))
        return nullptr;
    const std::string pem = test::readFile(std::filesystem::path(folder) / name);
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    return EvpPkeyPtr(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
}

struct Opened {
    std::optional<Bytes> content;  // nothing: refused
    ErrorCode code = error::success;
};

// The message opened and read to its end as a check does, for whatever recipient it names when
// `key` is given (the documents' messages are for their one published recipient), for nobody else.
Opened open(const Bytes& message, EVP_PKEY* key)
{
    GostEngine::activate();
    const cms::RecipientLookup lookup = [key](const cms::RecipientIdentifier&) {
        cms::RecipientMatch match;
        if (key != nullptr && EVP_PKEY_up_ref(key) == 1)
            match.key = cms::RecipientKey{nullptr, EvpPkeyPtr(key)};
        return match;
    };
    cms::MemorySource source(message);
    cms::OpenedEnvelope opened = cms::openEnvelope(source, lookup);
    Opened result;
    if (!opened.content) {
        result.code = lastError();
        return result;
    }
    Bytes content;
    Bytes buffer(1 << 16);
    for (;;) {
        const auto count = opened.content->read(buffer);
        if (!count) {
            result.code = lastError();
            return result;
        }
        if (*count == 0)
            break;
        content.insert(content.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*count));
    }
    result.content = std::move(content);
    return result;
}

Bytes bytesOf(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

// "Контрольный пример для структуры EnvelopedData." in Windows-1251.
const Bytes tc26Text = bytesOf("\xCA\xEE\xED\xF2\xF0\xEE\xEB\xFC\xED\xFB\xE9 \xEF\xF0\xE8\xEC\xE5\xF0 \xE4\xEB\xFF "
                               "\xF1\xF2\xF0\xF3\xEA\xF2\xF3\xF0\xFB EnvelopedData.");

std::string repeated(const std::string& line, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i)
        text += line;
    return text;
}

TEST(PublishedExamples, EveryEnvelopedExampleIsReadAsOneForSomebodyElseWithoutItsKey)
{
    for (const char* name :
         {"r1323565.1.025-2019/a211-enveloped-kari-ephemeral-512.der", "r1323565.1.025-2019/a221-enveloped-kari-static-256.der",
          "r1323565.1.025-2019/a231-enveloped-ktri-256.der", "r1323565.1.025-2019/a241-enveloped-ktri-512.der",
          "tk26-cms/enveloped-ktri-256.der", "tk26-cms/enveloped-kari-256.der", "tk26-cms/enveloped-kari-512.der",
          "rfc4490/9.2-enveloped-kari.der", "rfc4490/9.3-enveloped-ktri.der"}) {
        SCOPED_TRACE(name);
        const Opened opened = open(fixture(name), nullptr);
        EXPECT_FALSE(opened.content);
        EXPECT_EQ(opened.code, error::noDecryptCertificate);
    }
}

TEST(PublishedExamples, SignedExamplesVerifyWithTheirSignersCertificateAndNotOnceAltered)
{
    struct Case {
        const char* message;
        const char* signer;
        std::string content;
    };
    const Case cases[] = {
        {"r1323565.1.025-2019/a111-signed-attrs-512.der", "r1323565.1.025-2019/sender512-cert.pem", ""},
        {"r1323565.1.025-2019/a121-signed-noattrs-256.der", "r1323565.1.025-2019/sender256-cert.pem", ""},
        {"rfc4490/9.1-signed.der", "rfc4490/rfc4491-gost2001-cert.pem", "sample text\n"},
    };
    GostEngine::activate();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const X509Ptr signer = certificate(c.signer);
        ASSERT_TRUE(signer);
        const Bytes message = fixture(c.message);
        for (const bool altered : {false, true}) {
            Bytes bytes = message;
            // The signature is the last element of every one of them.
            if (altered)
                bytes[bytes.size() - 5] ^= 0x01;
            cms::MemorySource source(bytes);
            Bytes content;
            const auto summary = cms::readSignedData(source, [&content](std::span<const std::uint8_t> piece) {
                content.insert(content.end(), piece.begin(), piece.end());
                return true;
            });
            ASSERT_TRUE(summary);
            EXPECT_EQ(cms::verifySignedData(*summary, 0, signer.get()), !altered);
            if (!altered && !c.content.empty()) {
                EXPECT_EQ(content, bytesOf(c.content));
            }
        }
    }
}

struct KeyedCase {
    const char* message;
    const char* key;
    std::optional<Bytes> content;  // nothing: refused with `code`
    ErrorCode code = error::success;
};

// Beside what the openssl peer does (SOURCES.md): it crashes on A.2.2.1, writes garbage for
// A.2.4.1 "earlier-1", and writes garbage or fails for the GOST 28147-89 key agreement ones.
TEST(PublishedExamples, EnvelopedExamplesDecryptWithTheirPublishedKeys)
{
    const KeyedCase cases[] = {
        {"r1323565.1.025-2019/a211-enveloped-kari-ephemeral-512.der", "recipient512-key.pem", tc26Text},
        // The originator is named by a certificate the message does not carry.
        {"r1323565.1.025-2019/a221-enveloped-kari-static-256.der", "recipient256-key.pem", std::nullopt,
         error::noDecryptCertificate},
        {"r1323565.1.025-2019/a231-enveloped-ktri-256.der", "recipient256-key.pem", tc26Text},
        {"r1323565.1.025-2019/a241-enveloped-ktri-512.der", "recipient512-key.pem", tc26Text},
        {"r1323565.1.025-2019/a241-enveloped-ktri-512-earlier-1.der", "recipient512-key.pem", std::nullopt,
         error::badData},
        {"r1323565.1.025-2019/a241-enveloped-ktri-512-earlier-2.der", "recipient512-key.pem", tc26Text},
        {"tk26-cms/enveloped-ktri-256.der", "key256.pem", bytesOf(repeated("Test data to encrypt.\n", 100))},
        {"tk26-cms/enveloped-ktri-512.der", "key512.pem", bytesOf("Test message")},
        {"tk26-cms/enveloped-kari-256.der", "key256.pem", bytesOf("Test message")},
        {"tk26-cms/enveloped-kari-512.der", "key512.pem", bytesOf("Test message")},
        {"rfc4490/9.2-enveloped-kari.der", "rfc4491-gost2001-key.pem", bytesOf("sample text\n")},
        {"rfc4490/9.3-enveloped-ktri.der", "rfc4491-gost2001-key.pem", bytesOf("sample text\n")},
    };
    int run = 0;
    for (const KeyedCase& c : cases) {
        SCOPED_TRACE(c.message);
        const EvpPkeyPtr key = publishedKey(c.key);
        if (!key)
            continue;
        ++run;
        const Opened opened = open(fixture(c.message), key.get());
        EXPECT_EQ(opened.content, c.content);
        EXPECT_EQ(opened.code, c.code);
        if (c.content) {
            // The wrapped key altered: refused, not decrypted with another key.
            // The last bytes before the content's information are those of the wrapped key (or of
            // the UKM it is wrapped with).
            Bytes altered = fixture(c.message);
            const Bytes data{0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01};
            const auto oid = std::find_end(altered.begin(), altered.end(), data.begin(), data.end()) - altered.begin();
            const std::ptrdiff_t header = altered[oid - 4] == 0x30 && altered[oid - 3] == 0x82 ? 4 : 2;
            altered[oid - header - 8] ^= 0x01;
            const Opened refused = open(altered, key.get());
            EXPECT_FALSE(refused.content);
            EXPECT_EQ(refused.code, error::badData);
        }
    }
    if (run == 0)
        GTEST_SKIP() << "no published keys: KORVELIN_PUBLISHED_KEYS names no folder with them";
}

}  // namespace
}  // namespace korvelin::platform
