// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/check/CheckSignature.h"
#include "core/status/StatusText.h"
#include "oracle/CmsMessages.h"
#include "platform/crypto/OpenSslMessageApi.h"
#include "platform/crypto/OpenSslProviderApi.h"
#include "platform/stores/OpenSslStoreApi.h"
#include "platform/fs/PosixFileSystem.h"
#include "support/AgreementMessages.h"
#include "support/DerRewrite.h"
#include "support/PeerMessages.h"
#include "support/TemporaryDirectory.h"
#include "support/TestStoreHome.h"
#include "support/ZipWriter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include <openssl/x509.h>

namespace korvelin::core {
namespace {

using test::AgreedWrap;
using test::KeyKind;

// Runs encrypted messages for GOST keys through CheckSignature and judges the outcome mainly by
// the returned flag, the status texts and the presence of received.zip. The base fixture issues
// certificates, fills the stores and has the peer sign and encrypt an archive for one of my keys.
// Tests then turn that key transport message into a key agreement one, or rewrite a single DER
// field in it, and hand the result to check(). Each check() call reuses the same file and status
// list, so assertions must come before the next call.
const std::string wrappedKeyRefused = "Ошибка при дешифровании (Неправильные данные).";

// Besides labelling traces, the result goes into certificate subjects and the entry names in "My",
// so it has to differ for each kind. A new kind without its own case would fall into the default
// and share the names of 2012-512.
std::string kindName(KeyKind kind)
{
    switch (kind) {
    case KeyKind::gost2001: return "2001";
    case KeyKind::gost2012_256: return "2012-256";
    default: return "2012-512";
    }
}

// Used for trace labels alone; a wrap without its own case would be reported as KExp15.
std::string wrapName(AgreedWrap wrap)
{
    switch (wrap) {
    case AgreedWrap::cryptoPro28147: return "GOST 28147-89 CryptoPro key wrap";
    case AgreedWrap::plain28147: return "GOST 28147-89 key wrap";
    default: return "KExp15";
    }
}

// Messages whose recipient entry is a key agreement, for keys of every GOST kind in "My"; the
// senders' certificates in "AddressBook".
class KeyAgreement : public testing::Test {
protected:
    static constexpr KeyKind kinds[] = {KeyKind::gost2001, KeyKind::gost2012_256, KeyKind::gost2012_512};

    test::TestStoreHome home;
    // Certificates whose keys SetUp puts in "My", one per kind; messages are encrypted for these.
    std::map<KeyKind, test::IssuedCertificate> mine;
    // A second key pair per kind that SetUp puts in no store. It serves as the wrong key: to wrap
    // for, or to substitute as an ephemeral or originator key.
    std::map<KeyKind, test::IssuedCertificate> others;
    test::IssuedCertificate sender = test::issueCertificate("Отправитель", {0x40});
    platform::OpenSslProviderApi providers;
    platform::OpenSslStoreApi stores;
    platform::PosixFileSystem files;
    // Members are initialized in declaration order, so this has to stay below `stores`, which it
    // is built from.
    platform::OpenSslMessageApi messages{stores};
    // Holds plain pointers to the four members above, which therefore have to live as long as it
    // is used.
    platform::PlatformServices services{&providers, &stores, &files, &messages};
    test::OpenSslPeer peer;
    test::TemporaryDirectory folder;
    // The payload that is signed and then encrypted; a successful check must give back exactly
    // these bytes as received.zip.
    std::string archive = test::zipArchive({{.name = "received.htm", .data = "<p>Протокол</p>"}});
    std::vector<std::string> statuses;

    void SetUp() override
    {
        // Two serials are used per kind: 0x50 and 0x51 for gost2001, then 0x52 and 0x53, then 0x54
        // and 0x55. They stay clear of the sender's 0x40 and of 0x7A, which one test uses for its
        // originator.
        std::uint8_t serial = 0x50;
        for (const KeyKind kind : kinds) {
            test::CertificateDraft draft;
            draft.key = kind;
            draft.subject = {{"CN", "Я " + kindName(kind)}};
            draft.serial = {serial++};
            mine.emplace(kind, test::sharedCertificateFactory().issue(draft));
            draft.subject = {{"CN", "Другой " + kindName(kind)}};
            draft.serial = {serial++};
            others.emplace(kind, test::sharedCertificateFactory().issue(draft));
            // Only `mine` is stored. If `others` were in "My" as well, a key meant to be the wrong
            // one would be at hand for decryption.
            home.put("My", "me-" + kindName(kind), mine.at(kind), test::KeyFile::plain);
        }
        home.put("AddressBook", "sender", sender);
    }

    // The peer's message for my key of `kind`, its content cipher fitting the wrap.
    std::string transported(KeyKind kind, AgreedWrap wrap)
    {
        // Signed first and encrypted around that, so check() has to decrypt before it can reach
        // the signature and the archive.
        const std::string signedMessage = test::peerSign(peer, archive, {&sender}, false);
        // Both GOST 28147-89 wraps take gost89. For KExp15 a 2012-512 key gets Magma and any other
        // kind Kuznyechik, so {gost2012_256, kexp15} ends at "-kuznyechik-ctr-acpkm". The choice
        // also decides the form of the key transport entry that the field tests rewrite.
        const char* cipher = wrap != AgreedWrap::kexp15 ? "-gost89"
            : kind == KeyKind::gost2012_512             ? "-magma-ctr-acpkm-omac"
                                                        : "-kuznyechik-ctr-acpkm";
        return test::peerEncrypt(peer, signedMessage, mine.at(kind), cipher);
    }

    // Checks `message` as a received file: whether it succeeded, with what is shown in `statuses`.
    bool check(const std::string& message)
    {
        test::writeFile(folder / "received.vq7", message);
        // An archive left by an earlier successful check would make archiveWritten() true for a
        // message that was refused. Removing a file that does not exist is not an error, so the
        // first call needs no special case.
        std::filesystem::remove(folder / "received.zip");
        statuses.clear();
        // Fresh slots for each call, so that nothing kept in them passes from one message to the
        // next.
        StoreSlots slots;
        return CheckSignature((folder / "received.vq7").string(), services, slots,
                              [this](std::string_view text, platform::ErrorCode code) {
                                  // Text and code are joined into the final wording here, so tests
                                  // compare whole status lines, the reason in parentheses
                                  // included.
                                  statuses.push_back(StatusText(text, code));
                              },
                              [](const std::string&, const auto&) {});
    }

    bool archiveWritten() const { return std::filesystem::exists(folder / "received.zip"); }
};

// Recipient entries whose fields do not have the sizes, parameters or keys that their algorithms
// define: each is refused as damaged before the engine, which takes those fields on trust, gets
// them. The messages are real ones for my keys with one field rewritten.
class RecipientEntryFields : public KeyAgreement {
protected:
    using Change = std::function<std::string(const std::string& element)>;

    // One way to spoil a message: `path` leads to the element and `change` receives its whole
    // encoding, tag and length included, and returns what takes its place.
    struct FieldCase {
        std::string label;
        std::vector<std::size_t> path;  // below the entry's structure that holds the field
        Change change;
    };

    static Change resized(int by)
    {
        // Takes the element apart and encodes it again, so its own length agrees with the new
        // content and only the field's size is wrong. The first byte is reused as the tag, which
        // suits single-byte tags.
        return [by](const std::string& element) {
            std::string content = test::derContent(element);
            // A negative `by` relies on unsigned wrap-around: for 8 bytes and -1 the sum comes to
            // 7. The content must hold at least as many bytes as are taken away, or the sum
            // becomes a huge size. Bytes added at the end are 0x5A.
            content.resize(content.size() + static_cast<std::size_t>(by), '\x5A');
            return test::derElement(static_cast<unsigned char>(element[0]), content);
        };
    }

    static Change replacedBy(std::string replacement, unsigned char tag)
    {
        // Keeps the replacement's content but puts it under `tag`, as implicit tagging does: a
        // public key encoded as a SEQUENCE becomes [0] with 0xA0 or [1] with 0xA1. The replacement
        // is captured by value because the returned function outlives this call.
        return [replacement, tag](const std::string&) {
            return test::derElement(tag, test::derContent(replacement));
        };
    }

    // An empty result drops the element altogether, tag and length too, so the next sibling moves
    // up into its place.
    static std::string removed(const std::string&) { return {}; }

    // Changes the value and no length, so size checks still pass and the fault has to be found in
    // the content. Needs a non-empty element whose last byte belongs to its value.
    static std::string lastByteFlipped(const std::string& element)
    {
        std::string flipped = element;
        flipped.back() = static_cast<char>(flipped.back() ^ 0x01);
        return flipped;
    }

    // A public key's BIT STRING whose point lacks its last byte.
    static std::string pointCutShort(const std::string& bitString)
    {
        // The BIT STRING's content starts with the count of unused bits, which substr(1) skips;
        // what remains is an OCTET STRING holding the point.
        std::string point = test::derContent(test::derContent(bitString).substr(1));
        point.pop_back();
        // Both layers are encoded anew, so the DER stays well formed and a 64-byte point simply
        // arrives as 63 bytes. The unused-bits byte is built with a count because a "\0" literal
        // would convert to an empty string.
        return test::derElement(0x03, std::string(1, '\0') + test::derElement(0x04, point));
    }

    static std::string publicKeyInfo(const test::IssuedCertificate& certificate)
    {
        unsigned char* encoded = nullptr;
        // With a null pointer passed in, i2d_PUBKEY allocates the buffer itself, hence the
        // OPENSSL_free below. X509_get0_pubkey lends the key without a new reference, so the key
        // is not freed here.
        const int length = i2d_PUBKEY(X509_get0_pubkey(certificate.certificate.get()), &encoded);
        // A failed encoding returns a negative length, which is turned into an empty string
        // instead of a huge size.
        std::string result(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(std::max(length, 0)));
        OPENSSL_free(encoded);
        return result;
    }

    // A key of another kind than `kind`: of the same size for 2001 and 2012-256, another for 2012-512.
    const test::IssuedCertificate& otherKind(KeyKind kind) const
    {
        // A gost2001 key is swapped for a 2012-256 one with a point of the same 64 bytes, so its
        // size cannot give it away and the algorithm has to be compared. The other two kinds get a
        // point of a different size.
        switch (kind) {
        case KeyKind::gost2001: return others.at(KeyKind::gost2012_256);
        case KeyKind::gost2012_256: return others.at(KeyKind::gost2012_512);
        default: return others.at(KeyKind::gost2001);
        }
    }

    // Each change, made to `message` at the field's place below `entry`, makes a damaged message.
    void expectRefusedAsDamaged(const std::string& message, const std::vector<std::size_t>& entry,
                                const std::vector<FieldCase>& cases)
    {
        for (const FieldCase& c : cases) {
            SCOPED_TRACE(c.label);
            // The field's path is appended to the entry's: {1, 0, 1, 0, 3, 0} and {1, 2} give {1,
            // 0, 1, 0, 3, 0, 1, 2}, the UKM of a key transport entry.
            std::vector<std::size_t> path = entry;
            path.insert(path.end(), c.path.begin(), c.path.end());
            // Every case starts from the intact `message`, so changes do not pile up and a failure
            // belongs to the one field named in the trace.
            EXPECT_FALSE(check(test::rewriteDer(message, path, c.change)));
            // ElementsAre demands exactly this one status, so an additional message would fail the
            // test too.
            EXPECT_THAT(statuses, testing::ElementsAre(wrappedKeyRefused));
            EXPECT_FALSE(archiveWritten());
        }
    }
};

struct Case {
    KeyKind kind;
    AgreedWrap wrap;
};

// Eight pairs: each kind with both GOST 28147-89 wraps, and KExp15 with the two 2012 kinds only. A
// gost2001 key with KExp15 is not among them.
const Case everyKind[] = {
    {KeyKind::gost2001, AgreedWrap::cryptoPro28147},     {KeyKind::gost2001, AgreedWrap::plain28147},
    {KeyKind::gost2012_256, AgreedWrap::cryptoPro28147}, {KeyKind::gost2012_256, AgreedWrap::plain28147},
    {KeyKind::gost2012_256, AgreedWrap::kexp15},         {KeyKind::gost2012_512, AgreedWrap::cryptoPro28147},
    {KeyKind::gost2012_512, AgreedWrap::plain28147},     {KeyKind::gost2012_512, AgreedWrap::kexp15},
};

TEST_F(KeyAgreement, MessagesForMyKeyByKeyAgreementAreCheckedLikeKeyTransportOnes)
{
    for (const Case& c : everyKind) {
        SCOPED_TRACE(kindName(c.kind) + ", " + wrapName(c.wrap));
        // The wrap is given twice: transported() picks the content cipher by it, and
        // asKeyAgreement() builds the new recipient entry with it. The two have to agree.
        const std::string message = test::asKeyAgreement(transported(c.kind, c.wrap), mine.at(c.kind), {.wrap = c.wrap});
        EXPECT_TRUE(check(message));
        EXPECT_THAT(statuses, testing::IsEmpty());
        // Compared inside EXPECT_TRUE, so a mismatch does not print two binary archives.
        EXPECT_TRUE(test::readFile(folder / "received.zip") == archive);
        // The peer reads the received.vq7 that check() has just written, so this has to run before
        // the next check().
        if (c.wrap == AgreedWrap::kexp15) {
            // The engine's own CMS reads these entries too: the same message for the peer.
            const auto decrypted = peer.run({"cms", "-decrypt", "-binary", "-inform", "DER", "-in",
                                             (folder / "received.vq7").string(), "-inkey",
                                             peer.write("me.key", mine.at(c.kind).pkcs8Pem()).string()});
            EXPECT_EQ(decrypted.exitCode, 0) << decrypted.err;
        }
    }
}

TEST_F(KeyAgreement, AWrappedKeyThatDoesNotUnwrapIsADecryptionFailureThatWritesNothing)
{
    for (const Case& c : everyKind) {
        SCOPED_TRACE(kindName(c.kind) + ", " + wrapName(c.wrap));
        const std::string message = test::asKeyAgreement(transported(c.kind, c.wrap), mine.at(c.kind), {.wrap = c.wrap});
        // The wrapped key is the last OCTET STRING of the entry, before the content's information.
        const std::size_t contentInfo = message.find(std::string("\x06\x09\x2A\x86\x48\x86\xF7\x0D\x01\x07\x01", 11));
        // The bytes searched for are the encoded OID of the PKCS #7 data content type. Stopping
        // here matters because the index arithmetic below would be meaningless with npos.
        ASSERT_NE(contentInfo, std::string::npos);
        for (const std::size_t back : {4, 12}) {
            std::string damaged = message;
            // Flips one bit near the end of the wrapped key and leaves all lengths alone, so the
            // message still parses. In the GOST 28147-89 wraps the four-byte macKey comes last: 4
            // lands in the MAC and 12 in the encrypted key before it.
            damaged[contentInfo - 2 - back] = static_cast<char>(damaged[contentInfo - 2 - back] ^ 0x10);
            EXPECT_FALSE(check(damaged));
            EXPECT_THAT(statuses, testing::ElementsAre(wrappedKeyRefused)) << "byte " << back << " from the end";
            EXPECT_FALSE(archiveWritten());
        }
        // Wrapped under my name for another key pair of the same kind.
        EXPECT_FALSE(check(test::asKeyAgreement(transported(c.kind, c.wrap), mine.at(c.kind),
                                                {.wrap = c.wrap, .wrapFor = &others.at(c.kind)})));
        // Here the entry is intact and only the key is wrong, yet the status is the same as for a
        // damaged byte.
        EXPECT_THAT(statuses, testing::ElementsAre(wrappedKeyRefused));
        EXPECT_FALSE(archiveWritten());
    }
}

TEST_F(KeyAgreement, AnOriginatorNamedByCertificateNeedsThatCertificateInTheMessage)
{
    // This certificate is put in no store, so the message itself is the only place here from which
    // it can be taken.
    const test::IssuedCertificate originator = [] {
        test::CertificateDraft draft;
        draft.key = KeyKind::gost2012_256;
        draft.subject = {{"CN", "Отправитель со статическим ключом"}};
        draft.serial = {0x7A};
        return test::sharedCertificateFactory().issue(draft);
    }();
    // Both checks below start from this one message; they differ only in whether the originator's
    // certificate is carried along.
    const std::string message = transported(KeyKind::gost2012_256, AgreedWrap::cryptoPro28147);
    EXPECT_TRUE(check(test::asKeyAgreement(message, mine.at(KeyKind::gost2012_256), {.originator = &originator})));
    EXPECT_THAT(statuses, testing::IsEmpty());

    // The openssl command crashes on such a message; we refuse it.
    EXPECT_FALSE(check(test::asKeyAgreement(message, mine.at(KeyKind::gost2012_256),
                                            {.originator = &originator, .carryOriginatorCertificate = false})));
    // Not the wrapped-key status: without the originator's public key there is no unwrapping to
    // fail, so a missing certificate is reported.
    EXPECT_THAT(statuses, testing::ElementsAre("Ошибка при дешифровании (Не удается найти сертификат и закрытый ключ "
                                               "для расшифровки)."));
    EXPECT_FALSE(archiveWritten());
}

// GostR3410-KeyTransport { Gost28147-89-EncryptedKey { encryptedKey (32), macKey (4) },
// [0] { encryptionParamSet, [0] ephemeralPublicKey, ukm (8) } } in the encryptedKey of a key
// transport entry: the engine used to abort the program on a UKM, key or MAC of another size.
TEST_F(RecipientEntryFields, KeyTransportFieldsAreCheckedBeforeTheEngineGetsThem)
{
    // Steps are child indexes from zero: the [0] content, EnvelopedData, its recipientInfos, the
    // first entry, that entry's encryptedKey, and then the structure encoded inside this OCTET
    // STRING.
    const std::vector<std::size_t> transport = {1, 0, 1, 0, 3, 0};
    const std::string unknownParameterSet = test::derElement(0x06, "\x2A\x85\x03\x02\x02\x1F\x09");  // 1.2.643.2.2.31.9
    for (const KeyKind kind : kinds) {
        SCOPED_TRACE(kindName(kind));
        const std::string message = transported(kind, AgreedWrap::cryptoPro28147);
        // Control run: rewriting the element to itself must still succeed. This shows that the
        // path exists and that the rewriting does no harm, so the refusals below come from the
        // changes.
        EXPECT_TRUE(check(test::rewriteDer(message, transport, [](const std::string& same) { return same; })));
        // The size cases go one byte to either side of the defined length. The flipped MAC, the
        // unknown parameter set and the point off the curve keep a plausible shape, so a size
        // check alone would let them through. The ephemeral key is tagged [0] here, hence 0xA0 for
        // its substitute.
        expectRefusedAsDamaged(
            message, transport,
            {
                {"a UKM of 7 bytes", {1, 2}, resized(-1)},
                {"a UKM of 9 bytes", {1, 2}, resized(1)},
                {"an encrypted key of 31 bytes", {0, 0}, resized(-1)},
                {"an encrypted key of 33 bytes", {0, 0}, resized(1)},
                {"a MAC of 3 bytes", {0, 1}, resized(-1)},
                {"a MAC of 5 bytes", {0, 1}, resized(1)},
                {"a MAC whose last byte is flipped", {0, 1}, lastByteFlipped},
                {"a parameter set none knows", {1, 0}, replacedBy(unknownParameterSet, 0x06)},
                {"no ephemeral key", {1, 1}, removed},
                {"an ephemeral point one byte short", {1, 1, 1}, pointCutShort},
                {"an ephemeral point off the curve", {1, 1, 1}, lastByteFlipped},
                {"an ephemeral key of another kind", {1, 1}, replacedBy(publicKeyInfo(otherKind(kind)), 0xA0)},
            });
        // The first, whole-buffer decryption on OpenSSL's CMS, kept as the oracle of the streaming
        // one, refuses such an entry too instead of handing it to the engine.
        const std::string shortUkm = test::rewriteDer(message, {1, 0, 1, 0, 3, 0, 1, 2}, resized(-1));
        const platform::Bytes bytes(shortUkm.begin(), shortUkm.end());
        // Answers with my key whatever recipient is asked for, so a refusal cannot come from a key
        // that was not found.
        const auto lookup = [this, kind](const platform::cms::RecipientIdentifier&) {
            // The EvpPkeyPtr made below owns a reference and releases it; without this extra one
            // the key held in `mine` would be freed while still in use.
            EVP_PKEY_up_ref(mine.at(kind).key.get());
            return platform::cms::RecipientMatch{platform::cms::RecipientKey{
                platform::shareX509(mine.at(kind).certificate.get()), platform::EvpPkeyPtr(mine.at(kind).key.get())}};
        };
        EXPECT_FALSE(oracle::decrypt(bytes, lookup));
        // Read directly after the failed call, before anything else can replace the last error.
        EXPECT_EQ(platform::lastError(), platform::error::badData);
    }
}

// PSKeyTransport { psexp (32 + the MAC's size), ephemeralPublicKey, ukm (32) } for KExp15.
TEST_F(RecipientEntryFields, KExp15KeyTransportFieldsAreCheckedBeforeTheEngineGetsThem)
{
    // The same way down as for the GOST 28147-89 transport, but the structure at its end is flat:
    // 0 is the exported key, 1 the ephemeral key and 2 the UKM.
    const std::vector<std::size_t> transport = {1, 0, 1, 0, 3, 0};
    for (const KeyKind kind : {KeyKind::gost2012_256, KeyKind::gost2012_512}) {
        SCOPED_TRACE(kindName(kind));
        const std::string message = transported(kind, AgreedWrap::kexp15);
        EXPECT_TRUE(check(test::rewriteDer(message, transport, [](const std::string& same) { return same; })));
        // The ephemeral key is an untagged SEQUENCE here, so its substitute keeps 0x30 and its BIT
        // STRING is at {1, 1}, one level higher than in the other transport.
        expectRefusedAsDamaged(message, transport,
                               {
                                   {"an exported key one byte short", {0}, resized(-1)},
                                   {"an exported key one byte long", {0}, resized(1)},
                                   {"an ephemeral point one byte short", {1, 1}, pointCutShort},
                                   {"an ephemeral key of another kind", {1},
                                    replacedBy(publicKeyInfo(otherKind(kind)), 0x30)},
                                   {"a UKM of 31 bytes", {2}, resized(-1)},
                                   {"no UKM", {2}, removed},
                               });
    }
}

// KeyAgreeRecipientInfo { version, [0] { [1] originatorKey }, [1] { ukm }, keyEncryptionAlgorithm,
// { { rid, encryptedKey } } }: a Gost28147-89-EncryptedKey for the GOST 28147-89 wraps, the
// exported key for KExp15.
TEST_F(RecipientEntryFields, KeyAgreementFieldsAreCheckedBeforeTheEngineGetsThem)
{
    // Ends at the recipient entry itself, so the cases count its fields: {2, 0} is the UKM inside
    // its [1], {1, 0, 1} the BIT STRING of the originator's key, and {4, 0, 1} the encryptedKey of
    // the first recipient.
    const std::vector<std::size_t> entry = {1, 0, 1, 0};
    for (const Case& c : everyKind) {
        SCOPED_TRACE(kindName(c.kind) + ", " + wrapName(c.wrap));
        const std::string message
            = test::asKeyAgreement(transported(c.kind, c.wrap), mine.at(c.kind), {.wrap = c.wrap});
        // These fields sit in the same place for all three wraps. The originator's key is tagged
        // [1], so its substitute gets 0xA1.
        std::vector<FieldCase> cases = {
            {"a UKM one byte short", {2, 0}, resized(-1)},
            {"a UKM one byte long", {2, 0}, resized(1)},
            {"an originator point one byte short", {1, 0, 1}, pointCutShort},
            {"an originator point off the curve", {1, 0, 1}, lastByteFlipped},
            {"an originator key of another kind", {1, 0}, replacedBy(publicKeyInfo(otherKind(c.kind)), 0xA1)},
        };
        // With KExp15 the OCTET STRING holds the exported key directly and is resized as a whole.
        // The other wraps keep a structure in it, so their paths go on: {4, 0, 1, 0, 0} is the
        // encrypted key and {4, 0, 1, 0, 1} the macKey.
        if (c.wrap == AgreedWrap::kexp15) {
            cases.push_back({"an exported key one byte short", {4, 0, 1}, resized(-1)});
            cases.push_back({"an exported key one byte long", {4, 0, 1}, resized(1)});
        } else {
            cases.push_back({"an encrypted key of 31 bytes", {4, 0, 1, 0, 0}, resized(-1)});
            cases.push_back({"a macKey of 3 bytes", {4, 0, 1, 0, 1}, resized(-1)});
            cases.push_back({"a macKey of 5 bytes", {4, 0, 1, 0, 1}, resized(1)});
            cases.push_back({"a macKey whose last byte is flipped", {4, 0, 1, 0, 1}, lastByteFlipped});
        }
        expectRefusedAsDamaged(message, entry, cases);
    }
}

}  // namespace
}  // namespace korvelin::core
