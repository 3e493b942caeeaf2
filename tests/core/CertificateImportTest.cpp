// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/stores/CertificateImport.h"

#include "core/certificates/CertificateList.h"
#include "core/stores/CertificateRemoval.h"
#include "core/stores/RevocationLists.h"
#include "core/certificates/StoreNames.h"
#include "platform/stores/OpenSslStoreApi.h"
#include "support/CertificateFactory.h"
#include "support/CertificateFiles.h"
#include "support/FailingStoreApi.h"
#include "support/FaultPlan.h"
#include "support/OpenSslPeer.h"
#include "support/TestStoreHome.h"

#include <gtest/gtest.h>

#include <openssl/pkcs12.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <iterator>
#include <optional>
#include <stop_token>
#include <string>
#include <tuple>
#include <vector>

namespace korvelin::core {
namespace {

using platform::OpenSslStoreApi;
using platform::SecretText;

// Answers the password questions as a person would, one answer a try, or declines them.
class ScriptedPrompt final : public platform::PasswordPrompt {
public:
    // Without an answer the list stays empty, which askPassword treats as declining. An empty
    // string is different: it is an answer, namely the empty password.
    explicit ScriptedPrompt(std::optional<std::string> answer = std::nullopt, int attempts = 1)
        : attempts_(attempts)
    {
        if (answer)
            answers_.push_back(*answer);
    }
    // For a person who mistypes: the answers are given in turn, and the last one is repeated for
    // as long as the caller asks.
    ScriptedPrompt(std::vector<std::string> answers, int attempts) : answers_(std::move(answers)), attempts_(attempts) {}

    std::optional<SecretText> askPassword(const platform::KeyOwner& owner, int attempt) override
    {
        // Counted before the answer is looked up, so declined questions count too. Tests use this
        // to prove that no password was asked for.
        ++asked;
        lastAttempt = attempt;
        // Records what the person would be shown: the container's name if there is one, otherwise
        // the certificate's subject.
        description = owner.container.empty() ? owner.subject : owner.container;
        if (answers_.empty())
            return std::nullopt;
        const std::string answer = answers_.front();
        // The last answer is never removed. {"secert", "secret"} therefore gives the right word
        // from the second try on, while {"secert"} gives the same mistake at every try.
        if (answers_.size() > 1)
            answers_.erase(answers_.begin());
        return SecretText(answer);
    }
    // Merely states the limit. Keeping to it is the caller's part, as askPassword answers however
    // often it is called.
    int attempts() const override { return attempts_; }

    int asked = 0;
    int lastAttempt = 0;
    std::string description;

private:
    std::vector<std::string> answers_;
    int attempts_;
};

// Condenses an outcome to "status:problem Store Subject +key", leaving out the parts that do not
// apply, for example "refused:keyMismatch My" or "added My Владелец +key". The expected texts in
// this file depend on this exact form.
std::string outcomeText(const ImportOutcome& outcome)
{
    // Indexed by the numeric value of the status, so the order must follow that of the
    // enumeration. A member inserted there without a matching entry here would shift the names
    // after it.
    static constexpr std::array statuses{"added", "keyAdded", "alreadyPresent", "otherKeyKept", "chainNotImported",
                                         "refused"};
    // Indexed like the statuses. The first entry is empty so that an outcome without a problem
    // prints its status alone.
    static constexpr std::array problems{"",
                                         ":unreadableFile",
                                         ":unreadableKeyFile",
                                         ":privateKeyOnly",
                                         ":unrecognised",
                                         ":noCertificate",
                                         ":passwordDeclined",
                                         ":wrongPassword",
                                         ":unreadableContainer",
                                         ":notAPrivateKey",
                                         ":keyMismatch",
                                         ":keyFileWithContainer",
                                         ":storeUnavailable",
                                         ":writeFailed",
                                         ":notWritten",
                                         ":tooMuchWork",
                                         ":cancelled",
                                         ":twinInStore",
                                         ":twinInFile",
                                         ":noStoreNamed"};
    std::string text = statuses[static_cast<std::size_t>(outcome.status)];
    text += problems[static_cast<std::size_t>(outcome.problem)];
    text += " ";
    text += StoreNames[static_cast<std::size_t>(outcome.store)].name;
    // A refusal of the whole file, such as a wrong password, has no certificate to name, so the
    // text ends after the store.
    if (outcome.certificate)
        text += " " + outcome.certificate->subjectName;
    if (outcome.withKey)
        text += " +key";
    return text;
}

std::vector<std::string> outcomeTexts(const ImportReport& report)
{
    std::vector<std::string> texts;
    for (const ImportOutcome& outcome : report.outcomes)
        texts.push_back(outcomeText(outcome));
    return texts;
}

// "Store Subject" for every certificate of every store, "+key" when its key is kept beside it; sorted.
std::vector<std::string> storeContents(platform::StoreApi& api)
{
    std::vector<std::string> contents;
    for (const StoreTableEntry& entry : StoreNames) {
        platform::StoreHandle store = api.openSystemStore(entry.name);
        platform::CertificateHandle certificate;
        // Each step hands the previous certificate back to the enumeration and receives the next
        // one, with null at the end. A store that does not open is skipped. The store handle is
        // declared first, so it outlives the certificate.
        while (store && (certificate = api.enumCertificates(*store, std::move(certificate)))) {
            const auto subject = NameText(api, *certificate, platform::NameField::subject, platform::NameForm::x500);
            contents.push_back(std::string(entry.name) + " " + DisplayName(subject.value_or(""))
                               + (api.hasPrivateKey(*certificate) ? "+key" : ""));
        }
    }
    // Sorted so that a comparison does not depend on the order in which the stores list their
    // certificates. Expected lists must be in byte order too, with "AddressBook" before "My".
    std::sort(contents.begin(), contents.end());
    return contents;
}

// The published key containers of RFC 9548 and R 50.1.112-2016 (SOURCES.md beside them).
const std::filesystem::path publishedFixtures = KORVELIN_PUBLISHED_FIXTURES;

using Bytes = std::vector<std::uint8_t>;

Bytes readPublished(const std::filesystem::path& name)
{
    std::ifstream file(publishedFixtures / name, std::ios::binary);
    // A file that cannot be opened gives no bytes, which parseDer reads as zero elements, so
    // changedPfx reports it through its check for exactly one.
    return Bytes(std::istreambuf_iterator<char>(file), {});
}

std::string publishedPassword(const std::string& folder)
{
    const Bytes bytes = readPublished(std::filesystem::path(folder) / "password.txt");
    // The bytes are taken as they are, without trimming, so a line end in the file would become
    // part of the password.
    return std::string(bytes.begin(), bytes.end());
}

// A DER element as a tree, to change a container's structure: constructed elements, and OCTET
// STRINGs whose content is itself DER, hold their children. Encoding it again gives the same bytes.
struct Der {
    std::uint8_t tag = 0;
    // Filled for elements kept as plain bytes. An element with children leaves this empty, and
    // encodeDer relies on that when it appends the children's encodings.
    Bytes content;
    std::vector<Der> children;
    // Set for an OCTET STRING whose content was parsed. Its tag lacks the constructed bit, so
    // without this flag encodeDer would not know that the content lies in the children.
    bool nested = false;
};

// Reads a run of elements to the end of the bytes, descending into constructed ones. Malformed
// input gives nullopt, while empty input gives an empty list, and the OCTET STRING branch has to
// tell these two apart.
std::optional<std::vector<Der>> parseDer(std::span<const std::uint8_t> bytes)
{
    std::vector<Der> elements;
    std::size_t at = 0;
    while (at < bytes.size()) {
        // An element needs at least a tag byte and a length byte. Low tag bits of 0x1f announce a
        // tag of several bytes, which the one-byte tag field cannot hold.
        if (bytes.size() - at < 2 || (bytes[at] & 0x1f) == 0x1f)
            return std::nullopt;
        Der element;
        element.tag = bytes[at++];
        std::size_t length = bytes[at++];
        // Long form: the low seven bits say how many length bytes follow. 82 01 00 means two bytes
        // and a length of 256.
        if (length & 0x80) {
            const std::size_t digits = length & 0x7f;
            // Zero length bytes would be the indefinite form, which DER forbids, and a leading
            // zero byte is not the shortest form. The check for remaining bytes must come before
            // bytes[at] is read.
            if (digits == 0 || digits > 4 || bytes.size() - at < digits || bytes[at] == 0)
                return std::nullopt;
            length = 0;
            for (std::size_t i = 0; i < digits; ++i)
                length = length << 8 | bytes[at++];
            // A length below 128 has to use the short form, so 81 05 is refused. As encodeDer
            // writes the shortest form, accepting a longer one would break the promise that
            // encoding gives back the same bytes.
            if (length < 0x80)
                return std::nullopt;
        }
        // Compared by subtraction, because at + length could overflow where size_t has 32 bits,
        // while at never exceeds the size.
        if (bytes.size() - at < length)
            return std::nullopt;
        const auto content = bytes.subspan(at, length);
        at += length;
        if (element.tag & 0x20) {
            // The constructed bit promises elements inside, so content that does not parse makes
            // the whole input malformed. An OCTET STRING in the same situation is merely kept as
            // bytes.
            auto children = parseDer(content);
            if (!children)
                return std::nullopt;
            element.children = std::move(*children);
        } else if (auto children = element.tag == V_ASN1_OCTET_STRING ? parseDer(content) : std::nullopt;
                   children && !children->empty()) {
            // Reached when the whole content parses as at least one element. Ciphertext that
            // happens to parse does no harm, since only strict DER is accepted and it is encoded
            // back to the same bytes.
            element.children = std::move(*children);
            element.nested = true;
        } else {
            element.content.assign(content.begin(), content.end());
        }
        elements.push_back(std::move(element));
    }
    return elements;
}

// Builds the element from the inside out. Lengths are computed anew at each level, so a change
// that makes an inner value longer or shorter is carried into the headers around it.
Bytes encodeDer(const Der& element)
{
    Bytes content = element.content;
    if ((element.tag & 0x20) || element.nested) {
        for (const Der& child : element.children) {
            const Bytes encoded = encodeDer(child);
            content.insert(content.end(), encoded.begin(), encoded.end());
        }
    }
    Bytes out{element.tag};
    if (content.size() < 0x80) {
        out.push_back(static_cast<std::uint8_t>(content.size()));
    } else {
        Bytes digits;
        // Splits the length into base-256 digits, putting each in front of the earlier ones so
        // that the highest comes first. For 300 the digits are 01 2C and the header continues with
        // 82 01 2C.
        for (std::size_t length = content.size(); length != 0; length >>= 8)
            digits.insert(digits.begin(), static_cast<std::uint8_t>(length & 0xff));
        out.push_back(static_cast<std::uint8_t>(0x80 | digits.size()));
        out.insert(out.end(), digits.begin(), digits.end());
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

// Every INTEGER `from` under `element` becomes `to` (both as their DER content).
void replaceIntegers(Der& element, const Bytes& from, const Bytes& to)
{
    // Matches by value alone, so an INTEGER that equals `from` is changed whatever its role. It
    // also reaches into OCTET STRINGs that were parsed, but not into encrypted content.
    if (element.tag == V_ASN1_INTEGER && element.content == from)
        element.content = to;
    for (Der& child : element.children)
        replaceIntegers(child, from, to);
}

// INTEGER content is big-endian: 0x0800 is 2048, and 0x07d0 below is 2000. Neither has its top bit
// set, so no padding byte is needed and the match is exact.
const Bytes iterations2048{0x08, 0x00};
const Bytes iterations2000{0x07, 0xd0};
// Four bytes replace two, so the surrounding lengths grow. This is why the change is made on the
// parsed tree and not in the raw bytes.
const Bytes iterationsOverLimit{0x7f, 0xff, 0xff, 0xff};  // 2^31 - 1

// A PFX changed: its MAC taken out, and (or) the iteration counts of its MAC or of its encrypted
// parts raised beyond any sensible limit.
struct PfxChange {
    // The tests fill these fields by position: {true} drops the MAC, {false, true} raises its
    // iterations, {true, false, true} drops the MAC and raises the parts. Reordering the fields
    // would silently change those cases.
    bool dropMac = false;
    bool raiseMacIterations = false;
    bool raisePartIterations = false;
    bool dropFirstPart = false;  // the first ContentInfo of the authenticated safe
};

// Parses the container, edits the tree and encodes it again. With no change asked for, the result
// equals the input. Input that is not exactly one element fails the test and gives no bytes.
Bytes changedPfx(const Bytes& pfx, PfxChange change)
{
    auto parsed = parseDer(pfx);
    EXPECT_TRUE(parsed && parsed->size() == 1);
    if (!parsed || parsed->size() != 1)
        return {};
    Der& root = parsed->front();
    // The root holds the version, the authenticated safe and, as an optional third child, the MAC
    // data. The count is the last field there, provided it is stated: DER omits the default of 1,
    // and then the salt would be last.
    if (change.raiseMacIterations && root.children.size() == 3)
        root.children[2].children.back().content = iterationsOverLimit;
    // Leaves the version and the authenticated safe. It comes after the step above, which needs
    // the third child still in place.
    if (change.dropMac)
        root.children.resize(2);
    if (change.dropFirstPart) {
        // authSafe ContentInfo -> [0] -> OCTET STRING -> AuthenticatedSafe
        auto& parts = root.children[1].children[1].children[0].children[0].children;
        // The MAC covers the authenticated safe, so it no longer fits after this. The case that
        // uses this change therefore drops the MAC as well.
        parts.erase(parts.begin());
    }
    // Works on the authenticated safe alone, so the count of the MAC is left as it is. Two usual
    // counts are searched for, and one that does not occur changes nothing. Like the removal of a
    // part, this spoils a MAC that is still present.
    if (change.raisePartIterations) {
        replaceIntegers(root.children[1], iterations2048, iterationsOverLimit);
        replaceIntegers(root.children[1], iterations2000, iterationsOverLimit);
    }
    return encodeDer(root);
}

using Pkcs12Ptr = std::unique_ptr<PKCS12, platform::OpenSslFree<PKCS12_free>>;

Pkcs12Ptr decodePfx(const Bytes& der)
{
    // d2i_PKCS12 moves the pointer it is given past what it has read, so it gets a copy. Bytes
    // that do not decode give a null result.
    const unsigned char* cursor = der.data();
    return Pkcs12Ptr(d2i_PKCS12(nullptr, &cursor, static_cast<long>(der.size())));
}

// What a byte flip is aimed at in a PFX.
enum class FlipTarget { none, mac, shroudedKeyLastByte, encryptedPartMiddle };

// The bytes of the flip's target, as OpenSSL finds them in the container.
Bytes targetBytes(const Bytes& pfx, FlipTarget target)
{
    // Follows the container with OpenSSL's own functions and without a password, so it returns
    // ciphertext and not decrypted content. An empty result means that the target was not found.
    const Pkcs12Ptr container = decodePfx(pfx);
    if (!container)
        return {};
    if (target == FlipTarget::mac) {
        // The pointer filled in below belongs to the container, so the bytes are copied before the
        // container is released. A container without a MAC leaves it null and gives an empty
        // result.
        const ASN1_OCTET_STRING* mac = nullptr;
        PKCS12_get0_mac(&mac, nullptr, nullptr, nullptr, container.get());
        return mac != nullptr ? Bytes(mac->data, mac->data + mac->length) : Bytes();
    }
    // Returns a new stack that must be freed here. The loop below ends at the first part that
    // yields bytes.
    STACK_OF(PKCS7)* safes = PKCS12_unpack_authsafes(container.get());
    Bytes found;
    for (int i = 0; safes != nullptr && i < sk_PKCS7_num(safes) && found.empty(); ++i) {
        PKCS7* safe = sk_PKCS7_value(safes, i);
        // An encrypted part cannot be unpacked into bags without the password, so its ciphertext
        // is either taken whole as the target or the part is passed over.
        if (OBJ_obj2nid(safe->type) == NID_pkcs7_encrypted) {
            const ASN1_OCTET_STRING* data = safe->d.encrypted->enc_data->enc_data;
            if (target == FlipTarget::encryptedPartMiddle)
                found.assign(data->data, data->data + data->length);
            continue;
        }
        // Gives null for a part that is not plain data, which the loop condition tolerates.
        STACK_OF(PKCS12_SAFEBAG)* bags = PKCS12_unpack_p7data(safe);
        for (int j = 0; bags != nullptr && j < sk_PKCS12_SAFEBAG_num(bags); ++j) {
            const PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(bags, j);
            if (PKCS12_SAFEBAG_get_nid(bag) == NID_pkcs8ShroudedKeyBag && target == FlipTarget::shroudedKeyLastByte) {
                const ASN1_OCTET_STRING* data = nullptr;
                X509_SIG_get0(PKCS12_SAFEBAG_get0_pkcs8(bag), nullptr, &data);
                // Copied, because the bags are freed right after the loop. If a part held several
                // shrouded keys, the last one would be returned.
                found.assign(data->data, data->data + data->length);
            }
        }
        sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
    }
    sk_PKCS7_pop_free(safes, PKCS7_free);
    return found;
}

// Takes the container by value and returns the changed copy. If the target is missing, the test
// fails and the container comes back unchanged.
Bytes flipped(Bytes pfx, FlipTarget target)
{
    if (target == FlipTarget::none)
        return pfx;
    const Bytes part = targetBytes(pfx, target);
    // DER keeps the target in one unbroken run, so a plain search finds it in the file. An empty
    // target would match at the very start, which is why emptiness is checked separately.
    const auto at = std::search(pfx.begin(), pfx.end(), part.begin(), part.end());
    EXPECT_FALSE(part.empty());
    EXPECT_NE(at, pfx.end());
    if (part.empty() || at == pfx.end())
        return pfx;
    // The last byte for a shrouded key, the middle one otherwise: in 64 bytes that is offset 63 or
    // 32. One bit is inverted and the length stays, so the container's structure still parses and
    // the damage is found by the cryptographic checks.
    const std::size_t offset = target == FlipTarget::shroudedKeyLastByte ? part.size() - 1 : part.size() / 2;
    *(at + static_cast<std::ptrdiff_t>(offset)) ^= 0x01;
    return pfx;
}

// Provides two issued certificates shared by the suite, the test CA and helpers that make files
// from them. The stores are not part of it: each test creates its own home and api, so nothing
// stored by one test is seen by another.
class CertificateImport : public testing::Test {
protected:
    // Runs once for this suite and again for RevocationListImport, which inherits it. GoogleTest
    // finishes one suite before it starts the next, so the shared static pointers are deleted and
    // then set anew.
    static void SetUpTestSuite()
    {
        // The serial numbers matter to later tests: 0x11 reappears as the text "11" in the
        // reference of an imported certificate.
        owner_ = new test::IssuedCertificate(test::issueCertificate("Владелец", {0x11}));
        intermediate_ = new test::IssuedCertificate(test::issueCertificate("Промежуточный УЦ", {0x12}));
    }
    static void TearDownTestSuite()
    {
        delete owner_;
        delete intermediate_;
    }
    void TearDown() override
    {
        // The counters belong to the class and not to an api object, so they can be read here
        // although the api of the test body is already gone.
        EXPECT_EQ(OpenSslStoreApi::liveStores(), 0U);
        EXPECT_EQ(OpenSslStoreApi::liveCertificates(), 0U);
    }

    static const test::IssuedCertificate& owner() { return *owner_; }
    static const test::IssuedCertificate& intermediate() { return *intermediate_; }
    static const test::IssuedCertificate& authority() { return test::sharedCertificateFactory().authority(); }

    std::filesystem::path write(const std::string& name, const std::vector<std::uint8_t>& bytes) const
    {
        // The text is built from a range, so zero bytes inside the data are kept.
        return peer.write(name, std::string(bytes.begin(), bytes.end()));
    }

    // A key container made by `openssl pkcs12 -export` with the GOST engine: the owner's
    // certificate and key, and the intermediate and root certificates.
    std::filesystem::path container(const std::string& name, const std::string& password,
                                    const std::vector<std::string>& protection = {}) const
    {
        // The chain is the intermediate certificate followed by the root, the order in which the
        // expected outcomes name them. The protection options go to the openssl command and
        // default to none.
        return test::MakeKeyContainer(peer, name, owner(), {&intermediate(), &authority()}, password, protection);
    }

    // A PKCS#7 certificate bag made by `openssl crl2pkcs7`.
    std::filesystem::path bag(const std::string& name, const std::string& form) const
    {
        return test::MakeCertificateBag(peer, name, {&owner(), &authority()}, form);
    }

    test::OpenSslPeer peer;

private:
    static inline test::IssuedCertificate* owner_ = nullptr;
    static inline test::IssuedCertificate* intermediate_ = nullptr;
};

// Each case imports one file into empty stores and checks the kind recognised, the outcomes, the
// number of password questions and what the stores then hold. These must agree: a refusal with
// something written would fail the last check.
TEST_F(CertificateImport, RecognisesEachKindOfFileAndImportsWhatItHolds)
{
    // Where the file goes: the store, the store of a keyed certificate (-1: the same), the chain, a key file.
    struct Options {
        int store;
        // -1 is turned into an unset option further down, so a certificate with a key then goes to
        // the same store as the others.
        int keyedStore = -1;
        bool withChain = false;
        std::filesystem::path keyFile{};
    };
    const Options addressBook{7};
    // Three destinations at once: a certificate with its key goes to My, and the chain is written
    // to CA and Root. Store 7 would receive certificates that are neither.
    const Options myWithChain{7, 0, true};
    const Options intoMy{0};
    // The entries of a braced list are evaluated in order, and later ones name files that earlier
    // ones wrote: peer.file("default.p12") needs the first entry to have made it. Moving an entry
    // above the one that writes its file would break it.
    const struct Case {
        std::string name;
        std::filesystem::path file;
        std::optional<std::string> password;  // what the person answers; nothing: declines
        Options options;
        CertificateFileKind kind;
        // Zero is expected for containers with the empty password or none, as these open without a
        // question, and for files refused before a password is needed.
        int asked;
        std::vector<std::string> outcomes;
        // Listed in whatever order reads best, as the loop sorts a copy before comparing.
        std::vector<std::string> stores;
    } cases[] = {
        {"PKCS#12 with the defaults", container("default.p12", "secret"), "secret", intoMy, CertificateFileKind::pkcs12, 1,
         {"added My Владелец +key", "chainNotImported CA Промежуточный УЦ", "chainNotImported Root Тестовый УЦ"},
         {"My Владелец+key"}},
        {"PKCS#12 with GOST protection, with its chain",
         container("gost.p12", "secret", {"-keypbe", "gost89", "-certpbe", "gost89", "-macalg", "md_gost12_256"}),
         "secret", myWithChain, CertificateFileKind::pkcs12, 1,
         {"added My Владелец +key", "added CA Промежуточный УЦ", "added Root Тестовый УЦ"},
         {"My Владелец+key", "Root Тестовый УЦ", "CA Промежуточный УЦ"}},
        {"PKCS#12 with an HMAC-Streebog-512 code",
         container("streebog.p12", "secret", {"-keypbe", "gost89", "-certpbe", "gost89", "-macalg", "md_gost12_512"}),
         "secret", intoMy, CertificateFileKind::pkcs12, 1,
         {"added My Владелец +key", "chainNotImported CA Промежуточный УЦ", "chainNotImported Root Тестовый УЦ"},
         {"My Владелец+key"}},
        {"PKCS#12 with a GOST R 34.11-94 code and a Cyrillic password",
         container("gost94.p12", "пароль", {"-keypbe", "gost89", "-certpbe", "gost89", "-macalg", "md_gost94"}),
         "пароль", intoMy, CertificateFileKind::pkcs12, 1,
         {"added My Владелец +key", "chainNotImported CA Промежуточный УЦ", "chainNotImported Root Тестовый УЦ"},
         {"My Владелец+key"}},
        {"PKCS#12 with the empty password", container("empty.p12", ""), std::nullopt, intoMy,
         CertificateFileKind::pkcs12, 0,
         {"added My Владелец +key", "chainNotImported CA Промежуточный УЦ", "chainNotImported Root Тестовый УЦ"},
         {"My Владелец+key"}},
        {"PKCS#12 without protection or code",
         container("open.p12", "", {"-keypbe", "NONE", "-certpbe", "NONE", "-nomac"}), std::nullopt, intoMy,
         CertificateFileKind::pkcs12, 0,
         {"added My Владелец +key", "chainNotImported CA Промежуточный УЦ", "chainNotImported Root Тестовый УЦ"},
         {"My Владелец+key"}},
        {"PKCS#12, wrong password", peer.file("default.p12"), "wrong", intoMy, CertificateFileKind::pkcs12, 1,
         {"refused:wrongPassword My"}, {}},
        {"PKCS#12, password declined", peer.file("gost.p12"), std::nullopt, myWithChain, CertificateFileKind::pkcs12, 1,
         {"refused:passwordDeclined My"}, {}},
        {"PKCS#12 with a key file", peer.file("empty.p12"), std::nullopt,
         {0, -1, false, peer.write("stray.key", owner().pkcs8Pem())}, CertificateFileKind::pkcs12, 0,
         {"refused:keyFileWithContainer My"}, {}},
        {"PEM bundle", peer.write("bundle.pem", owner().pem() + "\n" + intermediate().pem() + authority().pem()),
         std::nullopt, addressBook, CertificateFileKind::pemBundle, 0,
         {"added AddressBook Владелец", "added AddressBook Промежуточный УЦ", "added AddressBook Тестовый УЦ"},
         {"AddressBook Владелец", "AddressBook Промежуточный УЦ", "AddressBook Тестовый УЦ"}},
        {"PKCS#7 bag, DER", bag("bag.p7b", "DER"), std::nullopt, addressBook, CertificateFileKind::pkcs7Bag, 0,
         {"added AddressBook Владелец", "added AddressBook Тестовый УЦ"},
         {"AddressBook Владелец", "AddressBook Тестовый УЦ"}},
        {"PKCS#7 bag, PEM", bag("bag.p7c", "PEM"), std::nullopt, addressBook, CertificateFileKind::pkcs7Bag, 0,
         {"added AddressBook Владелец", "added AddressBook Тестовый УЦ"},
         {"AddressBook Владелец", "AddressBook Тестовый УЦ"}},
        {"one certificate, DER", write("owner.cer", owner().der()), std::nullopt, addressBook,
         CertificateFileKind::certificate, 0, {"added AddressBook Владелец"}, {"AddressBook Владелец"}},
        {"one certificate with its protected key file", peer.write("owner.pem", owner().pem()), "ключ",
         {0, -1, false, peer.write("owner-protected.key", owner().pkcs8Pem("ключ"))},
         CertificateFileKind::certificate, 1, {"added My Владелец +key"}, {"My Владелец+key"}},
        {"a bundle with the key of its second certificate", peer.file("bundle.pem"), std::nullopt,
         {7, 0, false, write("intermediate.key", intermediate().pkcs8Der())}, CertificateFileKind::pemBundle, 0,
         {"added AddressBook Владелец", "added My Промежуточный УЦ +key", "added AddressBook Тестовый УЦ"},
         {"My Промежуточный УЦ+key", "AddressBook Владелец", "AddressBook Тестовый УЦ"}},
        {"a PEM with a certificate and its protected key", peer.write("both.pem", owner().pem() + owner().pkcs8Pem("ключ")),
         "ключ", {7, 0}, CertificateFileKind::certificate, 1, {"added My Владелец +key"}, {"My Владелец+key"}},
        {"a key file of another certificate", peer.file("owner.pem"), std::nullopt,
         {0, -1, false, peer.file("intermediate.key")}, CertificateFileKind::certificate, 0,
         {"refused:keyMismatch My"}, {}},
        {"a certificate as its own key file", peer.file("owner.pem"), std::nullopt,
         {0, -1, false, peer.file("owner.pem")}, CertificateFileKind::certificate, 0,
         {"refused:notAPrivateKey My"}, {}},
        {"a protected key file, password declined", peer.file("owner.pem"), std::nullopt,
         {0, -1, false, peer.file("owner-protected.key")}, CertificateFileKind::certificate, 1,
         {"refused:passwordDeclined My"}, {}},
        {"a protected key file, wrong password", peer.file("owner.pem"), "wrong",
         {0, -1, false, peer.file("owner-protected.key")}, CertificateFileKind::certificate, 1,
         {"refused:wrongPassword My"}, {}},
        {"a lone private key, PEM", peer.file("stray.key"), std::nullopt, intoMy, CertificateFileKind::privateKey, 0,
         {"refused:privateKeyOnly My"}, {}},
        {"a lone private key, DER", peer.file("intermediate.key"), std::nullopt, intoMy,
         CertificateFileKind::privateKey, 0, {"refused:privateKeyOnly My"}, {}},
        {"garbage", peer.write("garbage.cer", "not a certificate at all\n"), std::nullopt, addressBook,
         CertificateFileKind::unrecognised, 0, {"refused:unrecognised AddressBook"}, {}},
        {"a damaged certificate in a bundle",
         peer.write("damaged.pem", owner().pem() + "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n"),
         std::nullopt, addressBook, CertificateFileKind::unrecognised, 0, {"refused:unrecognised AddressBook"}, {}},
        {"an empty PKCS#7 bag", test::MakeCertificateBag(peer, "empty.p7b", {}), std::nullopt, addressBook, CertificateFileKind::pkcs7Bag, 0, {"refused:noCertificate AddressBook"}, {}},
        {"no such file", peer.file("absent.cer"), std::nullopt, addressBook, CertificateFileKind::unrecognised, 0,
         {"refused:unreadableFile AddressBook"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new home for each case, declared before the api so that it is in place first and
        // removed last.
        const test::TestStoreHome home;
        OpenSslStoreApi api;
        ScriptedPrompt prompt(c.password);
        // The fields go by position: store, store for keyed certificates, chain, key file. The
        // last two optional settings are filled in below only if the case names them.
        ImportOptions options{c.options.store, std::nullopt, c.options.withChain, std::nullopt};
        if (c.options.keyedStore >= 0)
            options.keyedStore = c.options.keyedStore;
        if (!c.options.keyFile.empty())
            options.keyFile = c.options.keyFile;
        const ImportReport report = ImportCertificates(api, c.file, &prompt, options);
        EXPECT_EQ(report.kind, c.kind);
        EXPECT_EQ(outcomeTexts(report), c.outcomes);
        // Searching backwards from position 0 can match only at the start, so this asks whether
        // the first outcome begins with "refused". One refusal fails the whole file, so success
        // must agree with the first outcome.
        EXPECT_EQ(report.succeeded(), c.outcomes.front().rfind("refused", 0) != 0);
        EXPECT_EQ(prompt.asked, c.asked);
        std::vector<std::string> stores = c.stores;
        std::sort(stores.begin(), stores.end());
        EXPECT_EQ(storeContents(api), stores);
    }
}

// Follows one password through three prompts: right at once, right at the second try, and wrong
// until the tries run out.
TEST_F(CertificateImport, AContainerAsksForItsPasswordByTheFileName)
{
    const auto file = container("Иванов.pfx", "secret");
    const test::TestStoreHome home;
    OpenSslStoreApi api;
    ScriptedPrompt prompt("secret");
    const ImportReport report = ImportCertificates(api, file, &prompt, {});
    // Until the container is opened no certificate is known, so the question can name nothing but
    // the file.
    EXPECT_EQ(prompt.description, "Иванов.pfx");
    ASSERT_TRUE(report.succeeded());

    const test::TestStoreHome retryHome;
    OpenSslStoreApi retryApi;
    // Two questions in all show that asking stops at the first right answer. The last attempt
    // being 2 shows that attempts are counted from 1.
    ScriptedPrompt mistyped(std::vector<std::string>{"secert", "secret"}, platform::personPasswordAttempts);
    EXPECT_TRUE(ImportCertificates(retryApi, file, &mistyped, {}).succeeded());
    EXPECT_EQ(mistyped.asked, 2);
    EXPECT_EQ(mistyped.lastAttempt, 2);

    // The single wrong answer is repeated, so the number of questions must equal the limit. The
    // failed tries still give one outcome and not one for each.
    ScriptedPrompt alwaysWrong(std::vector<std::string>{"secert"}, platform::personPasswordAttempts);
    const ImportReport refused = ImportCertificates(retryApi, file, &alwaysWrong, {});
    EXPECT_EQ(alwaysWrong.asked, platform::personPasswordAttempts);
    ASSERT_EQ(refused.outcomes.size(), 1U);
    EXPECT_EQ(refused.outcomes.front().problem, ImportProblem::wrongPassword);
    // Dereferenced without a check, which the assertion on the first report's success above
    // permits.
    const CertificateReference& imported = *report.outcomes.front().certificate;
    EXPECT_EQ(imported.issuerName, "Тестовый УЦ");
    EXPECT_EQ(imported.serial, "11");
    // 20 bytes of SHA-1 as 40 hex digits, without the spaces that the details view puts between
    // bytes.
    EXPECT_EQ(imported.thumbprint.size(), 40U);
}

TEST_F(CertificateImport, KeepsAContainersKeyProtectedByItsPasswordAndAnOpenContainersKeyPlain)
{
    // The third case has a plain key bag in a container with a password. Its key must still be
    // kept under that password, so what counts is how the container was opened and not how the bag
    // was stored.
    const struct {
        std::string name;
        std::string password;
        std::vector<std::string> protection;
    } cases[] = {
        {"protected.p12", "secret", {}},
        {"gost.p12", "secret", {"-keypbe", "gost89", "-certpbe", "gost89", "-macalg", "md_gost12_256"}},
        {"unshrouded.p12", "secret", {"-keypbe", "NONE"}},
        {"empty.p12", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const test::TestStoreHome home;
        OpenSslStoreApi api;
        ScriptedPrompt importPrompt(c.password);
        ASSERT_TRUE(ImportCertificates(api, container(c.name, c.password, c.protection), &importPrompt, {}).succeeded());

        platform::StoreHandle my = api.openSystemStore("My");
        platform::CertificateHandle certificate = api.enumCertificates(*my, {});
        ASSERT_TRUE(certificate);
        // A declined question is what reveals protection: a kept key that needs a password asks
        // once and stays closed, while one from a container with the empty password opens without
        // asking.
        ScriptedPrompt declining;
        api.setPasswordPrompt(&declining);
        platform::EvpPkeyPtr key = api.acquirePrivateKey(*certificate);
        EXPECT_EQ(declining.asked, c.password.empty() ? 0 : 1);
        if (!c.password.empty()) {
            EXPECT_FALSE(key);
            ScriptedPrompt answering(c.password);
            api.setPasswordPrompt(&answering);
            key = api.acquirePrivateKey(*certificate);
        }
        // The api holds a bare pointer to prompts that are local to this loop, and the answering
        // one is already gone here. It is withdrawn before anything can ask again.
        api.setPasswordPrompt(nullptr);
        ASSERT_TRUE(key);
        // EVP_PKEY_eq gives 1 for equal keys, 0 for different ones and negative values if they
        // cannot be compared, so the result is compared with 1 and not used as a truth value.
        EXPECT_EQ(EVP_PKEY_eq(key.get(), owner().key.get()), 1);
    }
}

TEST_F(CertificateImport, ImportsThePublishedGostContainersWithKeysThatReopenThroughTheStore)
{
    // RFC 9548 A.2: the key under Kuznyechik CTR-ACPKM-OMAC as a version 1 key with its public key;
    // A.3: the certificate under Magma CTR-ACPKM-OMAC, the key under Magma CTR-ACPKM; R 50.1.112-2016:
    // both under GOST 28147-89, the key masked. Each with a MAC on HMAC-Streebog-512.
    const struct {
        std::string folder;
        std::string file;
        std::string subject;
    } cases[] = {
        {"rfc9548", "a2-pfx-kuznyechik-ctr-acpkm-omac.p12", "ORIGINATOR: GOST 34.10-12 512-bit"},
        {"rfc9548", "a3-pfx-magma-ctr-acpkm.p12", "ORIGINATOR: GOST 34.10-12 512-bit"},
        {"r50.1.112-2016", "pfx-masked-key.p12", "Test certificate 1 (PKCS#12 example)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string password = publishedPassword(c.folder);
        const test::TestStoreHome home;
        OpenSslStoreApi api;
        ScriptedPrompt importPrompt(password);
        const ImportReport report = ImportCertificates(api, publishedFixtures / c.folder / c.file, &importPrompt, {});
        // One outcome with a key and nothing else: these containers bring no chain certificates
        // that would have to be reported.
        EXPECT_EQ(outcomeTexts(report), std::vector<std::string>{"added My " + c.subject + " +key"});
        EXPECT_EQ(storeContents(api), std::vector<std::string>{"My " + c.subject + "+key"});

        platform::StoreHandle my = api.openSystemStore("My");
        platform::CertificateHandle certificate = api.enumCertificates(*my, {});
        ASSERT_TRUE(certificate);
        ScriptedPrompt declining;
        api.setPasswordPrompt(&declining);
        // Right after the import the key must not open without the password, so it was not kept in
        // the clear. The prompt allows one attempt, hence one question.
        EXPECT_FALSE(api.acquirePrivateKey(*certificate));
        EXPECT_EQ(declining.asked, 1);
        ScriptedPrompt answering(password);
        api.setPasswordPrompt(&answering);
        const platform::EvpPkeyPtr key = api.acquirePrivateKey(*certificate);
        api.setPasswordPrompt(nullptr);
        ASSERT_TRUE(key);
        // There is no separately kept key to compare with here, so the reopened key is matched
        // against the public key in its own certificate.
        EXPECT_EQ(EVP_PKEY_eq(key.get(), X509_get0_pubkey(certificate->x509())), 1);
    }
}

TEST_F(CertificateImport, RefusesDamagedPublishedContainersAndWrongPasswordsWithoutWriting)
{
    const std::string a2 = "rfc9548/a2-pfx-kuznyechik-ctr-acpkm-omac.p12";
    const std::string a3 = "rfc9548/a3-pfx-magma-ctr-acpkm.p12";
    const std::string r50 = "r50.1.112-2016/pfx-masked-key.p12";
    // This is the password of the RFC 9548 files only. The R 50.1.112 cases below either want a
    // wrong password or are refused before one is asked for.
    const std::string published = publishedPassword("rfc9548");
    // The change is applied before the flip. An asked count of 0 claims that the refusal came
    // before any question, and 1 that the password was tried.
    const struct Case {
        std::string name;
        std::string container;
        PfxChange change;
        FlipTarget flip;
        std::string password;
        int asked;
        std::string outcome;
    } cases[] = {
        {"A.2, wrong password", a2, {}, FlipTarget::none, "password", 1, "refused:wrongPassword My"},
        {"R 50.1.112, wrong password", r50, {}, FlipTarget::none, "password", 1, "refused:wrongPassword My"},
        // A MAC that does not fit tells a wrong password from a damaged container no more than the
        // openssl command can.
        {"A.2, a byte of the MAC flipped", a2, {}, FlipTarget::mac, published, 1, "refused:wrongPassword My"},
        {"A.3, a byte of the encrypted certificates flipped", a3, {}, FlipTarget::encryptedPartMiddle, published, 1,
         "refused:wrongPassword My"},
        // Without a MAC, the key's OMAC is what a password must fit.
        {"A.2 without its MAC", a2, {true}, FlipTarget::none, published, 1,
         "added My ORIGINATOR: GOST 34.10-12 512-bit +key"},
        {"A.2 without its MAC, wrong password", a2, {true}, FlipTarget::none, "password", 1, "refused:wrongPassword My"},
        {"A.2 without its MAC, a byte of the key flipped", a2, {true}, FlipTarget::shroudedKeyLastByte, published, 1,
         "refused:wrongPassword My"},
        // Magma CTR-ACPKM without an OMAC: the key decrypts with a public key not its certificate's.
        {"A.3 without its MAC, the key's stated public key flipped", a3, {true}, FlipTarget::shroudedKeyLastByte,
         published, 1, "refused:unreadableContainer My"},
        // A key without its certificate is not imported.
        {"A.2 without its MAC or its certificate", a2, {true, false, false, true}, FlipTarget::none, published, 1,
         "refused:noCertificate My"},
        // The authenticated safe of A.4 is signed, its key enveloped for a recipient's key: not read.
        {"A.4", "rfc9548/a4-pfx-signed-enveloped.p12", {}, FlipTarget::none, published, 0,
         "refused:unreadableContainer My"},
        // Iteration counts beyond the budget are refused before any key is derived.
        {"A.2, MAC iterations beyond the budget", a2, {false, true}, FlipTarget::none, published, 0,
         "refused:tooMuchWork My"},
        {"A.2 without its MAC, key iterations beyond the budget", a2, {true, false, true}, FlipTarget::none, published,
         0, "refused:tooMuchWork My"},
        {"R 50.1.112 without its MAC, part iterations beyond the budget", r50, {true, false, true}, FlipTarget::none,
         published, 0, "refused:tooMuchWork My"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The flip comes last, because it searches the container exactly as it will be written.
        // Cases without a change pass through the parser too, which gives back their original
        // bytes.
        const auto file = write("changed.p12", flipped(changedPfx(readPublished(c.container), c.change), c.flip));
        const test::TestStoreHome home;
        OpenSslStoreApi api;
        ScriptedPrompt prompt(c.password);
        EXPECT_EQ(outcomeTexts(ImportCertificates(api, file, &prompt, {})), std::vector<std::string>{c.outcome});
        EXPECT_EQ(prompt.asked, c.asked);
        // One case of the table succeeds, so the check that nothing was written applies to the
        // refused ones.
        if (c.outcome.rfind("refused", 0) == 0) {
            EXPECT_TRUE(storeContents(api).empty());
        }
    }
}

TEST_F(CertificateImport, RefusesAContainerOfOpenSslWhoseIterationsPassTheBudget)
{
    // Made without a MAC, so raising the iterations of the parts leaves no MAC that could fail
    // instead. The refusal can then come from the amount of work alone.
    const std::string made = test::readFile(container("no-mac.p12", "secret", {"-nomac"}));
    const auto file = write("hostile.p12", changedPfx(Bytes(made.begin(), made.end()), {false, false, true}));
    const test::TestStoreHome home;
    OpenSslStoreApi api;
    ScriptedPrompt prompt("secret");
    const ImportReport report = ImportCertificates(api, file, &prompt, {});
    EXPECT_EQ(outcomeTexts(report), std::vector<std::string>{"refused:tooMuchWork My"});
    // Counted in tenths of the budget, so 10 is the budget itself and a refused file must lie
    // above it.
    EXPECT_GT(WorkOverBudgetTenths(report), 10U);
    EXPECT_TRUE(storeContents(api).empty());
}

// Each derivation of these is well within what one derivation may ask; the whole file is not. Each
// is refused before a password is asked or a key derived, but for keys hidden in an encrypted part,
// which are counted once it is decrypted and before any of them is derived.
TEST_F(CertificateImport, TheWholeWorkOfAPasswordTryIsBounded)
{
    // The lookup gives null unless a GOST implementation has been loaded into OpenSSL, and then
    // the cases below could not be built.
    const EVP_MD* streebog512 = EVP_get_digestbyname("md_gost12_512");
    ASSERT_NE(streebog512, nullptr);
    const Bytes normal = test::MakeKeyContainerOfShape(owner(), "secret", {});
    // Shows that the sum counts: 100 bags of 20,000 iterations make 2,000,000 and are refused,
    // while 20 such bags make 400,000 and pass, although a single bag asks for the same work in
    // both.
    const struct Case {
        std::string name;
        Bytes container;
        std::filesystem::path keyFile;
        // 1 is expected where the keys lie inside an encrypted part, because their counts become
        // visible only after the password has opened that part.
        int asked;
        std::string outcome;
        // 100 means at least ten times the budget and 11 just above it. 0 marks a case that must
        // be accepted, and the loop uses it to choose which checks apply.
        std::uint64_t minimumTenths;  // how far beyond the budget it asks, at least
    } cases[] = {
        {"a MAC on HMAC-Streebog-512 asking for a million iterations",
         test::WithMacIterations(test::MakeKeyContainerOfShape(owner(), "secret", {1, 2048, false, 2048, streebog512}),
                                 1'000'000),
         {}, 0, "refused:tooMuchWork My", 100},
        {"100 key bags of 20 000 iterations each", test::MakeKeyContainerOfShape(owner(), "secret", {100, 20'000}), {},
         0, "refused:tooMuchWork My", 11},
        {"100 key bags of 20 000 iterations in an encrypted part",
         test::MakeKeyContainerOfShape(owner(), "secret", {100, 20'000, true}), {}, 1, "refused:tooMuchWork My", 11},
        {"a key file asking for 100 million iterations", {}, write("slow.key", test::KeyFileAskingIterations(100'000'000)),
         0, "refused:tooMuchWork My", 500},
        {"a container of moderate work", test::MakeKeyContainerOfShape(owner(), "secret", {20, 20'000, true}), {}, 1,
         "added My Владелец +key", 0},
        {"a container of the usual work", normal, {}, 1, "added My Владелец +key", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const test::TestStoreHome home;
        OpenSslStoreApi api;
        ScriptedPrompt prompt("secret");
        ImportOptions options;
        // Written for each case, even with no content. A case with a key file then replaces it by
        // a certificate, so that the work comes from the key file alone.
        std::filesystem::path file = write("container.p12", c.container);
        if (!c.keyFile.empty()) {
            file = write("owner.cer", owner().der());
            options.keyFile = c.keyFile;
        }
        const ImportReport report = ImportCertificates(api, file, &prompt, options);
        ASSERT_FALSE(report.outcomes.empty());
        // Only the first outcome is compared, because the cases are about the certificate with the
        // key or the refusal of the file.
        EXPECT_EQ(outcomeText(report.outcomes.front()), c.outcome);
        EXPECT_EQ(prompt.asked, c.asked);
        if (c.minimumTenths == 0) {
            EXPECT_EQ(storeContents(api), std::vector<std::string>{"My Владелец+key"});
            continue;
        }
        EXPECT_GE(WorkOverBudgetTenths(report), c.minimumTenths);
        EXPECT_TRUE(storeContents(api).empty());
    }
}

// The import hears of its progress after each derivation, and a cancel stops it at the next one
// with nothing written.
TEST_F(CertificateImport, ReportsProgressAndStopsBetweenDerivationsWhenCancelled)
{
    const auto file = write("keys.p12", test::MakeKeyContainerOfShape(owner(), "secret", {20, 2048}));
    std::vector<std::pair<std::uint64_t, std::uint64_t>> steps;
    // Used by both runs. The first run never requests a stop, so its token is still clear when the
    // second begins.
    std::stop_source stop;
    JobControl control;
    control.cancel = stop.get_token();
    // Records each report as a pair of work done and total work. The lambda holds steps by
    // reference, so the second part of the test has to clear the list first.
    control.progress = [&](std::uint64_t done, std::uint64_t total) { steps.emplace_back(done, total); };
    {
        const test::TestStoreHome home;
        OpenSslStoreApi api;
        ScriptedPrompt prompt("secret");
        EXPECT_TRUE(ImportCertificates(api, file, &prompt, {}, control).succeeded());
        ASSERT_FALSE(steps.empty());
        // Pairs compare by their first member and then by the second, so sorted steps mean that
        // the work done never goes back.
        EXPECT_TRUE(std::is_sorted(steps.begin(), steps.end()));
        // A finished import must have reported all of the total, otherwise a progress display
        // would stop short of its end.
        EXPECT_EQ(steps.back().first, steps.back().second);
    }

    const test::TestStoreHome home;
    OpenSslStoreApi api;
    ScriptedPrompt prompt("secret");
    // Cleared because the new callback counts the reports by the size of this list.
    steps.clear();
    control.progress = [&](std::uint64_t done, std::uint64_t total) {
        steps.emplace_back(done, total);
        // The stop is requested from inside the fifth report. The import has to notice it before
        // the next derivation, so exactly five reports arrive and a sixth would show that it went
        // on working.
        if (steps.size() == 5)
            stop.request_stop();
    };
    const ImportReport report = ImportCertificates(api, file, &prompt, {}, control);
    EXPECT_EQ(outcomeTexts(report), std::vector<std::string>{"refused:cancelled My"});
    EXPECT_EQ(steps.size(), 5U);
    EXPECT_TRUE(storeContents(api).empty());
}

// Imports one certificate four times: alone, with its key, with the same key again, and with that
// key in another form. Neither file is protected, so a null prompt is enough.
TEST_F(CertificateImport, AKeyForACertificateAlreadyThereIsReportedAsAdded)
{
    const test::TestStoreHome home;
    OpenSslStoreApi api;
    const auto certificate = write("owner.cer", owner().der());
    const auto key = peer.write("owner.key", owner().pkcs8Pem());
    const ImportOptions withKey{0, std::nullopt, false, key};

    const ImportReport first = ImportCertificates(api, certificate, nullptr, {});
    EXPECT_EQ(outcomeTexts(first), std::vector<std::string>{"added My Владелец"});
    // The certificate is already stored, so the status speaks of the key. The repeat below, with
    // the identical key file, must change nothing and says so.
    EXPECT_EQ(outcomeTexts(ImportCertificates(api, certificate, nullptr, withKey)),
              std::vector<std::string>{"keyAdded My Владелец +key"});
    EXPECT_EQ(outcomeTexts(ImportCertificates(api, certificate, nullptr, withKey)),
              std::vector<std::string>{"alreadyPresent My Владелец +key"});
    // The same key in another form does not replace the one kept.
    const ImportOptions otherForm{0, std::nullopt, false, write("owner.der", owner().pkcs8Der())};
    EXPECT_EQ(outcomeTexts(ImportCertificates(api, certificate, nullptr, otherForm)),
              std::vector<std::string>{"otherKeyKept My Владелец +key"});
    // The key lies beside the certificate under the thumbprint's name. That it still holds the PEM
    // text proves that the DER form did not overwrite it.
    EXPECT_EQ(test::readFile(home.storeDirectory("My") / (first.outcomes.front().certificate->thumbprint + ".key")),
              owner().pkcs8Pem());
    EXPECT_EQ(storeContents(api), std::vector<std::string>{"My Владелец+key"});
}

// A second certificate with a stored one's issuer name and serial number and another key: an
// issuer never gives one serial number twice, so it is a forgery or a mistake.
TEST_F(CertificateImport, RefusesADifferentCertificateWithTheIssuerAndSerialOfAnotherOne)
{
    const test::TestStoreHome home;
    OpenSslStoreApi api;
    const test::IssuedCertificate sender = test::issueCertificate("Отправитель", {0x10, 0x01});
    // Same name and serial as the sender but a key of its own, so the two thumbprints differ. This
    // is what makes the pair twins and not one certificate imported twice.
    const test::IssuedCertificate forged = test::issueCertificate("Отправитель", {0x10, 0x01});
    const ImportOptions addressBook{7, std::nullopt, false, std::nullopt};
    const std::string senderThumbprint
        = ImportCertificates(api, write("sender.cer", sender.der()), nullptr, addressBook)
              .outcomes.front()
              .certificate->thumbprint;

    // Into any store, alone or beside a certificate that is fine.
    for (const auto& [name, store, content] :
         {std::tuple{"forged.cer", 7, forged.pem()}, std::tuple{"forged.pem", 6, intermediate().pem() + forged.pem()}}) {
        SCOPED_TRACE(name);
        // The second file is bound for store 6 while the sender lies in store 7, so the search for
        // a twin has to cover other stores than the destination.
        const ImportReport report
            = ImportCertificates(api, peer.write(name, content), nullptr, {store, std::nullopt, false, std::nullopt});
        // The forged certificate is the last one in both files.
        const ImportOutcome& refused = report.outcomes.back();
        EXPECT_EQ(outcomeText(refused), "refused:twinInStore " + std::string(StoreNames[static_cast<std::size_t>(store)].name) + " Отправитель");
        // The outcome carries both sides, the refused certificate and the stored one it collides
        // with, so that they can be told apart by thumbprint.
        ASSERT_TRUE(refused.twin);
        EXPECT_EQ(refused.twin->store, 7);
        EXPECT_EQ(refused.twin->subjectName, "Отправитель");
        EXPECT_EQ(refused.twin->thumbprint, senderThumbprint);
        EXPECT_NE(refused.certificate->thumbprint, senderThumbprint);
        // The file is taken as a whole: the blameless certificate in front of the forged one is
        // not written either, and its outcome says so without blaming it.
        if (report.outcomes.size() > 1) {
            EXPECT_EQ(outcomeText(report.outcomes.front()), "refused:notWritten TrustedPeople Промежуточный УЦ");
        }
    }
    EXPECT_EQ(storeContents(api), std::vector<std::string>{"AddressBook Отправитель"});

    // The same certificate again is only already there, in its store or in another.
    EXPECT_EQ(outcomeTexts(ImportCertificates(api, write("again.cer", sender.der()), nullptr, addressBook)),
              std::vector<std::string>{"alreadyPresent AddressBook Отправитель"});
    // An identical certificate is not a twin. It may lie in several stores, so this counts as
    // added.
    EXPECT_EQ(outcomeTexts(ImportCertificates(api, write("again.cer", sender.der()), nullptr,
                                              {6, std::nullopt, false, std::nullopt})),
              std::vector<std::string>{"added TrustedPeople Отправитель"});

    // Two such certificates in one file, neither of them stored.
    const test::IssuedCertificate other = test::issueCertificate("Другой", {0x10, 0x02});
    const test::IssuedCertificate otherForged = test::issueCertificate("Другой", {0x10, 0x02});
    const ImportReport bundle = ImportCertificates(api, peer.write("both.pem", other.pem() + otherForged.pem()),
                                                   nullptr, addressBook);
    // The first of the pair is reported as not written and the second as the twin, referring back
    // to the first. The extra parentheses keep the commas in the braces from being read as macro
    // arguments.
    EXPECT_EQ(outcomeTexts(bundle), (std::vector<std::string>{"refused:notWritten AddressBook Другой",
                                                              "refused:twinInFile AddressBook Другой"}));
    ASSERT_TRUE(bundle.outcomes.back().twin);
    EXPECT_EQ(bundle.outcomes.back().twin->thumbprint, bundle.outcomes.front().certificate->thumbprint);
    EXPECT_EQ(storeContents(api), (std::vector<std::string>{"AddressBook Отправитель", "TrustedPeople Отправитель"}));
}

TEST_F(CertificateImport, AFailedWriteTakesBackWhatTheImportWrote)
{
    // The empty password lets the container open with a null prompt.
    const auto file = container("chain.p12", "");
    const auto ownerFile = write("owner.cer", owner().der());
    const struct {
        std::string name;
        bool ownerThereBefore;
        // Counts the calls that add a certificate, from 1: the owner, then the intermediate, then
        // the root. Adding a key to a certificate already stored takes a call as well, so 2 hits
        // the intermediate in the last case too.
        int failingCall;
        std::vector<std::string> outcomes;
    } cases[] = {
        {"the keyed certificate fails", false, 1,
         {"refused:writeFailed My Владелец +key", "refused:notWritten CA Промежуточный УЦ",
          "refused:notWritten Root Тестовый УЦ"}},
        {"the last of the chain fails", false, 3,
         {"refused:notWritten My Владелец +key", "refused:notWritten CA Промежуточный УЦ",
          "refused:writeFailed Root Тестовый УЦ"}},
        {"a key added beside a certificate is taken back", true, 2,
         {"refused:notWritten My Владелец +key", "refused:writeFailed CA Промежуточный УЦ",
          "refused:notWritten Root Тестовый УЦ"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const test::TestStoreHome home;
        OpenSslStoreApi real;
        if (c.ownerThereBefore) {
            // Imported through the real api and not the failing one, so it uses up none of the
            // counted calls.
            ASSERT_TRUE(ImportCertificates(real, ownerFile, nullptr, {}).succeeded());
        }
        // Taken before the failing import and compared afterwards. In the last case it is "My
        // Владелец" without a key, so the rollback must take back the key but leave the
        // certificate.
        const std::vector<std::string> before = storeContents(real);
        test::FaultPlan plan;
        plan.failAt({"stores.addCertificateContext", c.failingCall});
        test::FailingStoreApi api(real);
        api.plan = &plan;
        const ImportReport report = ImportCertificates(api, file, nullptr, {0, std::nullopt, true, std::nullopt});
        // Without this check the test could pass or fail for another reason if the planned call
        // were never reached.
        EXPECT_TRUE(plan.injected());
        EXPECT_FALSE(report.succeeded());
        // The cause is named on one certificate alone. The others are marked as not written,
        // including those that had been written and were taken back.
        EXPECT_EQ(outcomeTexts(report), c.outcomes);
        EXPECT_EQ(storeContents(real), before);
    }
}

TEST_F(CertificateImport, AStoreThatDoesNotOpenWritesNothing)
{
    const test::TestStoreHome home;
    OpenSslStoreApi real;
    test::FailingStoreApi api(real);
    // Root is the destination of the last certificate. Nothing may remain in My or CA although
    // those two stores open.
    api.failOpening = "Root";
    const ImportReport report
        = ImportCertificates(api, container("chain.p12", ""), nullptr, {0, std::nullopt, true, std::nullopt});
    EXPECT_EQ(outcomeTexts(report),
              (std::vector<std::string>{"refused:notWritten My Владелец +key", "refused:notWritten CA Промежуточный УЦ",
                                        "refused:storeUnavailable Root Тестовый УЦ"}));
    EXPECT_TRUE(storeContents(real).empty());
}

TEST_F(CertificateImport, RemovesACertificateByItsThumbprintWithItsKey)
{
    test::TestStoreHome home;
    home.put("My", "a", owner(), test::KeyFile::plain);
    home.put("My", "b", intermediate());
    OpenSslStoreApi api;
    // Finds the thumbprint through the listing by subject, and gives an empty text if there is
    // none.
    const auto thumbprintOf = [&](std::string_view subject) {
        for (const ListedCertificate& listed : ListCertificates(api, 0, {})) {
            if (listed.row[columnSubject] == subject)
                return listed.thumbprint;
        }
        return std::string();
    };
    const std::string keyed = thumbprintOf("Владелец");
    const std::string plain = thumbprintOf("Промежуточный УЦ");
    std::string spaced;  // as a viewer shows it: "AB:CD:…" in lower case
    // Takes two digits at a time, so "AB12" becomes "ab:12". The 40 digits of a thumbprint are an
    // even number, so i + 1 stays inside the text.
    for (std::size_t i = 0; i < plain.size(); i += 2)
        spaced += (i == 0 ? "" : ":") + std::string{static_cast<char>(std::tolower(plain[i])),
                                                    static_cast<char>(std::tolower(plain[i + 1]))};

    const auto facts = DescribeStoredCertificate(api, 0, keyed);
    ASSERT_TRUE(facts);
    EXPECT_TRUE(facts->hasPrivateKey);
    EXPECT_EQ(facts->certificate.subjectName, "Владелец");
    // The form with colons and lower case must find the same certificate as the plain one. The
    // line below shows that the search is confined to the store that is named.
    EXPECT_FALSE(DescribeStoredCertificate(api, 0, spaced)->hasPrivateKey);
    EXPECT_FALSE(DescribeStoredCertificate(api, 3, keyed));

    const RemovalResult removed = RemoveCertificate(api, 0, keyed);
    EXPECT_EQ(removed.status, RemovalStatus::removed);
    // The facts come back with the result because after the removal there is nothing left in the
    // store to describe.
    ASSERT_TRUE(removed.facts);
    EXPECT_TRUE(removed.facts->hasPrivateKey);
    EXPECT_EQ(storeContents(api), std::vector<std::string>{"My Промежуточный УЦ"});
    // The key file bears the base name given to put, so its removal cannot rely on the thumbprint
    // as file name.
    EXPECT_FALSE(std::filesystem::exists(home.storeDirectory("My") / "a.key"));

    EXPECT_EQ(RemoveCertificate(api, 0, keyed).status, RemovalStatus::notFound);
    const RemovalResult second = RemoveCertificate(api, 0, spaced);
    EXPECT_EQ(second.status, RemovalStatus::removed);
    EXPECT_FALSE(second.facts->hasPrivateKey);
    EXPECT_TRUE(storeContents(api).empty());
    // A store that cannot be used is reported differently from a certificate that is not in its
    // store.
    EXPECT_EQ(RemoveCertificate(api, 8, keyed).status, RemovalStatus::storeUnavailable);
}

// Revocation lists of the test CA, made at test time and brought in as DER or PEM files.
class RevocationListImport : public CertificateImport {
protected:
    // Issues a list signed by the test CA unless another issuer is given. Without revoked entries
    // the list is empty but still valid, and the tests then show it with the count 0.
    static std::vector<std::uint8_t> list(const std::string& thisUpdate, std::vector<platform::RevokedEntry> revoked = {},
                                          const test::IssuedCertificate& issuer = authority())
    {
        platform::CrlDraft draft;
        draft.thisUpdate = thisUpdate;
        draft.revoked = std::move(revoked);
        return test::CertificateFactory::issueCrl(draft, issuer);
    }

    // The PEM form of each list, written by `openssl crl`, one after the other.
    std::string pem(const std::vector<std::vector<std::uint8_t>>& lists) const
    {
        std::string text;
        for (std::size_t i = 0; i < lists.size(); ++i) {
            // The numbering starts at 0 on each call, so the DER files only serve the conversion
            // within that call.
            const auto der = write("list" + std::to_string(i) + ".der", lists[i]);
            const auto converted = peer.run({"crl", "-inform", "DER", "-in", der.string(), "-outform", "PEM"});
            EXPECT_EQ(converted.exitCode, 0) << converted.err;
            text += converted.out;
        }
        return text;
    }

    static std::string crlOutcomeText(const CrlImportOutcome& outcome)
    {
        // Indexed by the numeric value like the table in outcomeText, so both have to follow a
        // change of the enumeration.
        static constexpr std::array statuses{"added", "keyAdded", "alreadyPresent", "otherKeyKept",
                                             "chainNotImported", "refused"};
        static constexpr std::array signatures{"verified", "issuerNotFound", "doesNotVerify"};
        // Only three problems are spelled out. Another one would leave a bare "refused", which
        // still differs from the expected texts.
        std::string text = statuses[static_cast<std::size_t>(outcome.status)];
        if (outcome.problem == ImportProblem::writeFailed)
            text += ":writeFailed";
        if (outcome.problem == ImportProblem::notWritten)
            text += ":notWritten";
        if (outcome.problem == ImportProblem::storeUnavailable)
            text += ":storeUnavailable";
        // Store, issuer, number of entries and signature result, for example "added CA Тестовый УЦ
        // 2 verified".
        return text + " " + std::string(StoreNames[static_cast<std::size_t>(outcome.store)].name) + " "
               + outcome.list.issuer + " " + std::to_string(outcome.list.entries) + " "
               + signatures[static_cast<std::size_t>(outcome.signature)];
    }

    static std::vector<std::string> crlOutcomeTexts(const ImportReport& report)
    {
        std::vector<std::string> texts;
        for (const CrlImportOutcome& outcome : report.crls)
            texts.push_back(crlOutcomeText(outcome));
        return texts;
    }

    // "Store entries" for every list of every store.
    static std::vector<std::string> storedLists(platform::StoreApi& api)
    {
        std::vector<std::string> lists;
        // The result follows the order of the store table and is not sorted, unlike storeContents,
        // so expected lists must name CA before AuthRoot.
        for (const StoreTableEntry& entry : StoreNames) {
            for (const StoredRevocationList& stored : ListRevocationLists(api, entry.index, 0))
                lists.push_back(std::string(entry.name) + " " + std::to_string(stored.facts.entries));
        }
        return lists;
    }
};

TEST_F(RevocationListImport, RecognisesListsInDerAndPemAndNothingHalfRead)
{
    const auto one = list("20200101000000Z", {{{0x11}, "20190101000000Z", 1}});
    const auto two = list("20210101000000Z");
    std::vector<std::uint8_t> trailing = one;
    // The list itself stays complete and correctly signed. It must be refused because a byte is
    // left over behind it.
    trailing.push_back(0x00);
    // A list block cut short: its DER ends before the signature does.
    const auto cut = peer.run({"base64"}, std::string(one.begin(), one.end() - 8));
    ASSERT_EQ(cut.exitCode, 0) << cut.err;
    // The Base64 and the frame are intact, so the block can fail only when its DER is decoded. The
    // command's output ends with a line break, which puts the end marker on a line of its own.
    const std::string damaged = "-----BEGIN X509 CRL-----\n" + cut.out + "-----END X509 CRL-----\n";
    // In the mixed file the certificate decides the kind and no list is returned, so a list beside
    // a certificate is not taken up.
    const struct {
        std::string name;
        std::string content;
        CertificateFileKind kind;
        std::size_t lists;
    } cases[] = {
        {"one list in DER", std::string(one.begin(), one.end()), CertificateFileKind::revocationLists, 1},
        {"two lists in PEM", pem({one, two}), CertificateFileKind::revocationLists, 2},
        {"a certificate beside a list", owner().pem() + pem({one}), CertificateFileKind::certificate, 0},
        {"a list with a byte after it", std::string(trailing.begin(), trailing.end()), CertificateFileKind::unrecognised,
         0},
        {"a damaged list block", damaged, CertificateFileKind::unrecognised, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::uint8_t> bytes(c.content.begin(), c.content.end());
        // Calls the reader directly, without a store or a prompt, so the table checks recognition
        // alone.
        const platform::CertificateFileContent content
            = platform::readCertificateFileContent(bytes, std::nullopt, nullptr, "file");
        EXPECT_EQ(content.kind, c.kind);
        EXPECT_EQ(content.crls.size(), c.lists);
    }
}

TEST_F(RevocationListImport, ImportsIntoCaUnlessAStoreIsNamedAndTheSameListAgainIsAlreadyThere)
{
    test::TestStoreHome home;
    // The CA's certificate has to be in some store for the lists to be reported as verified.
    home.put("Root", "ca", authority());
    OpenSslStoreApi api;
    // The second entry gives no reason for its revocation, as the reason is optional. Both entries
    // count.
    const auto der = write("ca.crl", list("20200101000000Z", {{{0x11}, "20190101000000Z", 1}, {{0x12}, "20190101000000Z", {}}}));
    const auto pemFile = peer.write("two.crl", pem({list("20210101000000Z"), list("20220101000000Z")}));

    ImportOptions defaults;
    EXPECT_EQ(crlOutcomeTexts(ImportCertificates(api, der, nullptr, defaults)),
              std::vector<std::string>{"added CA Тестовый УЦ 2 verified"});
    ImportOptions named;
    // Index 4 is AuthRoot in the expected texts. An import that leaves this unset puts its lists
    // into CA.
    named.crlStore = 4;
    const ImportReport pemReport = ImportCertificates(api, pemFile, nullptr, named);
    EXPECT_EQ(pemReport.kind, CertificateFileKind::revocationLists);
    // Lists are reported apart from certificates, so a file with nothing but lists leaves this
    // part of the report empty.
    EXPECT_TRUE(pemReport.outcomes.empty());
    EXPECT_EQ(crlOutcomeTexts(pemReport),
              (std::vector<std::string>{"added AuthRoot Тестовый УЦ 0 verified", "added AuthRoot Тестовый УЦ 0 verified"}));
    const ImportReport again = ImportCertificates(api, der, nullptr, defaults);
    // Finding the list already there counts as success.
    EXPECT_TRUE(again.succeeded());
    EXPECT_EQ(crlOutcomeTexts(again), std::vector<std::string>{"alreadyPresent CA Тестовый УЦ 2 verified"});
    // Two lists of one issuer with different dates lie side by side, so the later one does not
    // replace the earlier.
    EXPECT_EQ(storedLists(api), (std::vector<std::string>{"CA 2", "AuthRoot 0", "AuthRoot 0"}));
}

// A list is imported whoever signed it; the report says whether a certificate of its issuer in the
// stores verifies it. The second test CA bears the first one's name with a key of its own.
TEST_F(RevocationListImport, SaysWhetherAnIssuerCertificateInTheStoresVerifiesTheList)
{
    const auto& factory = test::sharedCertificateFactory();
    const struct {
        std::string name;
        // Null means that the stores hold no certificate at all when the list arrives.
        const test::IssuedCertificate* stored;
        std::string outcome;
    } cases[] = {
        {"its issuer is in the stores", &factory.authority(), "added CA Тестовый УЦ 0 verified"},
        {"no certificate of its issuer", nullptr, "added CA Тестовый УЦ 0 issuerNotFound"},
        {"its issuer's name with another key", &factory.authority2012(), "added CA Тестовый УЦ 0 doesNotVerify"},
    };
    const auto file = write("ca.crl", list("20200101000000Z"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TestStoreHome home;
        if (c.stored != nullptr)
            home.put("Root", "ca", *c.stored);
        OpenSslStoreApi api;
        const ImportReport report = ImportCertificates(api, file, nullptr, {});
        // Success is expected in each of the three cases, even where the signature does not
        // verify. The signature result informs and does not decide.
        EXPECT_TRUE(report.succeeded());
        EXPECT_EQ(crlOutcomeTexts(report), std::vector<std::string>{c.outcome});
        EXPECT_EQ(storedLists(api), std::vector<std::string>{"CA 0"});
    }
}

TEST_F(RevocationListImport, AFailedWriteTakesBackTheListsWrittenBefore)
{
    const auto file = peer.write("two.crl", pem({list("20210101000000Z"), list("20220101000000Z")}));
    const test::TestStoreHome home;
    OpenSslStoreApi real;
    test::FaultPlan plan;
    // The first list has been written when the second call fails, so the empty stores at the end
    // prove that it was taken back.
    plan.failAt({"stores.addEncodedCrl", 2});
    test::FailingStoreApi api(real);
    api.plan = &plan;
    const ImportReport report = ImportCertificates(api, file, nullptr, {});
    EXPECT_TRUE(plan.injected());
    EXPECT_FALSE(report.succeeded());
    // No certificate is stored, so the issuer is not found for either list, and this is reported
    // although the import failed.
    EXPECT_EQ(crlOutcomeTexts(report),
              (std::vector<std::string>{"refused:notWritten CA Тестовый УЦ 0 issuerNotFound",
                                        "refused:writeFailed CA Тестовый УЦ 0 issuerNotFound"}));
    EXPECT_TRUE(storedLists(real).empty());

    // A second wrapper with no fault planned, in which CA does not open. Both lists are bound for
    // CA, so both name this cause.
    test::FailingStoreApi closed(real);
    closed.failOpening = "CA";
    EXPECT_EQ(crlOutcomeTexts(ImportCertificates(closed, file, nullptr, {})),
              (std::vector<std::string>{"refused:storeUnavailable CA Тестовый УЦ 0 issuerNotFound",
                                        "refused:storeUnavailable CA Тестовый УЦ 0 issuerNotFound"}));
    EXPECT_TRUE(storedLists(real).empty());
}

// Lists of large authorities run to megabytes: they are read beyond the limit of other files.
TEST_F(RevocationListImport, ReadsListsBeyondTheLimitOfOtherFiles)
{
    std::vector<platform::RevokedEntry> revoked;
    // 45,000 serial numbers from 0x100000 to 0x10AFC7 fit into three bytes. The first byte is
    // always 0x10, so none begins with a zero or reads as negative.
    for (std::uint32_t serial = 0x100000; revoked.size() < 45'000; ++serial)
        revoked.push_back({{static_cast<std::uint8_t>(serial >> 16), static_cast<std::uint8_t>(serial >> 8),
                            static_cast<std::uint8_t>(serial)},
                           "20190101000000Z",
                           1});
    const std::vector<std::uint8_t> large = list("20200101000000Z", std::move(revoked));
    // If the list did not pass the ordinary limit, the test would prove nothing about reading
    // beyond it.
    ASSERT_GT(large.size(), platform::smallFileLimit);
    // Exactly as large as the list and beginning with the same SEQUENCE tag, but without a list
    // inside. This shows that the higher limit depends on the content and not on the size or the
    // first byte.
    std::vector<std::uint8_t> junk(large.size(), 0x30);

    const test::TestStoreHome home;
    OpenSslStoreApi api;
    const ImportReport listReport = ImportCertificates(api, write("large.crl", large), nullptr, {});
    EXPECT_EQ(crlOutcomeTexts(listReport), std::vector<std::string>{"added CA Тестовый УЦ 45000 issuerNotFound"});
    const ImportReport junkReport = ImportCertificates(api, write("large.cer", junk), nullptr, {});
    EXPECT_EQ(outcomeTexts(junkReport), std::vector<std::string>{"refused:unreadableFile My"});
    // The refusal must come from the size limit and not from a failure to recognise the content.
    EXPECT_EQ(junkReport.fileStatus, platform::SmallFileStatus::tooLarge);
    EXPECT_EQ(storedLists(api), std::vector<std::string>{"CA 45000"});
}

// Without a named store each certificate goes where it is at home: with its key into the keyed
// store, alone into the default one; a self-signed certificate bound for the default store is
// refused and nothing of its file is written, as making a root trusted is the user's decision.
// Lists go to CA.
TEST_F(RevocationListImport, WithoutANamedStoreCertificatesGoHomeAndASelfSignedOneIsRefused)
{
    const test::TestStoreHome home;
    OpenSslStoreApi api;
    ImportOptions unnamed{7, 0, false, std::nullopt};
    // Store 7 and the keyed store 0 are still set above, but this flag marks them as defaults and
    // not as a choice of the user, which is what makes a self-signed certificate refusable.
    unnamed.storeNamed = false;
    ScriptedPrompt prompt("secret");
    // The cases share one home, so their results add up in the final check. The root inside the
    // container is a chain certificate and is merely left out, while a root on its own or in a
    // bundle refuses its file.
    const struct {
        std::filesystem::path file;
        std::vector<std::string> outcomes;
    } cases[] = {
        {container("chain.p12", "secret"),
         {"added My Владелец +key", "chainNotImported CA Промежуточный УЦ", "chainNotImported Root Тестовый УЦ"}},
        {write("intermediate.cer", intermediate().der()), {"added AddressBook Промежуточный УЦ"}},
        {write("root.cer", authority().der()), {"refused:noStoreNamed AddressBook Тестовый УЦ"}},
        {peer.write("bundle.pem", owner().pem() + authority().pem()),
         {"refused:notWritten AddressBook Владелец", "refused:noStoreNamed AddressBook Тестовый УЦ"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.filename().string());
        EXPECT_EQ(outcomeTexts(ImportCertificates(api, c.file, &prompt, unnamed)), c.outcomes);
    }
    // Of the four files only the container needs a password, so the shared prompt is asked once in
    // total.
    EXPECT_EQ(prompt.asked, 1);
    EXPECT_EQ(storeContents(api), (std::vector<std::string>{"AddressBook Промежуточный УЦ", "My Владелец+key"}));
    EXPECT_EQ(crlOutcomeTexts(ImportCertificates(api, write("ca.crl", list("20200101000000Z")), &prompt, unnamed)),
              std::vector<std::string>{"added CA Тестовый УЦ 0 issuerNotFound"});

    // With a store named, the same root goes where it is put.
    ImportOptions named = unnamed;
    named.store = rootStoreIndex;
    // With the flag set, the certificate refused above is accepted. The other options are copied
    // unchanged except for the store, so naming it makes the difference.
    named.storeNamed = true;
    EXPECT_EQ(outcomeTexts(ImportCertificates(api, write("root.cer", authority().der()), &prompt, named)),
              std::vector<std::string>{"added Root Тестовый УЦ"});
}

}  // namespace
}  // namespace korvelin::core
