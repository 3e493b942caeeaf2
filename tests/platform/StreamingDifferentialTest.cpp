// SPDX-License-Identifier: GPL-3.0-or-later
// The engine interface is deprecated in OpenSSL 3 but is the only way the GOST engine offers its ciphers.
#define OPENSSL_SUPPRESS_DEPRECATED

// The streaming reader and writer of messages against OpenSSL's own CMS code (the whole-buffer
// oracle of tests/oracle) and the `openssl` command: messages of every maker, size and encoding,
// cut and altered ones, must be accepted by both with the same content or refused by both, at the
// same step of the check but where OpenSSL is known to differ (told at the table of alterations);
// our writer's messages must have the structure OpenSSL's have.

#include "platform/cms/EnvelopeReader.h"
#include "platform/cms/SignAndEncryptWriter.h"
#include "platform/cms/SignedDataReader.h"
#include "platform/cms/SignerIdentifier.h"
#include "oracle/CmsMessages.h"
#include "platform/openssl/GostEngine.h"
#include "platform/crypto/MessageApi.h"
#include "platform/system/SystemError.h"
#include "support/CertificateFactory.h"
#include "support/OpenSslPeer.h"

#include <gtest/gtest.h>

#include <regex>

#include <openssl/cms.h>
#include <openssl/engine.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/rand.h>

#include <algorithm>
#include <functional>
#include <iomanip>
#include <iostream>
#include <sstream>

namespace korvelin::platform {
namespace {

using test::IssuedCertificate;

Bytes bytesOf(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

std::string textOf(std::span<const std::uint8_t> bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// Every byte value, in an order that repeats only after long stretches.
Bytes patternContent(std::size_t size)
{
    Bytes content(size);
    std::uint32_t state = 0x9E3779B9U ^ static_cast<std::uint32_t>(size);
    for (std::uint8_t& byte : content) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<std::uint8_t>(state);
    }
    return content;
}

std::string hex(std::span<const std::uint8_t> bytes)
{
    std::ostringstream text;
    for (const std::uint8_t byte : bytes)
        text << std::hex << std::setw(2) << std::setfill('0') << static_cast<int>(byte);
    return text.str();
}

Bytes derOf(const X509_NAME* name)
{
    unsigned char* der = nullptr;
    const int length = i2d_X509_NAME(name, &der);
    Bytes result(der, der + std::max(length, 0));
    OPENSSL_free(der);
    return result;
}

// The serial number's content octets as DER has them (two's complement).
Bytes serialContentOf(X509* certificate)
{
    unsigned char* der = nullptr;
    const int length = i2d_ASN1_INTEGER(X509_get0_serialNumber(certificate), &der);
    Bytes content(der, der + std::max(length, 0));
    OPENSSL_free(der);
    content.erase(content.begin(), content.begin() + 2); // test serials are short
    return content;
}

// One element of a BER encoding, with its children when it is constructed.
struct Element {
    std::uint8_t tag = 0;
    std::size_t offset = 0; // of the identifier octet
    std::size_t contentOffset = 0; // of the first content octet
    std::size_t contentEnd = 0; // past the content, before any end-of-contents octets
    std::size_t end = 0; // past the whole element
    bool indefinite = false;
    std::vector<Element> children;

    bool constructed() const { return (tag & 0x20) != 0; }
    // The child at `index`, counted from the end when negative.
    const Element& child(int index) const
    {
        const auto at = index < 0 ? static_cast<std::size_t>(static_cast<int>(children.size()) + index)
                                  : static_cast<std::size_t>(index);
        if (at >= children.size())
            throw std::out_of_range("no such child");
        return children[at];
    }
    // The offset in the encoding of the content octet at `index`, across the pieces of a constructed string.
    std::size_t contentPosition(std::size_t index) const
    {
        if (!constructed())
            return contentOffset + index;
        for (const Element& piece : children) {
            const std::size_t size = piece.contentEnd - piece.contentOffset;
            if (index < size)
                return piece.contentPosition(index);
            index -= size;
        }
        throw std::out_of_range("past the content");
    }
};

std::optional<Element> walk(std::span<const std::uint8_t> bytes, std::size_t at, int depth = 0)
{
    if (depth > 64 || at + 2 > bytes.size() || (bytes[at] & 0x1F) == 0x1F)
        return std::nullopt;
    Element element;
    element.tag = bytes[at];
    element.offset = at;
    std::size_t cursor = at + 1;
    const std::uint8_t first = bytes[cursor++];
    if (first == 0x80) {
        if (!element.constructed())
            return std::nullopt;
        element.indefinite = true;
    } else {
        std::uint64_t length = first;
        if (first > 0x80) {
            const std::size_t count = first & 0x7FU;
            if (count > 8 || cursor + count > bytes.size())
                return std::nullopt;
            length = 0;
            for (std::size_t i = 0; i < count; ++i)
                length = (length << 8) | bytes[cursor++];
        }
        if (length > bytes.size() - cursor)
            return std::nullopt;
        element.contentEnd = element.end = cursor + static_cast<std::size_t>(length);
    }
    element.contentOffset = cursor;
    if (!element.constructed())
        return element;
    const auto inside = element.indefinite ? bytes : bytes.first(element.contentEnd);
    for (;;) {
        if (element.indefinite && cursor + 2 <= bytes.size() && bytes[cursor] == 0 && bytes[cursor + 1] == 0) {
            element.contentEnd = cursor;
            element.end = cursor + 2;
            return element;
        }
        if (!element.indefinite && cursor == element.contentEnd)
            return element;
        auto child = walk(inside, cursor, depth + 1);
        if (!child)
            return std::nullopt;
        cursor = child->end;
        element.children.push_back(std::move(*child));
    }
}

Element walkWhole(std::span<const std::uint8_t> bytes)
{
    auto root = walk(bytes, 0);
    if (!root)
        throw std::runtime_error("not BER");
    return *root;
}

std::string dottedOid(std::span<const std::uint8_t> bytes, const Element& element)
{
    const unsigned char* cursor = bytes.data() + element.offset;
    std::unique_ptr<ASN1_OBJECT, OpenSslFree<ASN1_OBJECT_free>> object(
        d2i_ASN1_OBJECT(nullptr, &cursor, static_cast<long>(element.end - element.offset)));
    char text[128] = "?";
    if (object)
        OBJ_obj2txt(text, sizeof text, object.get(), 1);
    return text;
}

// The structure of a message as lines: tags, lengths, object identifiers and values in order,
// with the values that differ from one message to the next (keys, IVs, signatures, the encrypted
// content) masked. Inside the transported key the random parts are masked and the rest listed.
class StructureListing {
public:
    StructureListing(std::span<const std::uint8_t> bytes, bool envelope)
        : bytes_(bytes)
        , envelope_(envelope)
    {
    }

    std::string operator()(const Element& root)
    {
        list(root, "30", 0, false);
        return lines_.str();
    }

private:
    void list(const Element& element, const std::string& path, int depth, bool maskStrings)
    {
        lines_ << std::string(static_cast<std::size_t>(depth) * 2, ' ') << std::hex << std::setw(2) << std::setfill('0')
               << static_cast<int>(element.tag) << std::dec;
        if (element.indefinite)
            lines_ << " indefinite";
        else
            lines_ << " length " << element.contentEnd - element.contentOffset;
        const auto value = bytes_.subspan(element.contentOffset, element.contentEnd - element.contentOffset);
        const bool transportedKey = envelope_ && path == "30/a0/30/31/30/04";
        const bool masked = transportedKey || (!envelope_ && path == "30/a0/30/31/30/04")
            || (envelope_ && (path == "30/a0/30/30/30/30/04" || path == "30/a0/30/30/80"))
            || (maskStrings && (element.tag == 0x03 || element.tag == 0x04));
        if (element.tag == 0x06) {
            lines_ << " " << dottedOid(bytes_, element);
        } else if (masked) {
            lines_ << " masked";
        } else if (!element.constructed()) {
            if (value.size() <= 48)
                lines_ << " " << hex(value);
            else
                lines_ << " sha256 " << hex(sha256(value)).substr(0, 16);
        }
        lines_ << "\n";
        if (transportedKey) {
            const auto inside = walk(value, 0);
            ASSERT_TRUE(inside) << "the transported key is DER";
            StructureListing nested(value, true);
            nested.list(*inside, "key", depth + 1, true);
            lines_ << nested.lines_.str();
            return;
        }
        for (const Element& child : element.children) {
            std::ostringstream childPath;
            childPath << path << "/" << std::hex << std::setw(2) << std::setfill('0') << static_cast<int>(child.tag);
            list(child, childPath.str(), depth + 1, maskStrings);
        }
    }

    static Bytes sha256(std::span<const std::uint8_t> data)
    {
        Bytes digest(32);
        unsigned int length = 0;
        EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr);
        return digest;
    }

    std::span<const std::uint8_t> bytes_;
    bool envelope_;
    std::ostringstream lines_;
};

std::string structureOf(std::span<const std::uint8_t> bytes, bool envelope)
{
    return StructureListing(bytes, envelope)(walkWhole(bytes));
}

// Where the check stops, as the status it shows tells: the decryption, the signer (the signed
// message does not read, or names no signer we hold), the signature, or nowhere.
enum class Step { decrypt, signer, verify, accepted };

const char* nameOf(Step step)
{
    switch (step) {
    case Step::decrypt:
        return "decrypt";
    case Step::signer:
        return "signer";
    case Step::verify:
        return "verify";
    case Step::accepted:
        return "accepted";
    }
    return "?";
}

std::ostream& operator<<(std::ostream& out, Step step)
{
    return out << nameOf(step);
}

struct Verdict {
    Step step = Step::accepted;
    ErrorCode code = error::success;
    Bytes content;
};

std::ostream& operator<<(std::ostream& out, const Verdict& verdict)
{
    out << nameOf(verdict.step);
    if (verdict.step != Step::accepted)
        out << " 0x" << std::hex << verdict.code << std::dec;
    else
        out << " " << verdict.content.size() << " bytes";
    return out;
}

Verdict refused(Step step, ErrorCode code)
{
    return Verdict { step, code, {} };
}

// The keys of the check: the user's certificate and key, and the certificates the stores hold
// for the signers.
struct CheckKeys {
    const IssuedCertificate* user = nullptr;
    std::vector<const IssuedCertificate*> signers;

    cms::RecipientLookup lookup() const
    {
        return [this](const cms::RecipientIdentifier& recipient) -> cms::RecipientMatch {
            X509* certificate = user->certificate.get();
            if (recipient.issuer == nullptr || X509_NAME_cmp(X509_get_issuer_name(certificate), recipient.issuer) != 0
                || ASN1_INTEGER_cmp(X509_get0_serialNumber(certificate), recipient.serial) != 0)
                return {};
            EVP_PKEY_up_ref(user->key.get());
            return { cms::RecipientKey { shareX509(certificate), EvpPkeyPtr(user->key.get()) } };
        };
    }

    // The certificate with the issuer and serial number the message names, as the stores find it.
    X509* signerNamedBy(const cms::SignerIdentifier& identifier) const
    {
        for (const IssuedCertificate* signer : signers) {
            X509* certificate = signer->certificate.get();
            if (!identifier.issuer.empty() && derOf(X509_get_issuer_name(certificate)) == identifier.issuer
                && serialContentOf(certificate) == identifier.serial)
                return certificate;
        }
        return nullptr;
    }
};

// The check as the program makes it, on the streaming pieces: the envelope opened, the signed
// message read from the decrypted content, the envelope read to its end, the signer named and found,
// the signature verified.
Verdict streamingCheck(std::span<const std::uint8_t> message, const CheckKeys& keys, std::uint32_t signerIndex)
{
    cms::MemorySource source(message);
    const auto lookup = keys.lookup();
    auto opened = cms::openEnvelope(source, lookup);
    if (!opened.content)
        return refused(Step::decrypt, lastError());
    Bytes content;
    const auto summary = cms::readSignedData(*opened.content, [&content](std::span<const std::uint8_t> piece) {
        content.insert(content.end(), piece.begin(), piece.end());
        return true;
    });
    const ErrorCode queryError = lastError();
    if (!opened.content->drain())
        return refused(Step::decrypt, lastError());
    if (!summary)
        return refused(Step::signer, queryError);
    if (!summary->message)
        return refused(Step::signer, error::invalidMessageType);
    const auto identifier = cms::signerIdentifier(summary->message.get(), signerIndex);
    if (!identifier)
        return refused(Step::signer, lastError());
    X509* certificate = keys.signerNamedBy(*identifier);
    if (certificate == nullptr)
        return refused(Step::signer, error::notFound);
    if (!cms::verifySignedData(*summary, signerIndex, certificate))
        return refused(Step::verify, lastError());
    return Verdict { Step::accepted, error::success, std::move(content) };
}

// The same check on OpenSSL's CMS: the message decrypted whole (a bare SignedData put in a
// ContentInfo when the message says it holds one), the signed message parsed, the
// signer named and found, the signature verified over the content.
Verdict openSslCheck(std::span<const std::uint8_t> message, const CheckKeys& keys, std::uint32_t signerIndex)
{
    const auto inner = oracle::decryptToContentInfo(message, keys.lookup());
    if (!inner)
        return refused(Step::decrypt, lastError());
    const oracle::ParsedMessage parsed = oracle::parseLeavingSignedContent(*inner);
    if (!parsed.message)
        return refused(Step::signer, lastError());
    const auto identifier = cms::signerIdentifier(parsed.message.get(), signerIndex);
    if (!identifier)
        return refused(Step::signer, lastError());
    X509* certificate = keys.signerNamedBy(*identifier);
    if (certificate == nullptr)
        return refused(Step::signer, error::notFound);
    auto content = oracle::verifySigner(parsed, signerIndex, certificate);
    if (!content)
        return refused(Step::verify, lastError());
    return Verdict { Step::accepted, error::success, std::move(*content) };
}

// The content octets of a string element, gathered from its pieces when it is constructed.
Bytes contentOf(std::span<const std::uint8_t> bytes, const Element& element)
{
    if (!element.constructed())
        return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(element.contentOffset),
            bytes.begin() + static_cast<std::ptrdiff_t>(element.contentEnd));
    Bytes content;
    for (const Element& piece : element.children) {
        const Bytes part = contentOf(bytes, piece);
        content.insert(content.end(), part.begin(), part.end());
    }
    return content;
}

// An element with a definite length: in the fewest octets, or always in four.
Bytes definite(std::uint8_t tag, std::span<const std::uint8_t> content, bool longLength = false)
{
    Bytes element { tag };
    const std::size_t length = content.size();
    if (!longLength && length < 0x80) {
        element.push_back(static_cast<std::uint8_t>(length));
    } else {
        Bytes octets;
        for (std::size_t rest = length; rest > 0 || octets.empty(); rest >>= 8)
            octets.insert(octets.begin(), static_cast<std::uint8_t>(rest & 0xFF));
        while (longLength && octets.size() < 4)
            octets.insert(octets.begin(), 0);
        element.push_back(static_cast<std::uint8_t>(0x80 | octets.size()));
        element.insert(element.end(), octets.begin(), octets.end());
    }
    element.insert(element.end(), content.begin(), content.end());
    return element;
}

Bytes indefinite(std::uint8_t tag, std::span<const std::uint8_t> content)
{
    Bytes element { tag, 0x80 };
    element.insert(element.end(), content.begin(), content.end());
    element.insert(element.end(), { 0x00, 0x00 });
    return element;
}

// A string's content as a constructed string of nested pieces: a constructed piece holding the
// first part, an empty piece, and the rest.
Bytes nestedPieces(std::uint8_t constructedTag, std::span<const std::uint8_t> content)
{
    const std::size_t split = content.size() / 3;
    Bytes pieces = indefinite(0x24, definite(0x04, content.first(split)));
    const Bytes empty = definite(0x04, {});
    const Bytes rest = definite(0x04, content.subspan(split));
    pieces.insert(pieces.end(), empty.begin(), empty.end());
    pieces.insert(pieces.end(), rest.begin(), rest.end());
    return indefinite(constructedTag, pieces);
}

// A BER encoding written again another way, element by element: paths are the tags on the way in
// ("30/a0/30/..."), as in the structure listing.
struct Reencoding {
    bool indefiniteLengths = false; // every constructed element of indefinite length
    bool longLengths = false; // every definite length of a content in four octets
    // Elements left as they are, by path.
    std::function<bool(const std::string& path)> keep = {};
    // An element written otherwise, by its path and its gathered content.
    std::function<std::optional<Bytes>(const std::string& path, const Bytes& content)> replace = {};
    // Bytes to put after the element at a path.
    std::function<Bytes(const std::string& path)> after = {};
};

Bytes reencode(
    std::span<const std::uint8_t> bytes, const Element& element, const Reencoding& how, const std::string& path = "30")
{
    if (how.keep && how.keep(path))
        return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(element.offset),
            bytes.begin() + static_cast<std::ptrdiff_t>(element.end));
    if (how.replace) {
        if (auto replaced = how.replace(path, contentOf(bytes, element)))
            return *replaced;
    }
    // OpenSSL reads no empty content (a NULL) with a long length, and BER does not need one.
    if (!element.constructed()) {
        const Bytes content = contentOf(bytes, element);
        return definite(element.tag, content, how.longLengths && !content.empty());
    }
    Bytes content;
    for (const Element& child : element.children) {
        std::ostringstream childPath;
        childPath << path << "/" << std::hex << std::setw(2) << std::setfill('0') << static_cast<int>(child.tag);
        const Bytes written = reencode(bytes, child, how, childPath.str());
        content.insert(content.end(), written.begin(), written.end());
        if (how.after) {
            const Bytes extra = how.after(childPath.str());
            content.insert(content.end(), extra.begin(), extra.end());
        }
    }
    return how.indefiniteLengths ? indefinite(element.tag, content) : definite(element.tag, content, how.longLengths);
}

// The people of the tests, made once: keys cost time.
struct People {
    IssuedCertificate user = test::issueCertificate("Получатель", { 0x21 });
    IssuedCertificate sender = test::issueCertificate("Отправитель", { 0x10 });
    IssuedCertificate cosigner = test::issueCertificate("Соподписант", { 0x00, 0x90 });
};

const People& people()
{
    static const People instance;
    return instance;
}

// How the peer makes a message: `openssl cms -sign` by one or two signers, then `-encrypt -gost89`;
// `-stream` makes indefinite lengths and contents in pieces.
struct PeerRecipe {
    bool signedAttributes = false;
    bool signStreamed = false;
    bool encryptStreamed = false;
    bool twoSigners = false;
};

// A maker of messages: the peer in DER and BER, with and without signed attributes, with two
// signers; our streaming writer; the first version.
struct Maker {
    std::string name;
    std::function<Bytes(std::span<const std::uint8_t>)> make;
    std::uint32_t signers = 1;
    bool indefiniteOutside = false; // the envelope in indefinite lengths, its content in pieces
    bool piecesInside = false; // the signed content in pieces
};

class StreamingDifferential : public testing::Test {
protected:
    const People& who = people();
    CheckKeys keys { &who.user, { &who.sender, &who.cosigner } };
    test::OpenSslPeer peer;

    const EVP_CIPHER* gost28147() const { return ENGINE_get_cipher(GostEngine::activate(), NID_id_Gost28147_89); }

    // The signed message alone, as `openssl cms -sign` writes it.
    Bytes peerSigned(const PeerRecipe& recipe, std::span<const std::uint8_t> content) const
    {
        const auto input = peer.write("content.bin", textOf(content));
        std::vector<std::string> sign { "cms", "-sign", "-binary", "-nodetach", "-md", "md_gost94", "-in",
            input.string(), "-outform", "DER", "-out", peer.file("signed.ber").string() };
        std::vector<const IssuedCertificate*> signers { &who.sender };
        if (recipe.twoSigners)
            signers.push_back(&who.cosigner);
        for (std::size_t i = 0; i < signers.size(); ++i) {
            const std::string index = std::to_string(i);
            sign.insert(sign.end(),
                { "-signer", peer.write("signer" + index + ".pem", signers[i]->pem()).string(), "-inkey",
                    peer.write("signer" + index + ".key", signers[i]->pkcs8Pem()).string() });
        }
        if (!recipe.signedAttributes)
            sign.push_back("-noattr");
        if (recipe.signStreamed)
            sign.push_back("-stream");
        const auto signedResult = peer.run(sign);
        EXPECT_EQ(signedResult.exitCode, 0) << signedResult.err;
        return bytesOf(test::readFile(peer.file("signed.ber")));
    }

    Bytes peerMessage(const PeerRecipe& recipe, std::span<const std::uint8_t> content) const
    {
        peerSigned(recipe, content); // the peer's "signed.ber", encrypted next
        std::vector<std::string> encrypt { "cms", "-encrypt", "-binary", "-gost89", "-in",
            peer.file("signed.ber").string(), "-outform", "DER", "-out", peer.file("message.ber").string() };
        if (recipe.encryptStreamed)
            encrypt.push_back("-stream");
        encrypt.push_back(peer.write("user.pem", who.user.pem()).string());
        const auto encrypted = peer.run(encrypt);
        EXPECT_EQ(encrypted.exitCode, 0) << encrypted.err;
        return bytesOf(test::readFile(peer.file("message.ber")));
    }

    // Our streaming writer, fed in pieces that do not fall on block or buffer boundaries.
    Bytes ourMessage(std::span<const std::uint8_t> content) const
    {
        X509* const carried[] = { who.sender.certificate.get() };
        cms::SignAndEncryptSetup setup;
        setup.signerCertificate = who.sender.certificate.get();
        setup.signerKey = who.sender.key.get();
        setup.digestAlgorithm = gostR3411_94Oid;
        setup.messageCertificates = carried;
        X509* const recipients[] = { who.user.certificate.get() };
        setup.recipients = recipients;
        setup.provider = GostEngine::activate();
        setup.contentEncryptionAlgorithm = gost28147Oid;
        setup.contentLength = content.size();
        auto stream = cms::openSignAndEncrypt(setup);
        EXPECT_TRUE(stream) << std::hex << lastError();
        if (!stream)
            return {};
        Bytes message = stream->header();
        constexpr std::size_t piece = (std::size_t { 1 } << 16) + 3;
        for (std::size_t done = 0; done < content.size(); done += piece) {
            const auto part = content.subspan(done, std::min(piece, content.size() - done));
            const std::size_t start = message.size();
            message.resize(start + part.size());
            stream->write(part, std::span(message).subspan(start));
        }
        const auto tail = stream->finish();
        EXPECT_TRUE(tail) << std::hex << lastError();
        if (tail)
            message.insert(message.end(), tail->begin(), tail->end());
        return message;
    }

    // The first version, on OpenSSL's CMS whole.
    Bytes firstVersionMessage(std::span<const std::uint8_t> content) const
    {
        X509* const carried[] = { who.sender.certificate.get() };
        X509* const recipients[] = { who.user.certificate.get() };
        oracle::SignAndEncryptInput input;
        input.signerCertificate = who.sender.certificate.get();
        input.signerKey = who.sender.key.get();
        input.digest = EVP_get_digestbynid(NID_id_GostR3411_94);
        input.messageCertificates = carried;
        input.recipients = recipients;
        input.cipher = gost28147();
        input.content = content;
        const auto message = oracle::signAndEncrypt(input);
        EXPECT_TRUE(message) << std::hex << lastError();
        return message.value_or(Bytes {});
    }

    // `inner` encrypted for the user by OpenSSL's CMS.
    Bytes envelop(std::span<const std::uint8_t> inner) const
    {
        X509* const recipients[] = { who.user.certificate.get() };
        const auto message = oracle::envelop(inner, recipients, gost28147());
        EXPECT_TRUE(message) << std::hex << lastError();
        return message.value_or(Bytes {});
    }

    // The bare SignedData `signedData` encrypted for the user by OpenSSL's CMS, in the nested form.
    Bytes envelopNested(std::span<const std::uint8_t> signedData) const
    {
        X509* const recipients[] = { who.user.certificate.get() };
        const auto message = oracle::envelop(signedData, recipients, gost28147(), oracle::InnerForm::bareSignedData);
        EXPECT_TRUE(message) << std::hex << lastError();
        return message.value_or(Bytes {});
    }

    // The message with its content encrypted again by another cipher under the content-encryption
    // key it transports (its first bytes when the cipher takes fewer), as a sender whose key
    // transport allowed that cipher would have written it. A padding that is not one when asked.
    std::optional<Bytes> withContentCipher(const Bytes& message, const EVP_CIPHER* cipher, bool badPadding) const
    {
        const Element outer = walkWhole(message);
        const Bytes transported = contentOf(message, outer.child(1).child(0).child(1).child(0).child(-1));
        EvpPkeyCtxPtr unwrap(EVP_PKEY_CTX_new(who.user.key.get(), nullptr));
        Bytes key(64);
        std::size_t keyLength = key.size();
        const auto inner = oracle::decrypt(message, keys.lookup());
        if (!unwrap || !inner || EVP_PKEY_decrypt_init(unwrap.get()) <= 0
            || EVP_PKEY_decrypt(unwrap.get(), key.data(), &keyLength, transported.data(), transported.size()) <= 0)
            return std::nullopt;
        key.resize(std::min<std::size_t>(keyLength, static_cast<std::size_t>(EVP_CIPHER_get_key_length(cipher))));

        Bytes iv(static_cast<std::size_t>(EVP_CIPHER_get_iv_length(cipher)));
        RAND_bytes(iv.data(), static_cast<int>(iv.size()));
        std::unique_ptr<EVP_CIPHER_CTX, OpenSslFree<EVP_CIPHER_CTX_free>> context(EVP_CIPHER_CTX_new());
        std::unique_ptr<X509_ALGOR, OpenSslFree<X509_ALGOR_free>> algorithm(X509_ALGOR_new());
        if (!context || !algorithm || EVP_EncryptInit_ex(context.get(), cipher, nullptr, key.data(), iv.data()) != 1)
            return std::nullopt;
        algorithm->algorithm = OBJ_nid2obj(EVP_CIPHER_get_nid(cipher));
        algorithm->parameter = ASN1_TYPE_new();
        if (EVP_CIPHER_param_to_asn1(context.get(), algorithm->parameter) <= 0)
            return std::nullopt;
        unsigned char* der = nullptr;
        const int derLength = i2d_X509_ALGOR(algorithm.get(), &der);
        const Bytes identifier(der, der + std::max(derLength, 0));
        OPENSSL_free(der);

        Bytes plain = *inner;
        if (badPadding) {
            EVP_CIPHER_CTX_set_padding(context.get(), 0);
            plain.resize(plain.size() + static_cast<std::size_t>(EVP_CIPHER_get_block_size(cipher))
                - plain.size() % static_cast<std::size_t>(EVP_CIPHER_get_block_size(cipher)));
        }
        Bytes encrypted(plain.size() + 64);
        int written = 0;
        int last = 0;
        if (EVP_EncryptUpdate(context.get(), encrypted.data(), &written, plain.data(), static_cast<int>(plain.size()))
                != 1
            || EVP_EncryptFinal_ex(context.get(), encrypted.data() + written, &last) != 1)
            return std::nullopt;
        encrypted.resize(static_cast<std::size_t>(written + last));
        const Reencoding how { .replace = [&](const std::string& path, const Bytes&) -> std::optional<Bytes> {
            if (path == "30/a0/30/30/30")
                return identifier;
            if (path == "30/a0/30/30/80" || path == "30/a0/30/30/a0")
                return definite(0x80, encrypted);
            return std::nullopt;
        } };
        return reencode(message, outer, how);
    }

    std::vector<Maker> makers() const
    {
        const auto peerMaker = [this](const std::string& name, PeerRecipe recipe) {
            return Maker { "openssl, " + name,
                [this, recipe](std::span<const std::uint8_t> content) { return peerMessage(recipe, content); },
                recipe.twoSigners ? 2U : 1U, recipe.encryptStreamed, recipe.signStreamed };
        };
        return {
            peerMaker("DER", {}),
            peerMaker("DER, signed attributes", { .signedAttributes = true }),
            peerMaker("DER, two signers with attributes", { .signedAttributes = true, .twoSigners = true }),
            peerMaker("BER", { .signStreamed = true, .encryptStreamed = true }),
            peerMaker(
                "BER, signed attributes", { .signedAttributes = true, .signStreamed = true, .encryptStreamed = true }),
            peerMaker("BER inside DER", { .signStreamed = true }),
            peerMaker("DER inside BER", { .signedAttributes = true, .encryptStreamed = true }),
            { "our streaming writer", [this](std::span<const std::uint8_t> content) { return ourMessage(content); } },
            { "the first version",
                [this](std::span<const std::uint8_t> content) { return firstVersionMessage(content); } },
        };
    }

    // Both checks of `message` for signer `signerIndex`: they must agree on the step, and on the
    // content when both accept. The error codes are given back for the caller to judge.
    std::pair<Verdict, Verdict> compare(
        std::span<const std::uint8_t> message, std::uint32_t signerIndex, const std::string& label) const
    {
        Verdict ours = streamingCheck(message, keys, signerIndex);
        Verdict theirs = openSslCheck(message, keys, signerIndex);
        EXPECT_EQ(ours.step, theirs.step) << label << ": ours " << ours << ", OpenSSL's " << theirs;
        if (ours.step == Step::accepted && theirs.step == Step::accepted) {
            EXPECT_TRUE(ours.content == theirs.content) << label << ": the contents differ";
        }
        return { std::move(ours), std::move(theirs) };
    }
};

TEST_F(StreamingDifferential, EveryMakerAndSizeIsAcceptedByBothWithTheSameContent)
{
    // Around a kilobyte (the key meshing's period), a piece of the peer's stream, and past the
    // reader's 1 MiB buffer several times.
    const std::size_t sizes[] = { 0, 1, 1023, 1024, 1025, 100 * 1024, (std::size_t { 3 } << 20) + 517 };
    for (const Maker& maker : makers()) {
        for (const std::size_t size : sizes) {
            // The peer fails to stream an empty content ("Error writing CMS output").
            if (size == 0 && (maker.indefiniteOutside || maker.piecesInside))
                continue;
            const Bytes content = patternContent(size);
            const Bytes message = maker.make(content);
            ASSERT_FALSE(message.empty()) << maker.name;
            if (size == 100 * 1024) {
                const Element outer = walkWhole(message);
                EXPECT_EQ(outer.indefinite, maker.indefiniteOutside) << maker.name;
                const Element& encrypted = outer.child(1).child(0).child(2).child(2);
                EXPECT_EQ(encrypted.tag, maker.indefiniteOutside ? 0xA0 : 0x80) << maker.name;
                const auto inner = oracle::decrypt(message, keys.lookup());
                ASSERT_TRUE(inner) << maker.name;
                const Element signedData = walkWhole(*inner);
                const Element& signedContent = signedData.child(1).child(0).child(2).child(1).child(0);
                EXPECT_EQ(signedContent.tag, maker.piecesInside ? 0x24 : 0x04) << maker.name;
                if (maker.piecesInside) {
                    EXPECT_GT(signedContent.children.size(), 1U) << maker.name;
                }
            }
            for (std::uint32_t signer = 0; signer < maker.signers; ++signer) {
                const std::string label
                    = maker.name + ", " + std::to_string(size) + " bytes, signer " + std::to_string(signer);
                const auto [ours, theirs] = compare(message, signer, label);
                EXPECT_EQ(ours.step, Step::accepted) << label << ": " << ours;
                EXPECT_TRUE(ours.content == content) << label;
            }
        }
    }
}

// A message to alter, with its parts located.
struct Sample {
    std::string name;
    Bytes message;
    Bytes inner; // the signed message, decrypted
    Element outer;
    Element signedData;
    Bytes content;

    const Element& enveloped() const { return outer.child(1).child(0); }
    const Element& recipientInfo() const { return enveloped().child(1).child(0); }
    const Element& contentAlgorithm() const { return enveloped().child(2).child(1); }
    const Element& encrypted() const { return enveloped().child(2).child(2); }
    const Element& signedContent() const { return signedData.child(1).child(0).child(2).child(1).child(0); }
    const Element& signerInfo(int index) const { return signedData.child(1).child(0).child(-1).child(index); }
    const Element& signature(int index) const
    {
        const Element& signer = signerInfo(index);
        const auto found = std::find_if(
            signer.children.rbegin(), signer.children.rend(), [](const Element& child) { return child.tag == 0x04; });
        return *found;
    }
    // The first signer's messageDigest attribute value, when it has signed attributes.
    const Element* messageDigest() const
    {
        static const Bytes oid { 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x04 };
        const Element& attributes = signerInfo(0).child(3);
        if (attributes.tag != 0xA0)
            return nullptr;
        for (const Element& attribute : attributes.children) {
            const Element& type = attribute.child(0);
            if (std::equal(oid.begin(), oid.end(), inner.begin() + static_cast<std::ptrdiff_t>(type.offset),
                    inner.begin() + static_cast<std::ptrdiff_t>(type.end)))
                return &attribute.child(1).child(0);
        }
        return nullptr;
    }
    // Where the plain byte at `offset` of the signed message lies encrypted in the message.
    std::size_t encryptedPosition(std::size_t offset) const { return encrypted().contentPosition(offset); }
    std::size_t contentPosition(std::size_t offset) const { return signedContent().contentPosition(offset); }
};

Bytes flipped(Bytes bytes, std::size_t position, std::uint8_t mask = 0x01)
{
    bytes.at(position) ^= mask;
    return bytes;
}

Bytes cut(const Bytes& bytes, std::size_t length)
{
    return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min(length, bytes.size())));
}

Bytes appended(Bytes bytes, const std::string& tail)
{
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    return bytes;
}

TEST_F(StreamingDifferential, CutAndAlteredMessagesAreRefusedByBothAtTheSameStep)
{
    // Every maker with a small content; in the peer's BER and ours, one past the reader's buffers too.
    std::vector<Sample> samples;
    for (const Maker& maker : makers()) {
        if (maker.name.find("inside") != std::string::npos)
            continue;
        for (const std::size_t size : { std::size_t { 5000 }, (std::size_t { 5 } << 19) + 77 }) {
            if (size > 5000 && maker.name != "openssl, BER, signed attributes" && maker.name != "our streaming writer")
                continue;
            Sample sample;
            sample.name = maker.name + ", " + std::to_string(size) + " bytes";
            sample.content = patternContent(size);
            sample.message = maker.make(sample.content);
            const auto inner = oracle::decrypt(sample.message, keys.lookup());
            ASSERT_TRUE(inner) << sample.name;
            sample.inner = *inner;
            sample.outer = walkWhole(sample.message);
            sample.signedData = walkWhole(sample.inner);
            samples.push_back(std::move(sample));
        }
    }

    // What is done to a message, the step where the check must stop (or nowhere) and the code it
    // stops with, which make the status shown.
    struct Alteration {
        std::string name;
        Step step;
        ErrorCode code;
        std::function<std::optional<Bytes>(const Sample&)> apply;
        std::uint32_t checkedSigner = 0;
        // Where OpenSSL's CMS stops when it is elsewhere, for the reasons told at the table.
        std::function<Step(const Sample&)> openSslStep = {};
    };
    const auto outerCut = [](std::function<std::size_t(const Sample&)> at) {
        return [at](const Sample& sample) -> std::optional<Bytes> { return cut(sample.message, at(sample)); };
    };
    const auto outerFlip = [](std::function<std::size_t(const Sample&)> at) {
        return [at](const Sample& sample) -> std::optional<Bytes> { return flipped(sample.message, at(sample)); };
    };
    const auto innerFlip = [this](std::function<std::size_t(const Sample&)> at) {
        return [this, at](
                   const Sample& sample) -> std::optional<Bytes> { return envelop(flipped(sample.inner, at(sample))); };
    };
    const auto secondSignatureFlipped = [this](const Sample& s) -> std::optional<Bytes> {
        if (s.signedData.child(1).child(0).child(-1).children.size() < 2)
            return std::nullopt;
        return envelop(flipped(s.inner, s.signature(1).contentOffset + 5));
    };
    // OpenSSL's CMS stops elsewhere in two cases:
    // - A transported key that does not unwrap: OpenSSL decrypts with a random key instead (its
    //   defence against padding oracles) and fails on the garbage; the GOST key wrap has a MAC, so
    //   we know the key is wrong and say so.
    // - A signer's digest algorithm that names no known algorithm, without signed attributes:
    //   OpenSSL takes the GOST R 34.11-94 digest for it (it accepts a digest whose signature key
    //   type matches the algorithm's NID, and both are undefined) and verifies; the message names
    //   an algorithm nobody computed, so we refuse it.
    const std::vector<Alteration> alterations {
        { "cut to nothing", Step::decrypt, error::asn1EndOfData, outerCut([](const Sample&) { return 0; }) },
        { "cut to 1 byte", Step::decrypt, error::asn1BadTag, outerCut([](const Sample&) { return 1; }) },
        { "cut to 2 bytes", Step::decrypt, error::asn1BadTag, outerCut([](const Sample&) { return 2; }) },
        { "cut to 10 bytes", Step::decrypt, error::asn1BadTag, outerCut([](const Sample&) { return 10; }) },
        { "cut in the recipient", Step::decrypt, error::asn1BadTag,
            outerCut([](const Sample& s) { return s.recipientInfo().offset + 30; }) },
        { "cut before the encrypted content", Step::decrypt, error::asn1BadTag,
            outerCut([](const Sample& s) { return s.encrypted().offset; }) },
        { "cut after its first byte", Step::decrypt, error::asn1BadTag,
            outerCut([](const Sample& s) { return s.encryptedPosition(0) + 1; }) },
        { "cut in the signed content", Step::decrypt, error::asn1BadTag,
            outerCut([](const Sample& s) { return s.encryptedPosition(s.contentPosition(s.content.size() / 2)); }) },
        { "cut in the signature", Step::decrypt, error::asn1BadTag,
            outerCut([](const Sample& s) { return s.encryptedPosition(s.signature(0).contentOffset + 10); }) },
        { "cut where the reader's first buffer ends", Step::decrypt, error::asn1BadTag,
            [](const Sample& s) -> std::optional<Bytes> {
                if (s.message.size() <= (std::size_t { 1 } << 20) + 100)
                    return std::nullopt;
                return cut(s.message, std::size_t { 1 } << 20);
            } },
        { "the last byte cut", Step::decrypt, error::asn1BadTag,
            outerCut([](const Sample& s) { return s.message.size() - 1; }) },
        { "bytes after the message", Step::accepted, error::success,
            [](const Sample& s) -> std::optional<Bytes> { return appended(s.message, "trailing"); } },
        // OpenSSL reads the content as the type named and fails on it: a bad tag.
        { "the content type signed data", Step::decrypt, error::invalidMessageType,
            outerFlip([](const Sample& s) { return s.outer.child(0).end - 1; }) },
        { "the recipient's serial number", Step::decrypt, error::noDecryptCertificate,
            outerFlip([](const Sample& s) { return s.recipientInfo().child(1).child(1).end - 1; }) },
        { "the transported key", Step::decrypt, error::badData,
            outerFlip([](const Sample& s) { return s.recipientInfo().child(-1).contentOffset + 8; }), 0,
            [](const Sample&) { return Step::signer; } },
        { "the IV", Step::signer, error::asn1BadTag,
            outerFlip([](const Sample& s) { return s.contentAlgorithm().child(1).child(0).contentOffset; }) },
        // The last arc but one: flipping the last one of CryptoPro A (…31.1) names the test set (…31.0),
        // which decrypts, to garbage.
        { "the cipher's parameter set", Step::decrypt, error::noDecryptCertificate,
            outerFlip([](const Sample& s) { return s.contentAlgorithm().child(1).child(1).end - 2; }) },
        { "the length of a piece of the encrypted content", Step::decrypt, error::asn1BadTag,
            [](const Sample& s) -> std::optional<Bytes> {
                if (s.encrypted().children.size() < 2)
                    return std::nullopt;
                return flipped(s.message, s.encrypted().child(1).offset + 1);
            } },
        { "the encrypted content's first byte", Step::signer, error::asn1BadTag,
            outerFlip([](const Sample& s) { return s.encryptedPosition(0); }) },
        { "encrypted, the signed content", Step::verify, error::badSignature,
            outerFlip([](const Sample& s) { return s.encryptedPosition(s.contentPosition(s.content.size() / 2)); }) },
        { "encrypted, the signed content's end", Step::verify, error::badSignature,
            outerFlip([](const Sample& s) { return s.encryptedPosition(s.contentPosition(s.content.size() - 100)); }) },
        { "encrypted, the signature", Step::verify, error::badSignature,
            outerFlip([](const Sample& s) { return s.encryptedPosition(s.signature(0).contentOffset + 10); }) },
        { "the signature", Step::verify, error::badSignature,
            innerFlip([](const Sample& s) { return s.signature(0).contentOffset + 20; }) },
        { "the signer's serial number", Step::signer, error::notFound,
            innerFlip([](const Sample& s) { return s.signerInfo(0).child(1).child(1).end - 1; }) },
        { "the signer's digest algorithm", Step::verify, error::badSignature,
            innerFlip([](const Sample& s) { return s.signerInfo(0).child(2).child(0).end - 1; }), 0,
            [](const Sample& s) { return s.messageDigest() != nullptr ? Step::verify : Step::accepted; } },
        { "the signed content", Step::verify, error::badSignature,
            innerFlip([](const Sample& s) { return s.contentPosition(1234); }) },
        { "the message digest attribute", Step::verify, error::badSignature,
            [this](const Sample& s) -> std::optional<Bytes> {
                const Element* digest = s.messageDigest();
                if (digest == nullptr)
                    return std::nullopt;
                return envelop(flipped(s.inner, digest->contentOffset + 3));
            } },
        { "the second signature, the first signer checked", Step::accepted, error::success, secondSignatureFlipped },
        { "the second signature, the second signer checked", Step::verify, error::badSignature, secondSignatureFlipped,
            1 },
        { "the signed message cut in half", Step::signer, error::asn1BadTag,
            [this](const Sample& s) -> std::optional<Bytes> { return envelop(cut(s.inner, s.inner.size() / 2)); } },
        { "the signed message cut by a byte", Step::signer, error::asn1BadTag,
            [this](const Sample& s) -> std::optional<Bytes> { return envelop(cut(s.inner, s.inner.size() - 1)); } },
        { "bytes after the signed message", Step::accepted, error::success,
            [this](const Sample& s) -> std::optional<Bytes> { return envelop(appended(s.inner, "trailing")); } },
        { "plain data inside", Step::signer, error::asn1BadTag,
            [this](const Sample& s) -> std::optional<Bytes> {
                return envelop(std::span(s.inner).subspan(s.contentPosition(0), 100));
            } },
        { "an enveloped message inside", Step::signer, error::invalidMessageType,
            [this](const Sample& s) -> std::optional<Bytes> { return envelop(s.message); } },
    };

    std::ostringstream codes;
    for (const Sample& sample : samples) {
        for (const Alteration& alteration : alterations) {
            const auto altered = alteration.apply(sample);
            if (!altered)
                continue;
            const std::string label = sample.name + ": " + alteration.name;
            const Verdict ours = streamingCheck(*altered, keys, alteration.checkedSigner);
            const Verdict theirs = openSslCheck(*altered, keys, alteration.checkedSigner);
            EXPECT_EQ(ours.step, alteration.step) << label << ": " << ours;
            EXPECT_EQ(ours.code, alteration.code) << label << ": " << ours;
            const Step openSslStep = alteration.openSslStep ? alteration.openSslStep(sample) : alteration.step;
            EXPECT_EQ(theirs.step, openSslStep) << label << ": OpenSSL's " << theirs;
            if (ours.step == Step::accepted) {
                EXPECT_TRUE(ours.content == sample.content) << label;
            }
            if (theirs.step == Step::accepted) {
                EXPECT_TRUE(theirs.content == sample.content) << label;
            }
            if (ours.code != theirs.code)
                codes << "  " << label << ": ours " << ours << ", OpenSSL's " << theirs << "\n";
        }
    }
    std::cout << "where OpenSSL's CMS stops with another code:\n" << codes.str();
}

TEST_F(StreamingDifferential, WhatBerAllowsIsReadAlike)
{
    // An attribute of a private arc (1.3.6.1.4.1.99999.1), unsigned or unprotected: known ones have
    // rules of their own (a signing time, for one, must be signed).
    const Bytes attribute = definite(0x30,
        bytesOf(textOf(definite(0x06, Bytes { 0x2B, 0x06, 0x01, 0x04, 0x01, 0x86, 0x8D, 0x1F, 0x01 }))
            + textOf(definite(0x31, definite(0x0C, bytesOf("note"))))));
    const Bytes attributes = definite(0xA1, attribute);
    const auto insertAfter = [](std::string where, Bytes what) {
        return [where, what](const std::string& path) { return path == where ? what : Bytes {}; };
    };
    const auto piecesAt = [](std::string where, std::uint8_t constructedTag) {
        return [where, constructedTag](const std::string& path, const Bytes& content) -> std::optional<Bytes> {
            if (path != where && path != where.substr(0, where.size() - 2) + "24"
                && path != where.substr(0, where.size() - 2) + "a0")
                return std::nullopt;
            return nestedPieces(constructedTag, content);
        };
    };
    const auto withoutContent = [](const std::string& path, const Bytes&) -> std::optional<Bytes> {
        if (path == "30/a0/30/30/a0")
            return Bytes {};
        return std::nullopt;
    };
    const auto withoutEncryptedContent = [](const std::string& path, const Bytes&) -> std::optional<Bytes> {
        if (path == "30/a0/30/30/80" || path == "30/a0/30/30/a0")
            return Bytes {};
        return std::nullopt;
    };

    // The signer's name is compared as encoded, as the stores find a certificate, and signed
    // attributes are DER whatever the rest is: both stay as they are.
    const auto signerParts
        = [](const std::string& path) { return path == "30/a0/30/31/30/30" || path == "30/a0/30/31/30/a0"; };
    const auto cipherParameters = [](const std::string& path) { return path == "30/a0/30/30/30"; };
    const auto longIv = [](const std::string& path, const Bytes& content) -> std::optional<Bytes> {
        if (path == "30/a0/30/30/30/30/04")
            return definite(0x04, content, true);
        return std::nullopt;
    };
    const auto ivInPieces = [](const std::string& path, const Bytes& content) -> std::optional<Bytes> {
        if (path == "30/a0/30/30/30/30/04")
            return nestedPieces(0x24, content);
        return std::nullopt;
    };
    const auto offTheWayToCipherParameters
        = [](const std::string& path) { return std::string("30/a0/30/30/30/30").rfind(path, 0) != 0; };

    // How the signed message inside or the envelope is written, and where the check stops.
    struct Variant {
        std::string name;
        bool inside;
        Reencoding how;
        Step step = Step::accepted;
        ErrorCode code = error::success;
        std::optional<Step> openSslStep = {}; // where OpenSSL's CMS stops when it is elsewhere
    };
    // The first version reads the content cipher's parameters only in DER before the engine gets
    // them (the engine reads damaged ones through a null pointer); we read them ourselves, in BER.
    // A long-form length is BER too, and OpenSSL reads it anywhere.
    const std::vector<Variant> variants {
        { "inside, every length indefinite", true, { .indefiniteLengths = true, .keep = signerParts } },
        { "inside, every length in four octets", true, { .longLengths = true, .keep = signerParts } },
        { "inside, the content in nested pieces", true, { .replace = piecesAt("30/a0/30/30/a0/04", 0x24) } },
        { "inside, an empty list of revocations", true, { .after = insertAfter("30/a0/30/a0", definite(0xA1, {})) } },
        { "inside, an unsigned attribute", true, { .after = insertAfter("30/a0/30/31/30/04", attributes) } },
        { "inside, no content", true, { .replace = withoutContent }, Step::verify, error::badSignature },
        { "outside, every length indefinite", false, { .indefiniteLengths = true }, Step::accepted, error::success,
            Step::decrypt },
        { "outside, every length in four octets", false, { .longLengths = true } },
        { "outside, every length indefinite but the content cipher's", false,
            { .indefiniteLengths = true, .keep = cipherParameters } },
        { "outside, every length in four octets but the content cipher's", false,
            { .longLengths = true, .keep = cipherParameters } },
        { "outside, the content cipher's parameters of indefinite length", false,
            { .indefiniteLengths = true, .keep = offTheWayToCipherParameters }, Step::accepted, error::success,
            Step::decrypt },
        { "outside, the content cipher's IV of a length in four octets", false, { .replace = longIv } },
        // A constructed IV is refused by both: the first version reads the cipher's parameters only
        // in DER, our reader the IV only as one primitive string.
        { "outside, the content cipher's IV in nested pieces", false, { .replace = ivInPieces }, Step::decrypt,
            error::asn1BadTag },
        { "outside, the encrypted content in nested pieces", false, { .replace = piecesAt("30/a0/30/30/80", 0xA0) } },
        { "outside, an empty originator", false, { .after = insertAfter("30/a0/30/02", definite(0xA0, {})) } },
        { "outside, an unprotected attribute", false, { .after = insertAfter("30/a0/30/30", attributes) } },
        { "outside, no encrypted content", false, { .replace = withoutEncryptedContent }, Step::decrypt,
            error::noDecryptCertificate },
    };

    std::ostringstream codes;
    for (const Maker& maker : makers()) {
        if (maker.name.find("inside") != std::string::npos || maker.name.find("two") != std::string::npos)
            continue;
        const Bytes content = patternContent(5000);
        const Bytes message = maker.make(content);
        const auto inner = oracle::decrypt(message, keys.lookup());
        ASSERT_TRUE(inner) << maker.name;
        const Element outer = walkWhole(message);
        const Element signedData = walkWhole(*inner);
        for (const Variant& variant : variants) {
            const std::string label = maker.name + ": " + variant.name;
            const Bytes written = variant.inside ? envelop(reencode(*inner, signedData, variant.how))
                                                 : reencode(message, outer, variant.how);
            ASSERT_TRUE(walk(written, 0)) << label;
            const Verdict ours = streamingCheck(written, keys, 0);
            const Verdict theirs = openSslCheck(written, keys, 0);
            EXPECT_EQ(ours.step, variant.step) << label << ": " << ours;
            EXPECT_EQ(ours.code, variant.code) << label << ": " << ours;
            EXPECT_EQ(theirs.step, variant.openSslStep.value_or(variant.step)) << label << ": OpenSSL's " << theirs;
            if (ours.step == Step::accepted) {
                EXPECT_TRUE(ours.content == content) << label;
            }
            if (theirs.step == Step::accepted) {
                EXPECT_TRUE(theirs.content == content) << label;
            }
            if (ours.code != theirs.code)
                codes << "  " << label << ": ours " << ours << ", OpenSSL's " << theirs << "\n";
        }
    }
    std::cout << "where OpenSSL's CMS stops with another code:\n" << codes.str();
}

TEST_F(StreamingDifferential, OtherContentCiphersAreReadAlike)
{
    struct Case {
        std::string name;
        const EVP_CIPHER* cipher;
        bool badPadding;
        Step step;
        ErrorCode code;
        // OpenSSL's CMS refuses the transported key for this cipher and goes on with a random one
        // (its guard against padding oracles): about one time in 256 that key's last block happens
        // to end in a valid padding, and it fails at the signer on the garbage instead.
        bool openSslMayDecryptGarbage = false;
    };
    // A key of the wrong length for the cipher is told as a key that does not decrypt, by OpenSSL
    // as by us; a padding that is none ends the decryption at its last block, which we tell as
    // data that is not right (OpenSSL as a key that does not decrypt).
    const std::vector<Case> cases {
        { "AES-256-CBC", EVP_aes_256_cbc(), false, Step::accepted, error::success },
        { "AES-256-CFB", EVP_aes_256_cfb128(), false, Step::accepted, error::success },
        { "AES-256-CBC, a padding that is none", EVP_aes_256_cbc(), true, Step::decrypt, error::badData },
        { "AES-128-CBC, the key's first half", EVP_aes_128_cbc(), false, Step::decrypt, error::noDecryptCertificate,
            true },
        { "DES-EDE3-CBC, the key's first 24 bytes", EVP_des_ede3_cbc(), false, Step::decrypt,
            error::noDecryptCertificate, true },
    };
    std::ostringstream codes;
    for (const Maker& maker : makers()) {
        if (maker.name != "our streaming writer" && maker.name != "openssl, BER, signed attributes")
            continue;
        for (const std::size_t size : { std::size_t { 5000 }, (std::size_t { 1 } << 20) + 17 }) {
            const Bytes content = patternContent(size);
            const Bytes message = maker.make(content);
            for (const Case& test : cases) {
                const std::string label = maker.name + ", " + std::to_string(size) + " bytes: " + test.name;
                const auto written = withContentCipher(message, test.cipher, test.badPadding);
                ASSERT_TRUE(written) << label;
                const Verdict ours = streamingCheck(*written, keys, 0);
                const Verdict theirs = openSslCheck(*written, keys, 0);
                EXPECT_EQ(ours.step, test.step) << label << ": " << ours;
                EXPECT_EQ(ours.code, test.code) << label << ": " << ours;
                if (test.openSslMayDecryptGarbage && theirs.step == Step::signer) {
                    EXPECT_EQ(theirs.code, error::asn1BadTag) << label << ": OpenSSL's " << theirs;
                } else {
                    EXPECT_EQ(theirs.step, test.step) << label << ": OpenSSL's " << theirs;
                }
                if (ours.step == Step::accepted) {
                    EXPECT_TRUE(ours.content == content) << label;
                }
                if (theirs.step == Step::accepted) {
                    EXPECT_TRUE(theirs.content == content) << label;
                }
                if (ours.code != theirs.code)
                    codes << "  " << label << ": ours " << ours << ", OpenSSL's " << theirs << "\n";
            }
        }
    }
    std::cout << "where OpenSSL's CMS stops with another code:\n" << codes.str();
}

// RFC 5652's nested form, as other implementations write it: the encrypted content's type is
// id-signedData and the content a bare SignedData. Signed messages of the peer (DER and BER, one
// and two signers) and of our writer, around the key meshing's kilobyte and past the reader's
// buffer, are accepted by both with the same content; what is not a SignedData there is refused
// by both where the signed message is read.
TEST_F(StreamingDifferential, TheNestedFormIsReadAlike)
{
    struct Inner {
        std::string name;
        std::function<Bytes(std::span<const std::uint8_t>)> signedMessage;
        std::uint32_t signers = 1;
    };
    const std::vector<Inner> inners {
        { "openssl, DER", [this](std::span<const std::uint8_t> c) { return peerSigned({}, c); } },
        { "openssl, DER, two signers with attributes",
            [this](std::span<const std::uint8_t> c) {
                return peerSigned({ .signedAttributes = true, .twoSigners = true }, c);
            },
            2 },
        { "openssl, BER with attributes",
            [this](std::span<const std::uint8_t> c) {
                return peerSigned({ .signedAttributes = true, .signStreamed = true }, c);
            } },
        { "our writer's",
            [this](std::span<const std::uint8_t> c) {
                return oracle::decrypt(ourMessage(c), keys.lookup()).value_or(Bytes {});
            } },
    };
    for (const Inner& inner : inners) {
        for (const std::size_t size : { std::size_t { 1 }, std::size_t { 1023 }, std::size_t { 1025 },
                 (std::size_t { 1 } << 20) + 4097 }) {
            const Bytes content = patternContent(size);
            const auto signedData = oracle::bareSignedData(inner.signedMessage(content));
            ASSERT_TRUE(signedData) << inner.name;
            const Bytes message = envelopNested(*signedData);
            for (std::uint32_t signer = 0; signer < inner.signers; ++signer) {
                const std::string label
                    = inner.name + ", " + std::to_string(size) + " bytes, signer " + std::to_string(signer);
                const auto [ours, theirs] = compare(message, signer, label);
                EXPECT_EQ(ours.step, Step::accepted) << label << ": " << ours;
                EXPECT_TRUE(ours.content == content) << label;
            }
        }
    }

    const Bytes content = patternContent(5000);
    const Bytes signedMessage = peerSigned({ .signedAttributes = true }, content);
    const Bytes signedData = oracle::bareSignedData(signedMessage).value_or(Bytes {});
    ASSERT_FALSE(signedData.empty());
    const Element signature = walkWhole(signedData).child(-1).child(0).child(-1);
    const struct {
        std::string name;
        Bytes message;
        Step step;
        ErrorCode code;
    } cases[] = {
        { "a whole signed message (ContentInfo) under the nested type", envelopNested(signedMessage), Step::signer,
            error::asn1BadTag },
        { "a bare SignedData under the type data", envelop(signedData), Step::signer, error::asn1BadTag },
        { "plain data under the nested type", envelopNested(content), Step::signer, error::asn1BadTag },
        { "nothing under the nested type", envelopNested({}), Step::signer, error::asn1BadTag },
        { "the SignedData cut by a byte", envelopNested(cut(signedData, signedData.size() - 1)), Step::signer,
            error::asn1BadTag },
        { "bytes after the SignedData", envelopNested(appended(signedData, "trailing")), Step::signer,
            error::asn1BadTag },
        { "the signature altered", envelopNested(flipped(signedData, signature.contentOffset + 7)), Step::verify,
            error::badSignature },
    };
    for (const auto& c : cases) {
        const auto [ours, theirs] = compare(c.message, 0, c.name);
        EXPECT_EQ(ours.step, c.step) << c.name << ": " << ours;
        EXPECT_EQ(ours.code, c.code) << c.name << ": " << ours;
    }
}

// One difference is meant: for a GOST R 34.10-2001 recipient our writer encrypts the content with
// the CryptoPro A parameter set (1.2.643.2.2.31.1, the one the key wrap uses), where the first
// version took the engine's default, TC26 Z (1.2.643.7.1.2.5.1.1); the lengths around it differ by
// the two bytes of the shorter identifier.
std::string withContentParameterSetA(const std::string& listing)
{
    const std::string z = "06 length 9 1.2.643.7.1.2.5.1.1";
    std::string result = listing;
    if (const auto at = result.find(z); at != std::string::npos)
        result.replace(at, z.size(), "06 length 7 1.2.643.2.2.31.1");
    return std::regex_replace(result, std::regex("length [0-9]+"), "length _");
}

TEST_F(StreamingDifferential, OurWriterMakesTheStructureOfTheFirstVersion)
{
    for (const std::size_t size : { std::size_t { 0 }, std::size_t { 1025 }, (std::size_t { 1 } << 20) + 4097 }) {
        const Bytes content = patternContent(size);
        const Bytes ours = ourMessage(content);
        const Bytes first = firstVersionMessage(content);
        const std::string ourListing = structureOf(ours, true);
        EXPECT_NE(ourListing.find("            04 length 8 masked\n            06 length 7 1.2.643.2.2.31.1\n        80 "),
            std::string::npos) << ourListing;
        EXPECT_EQ(std::regex_replace(ourListing, std::regex("length [0-9]+"), "length _"),
            withContentParameterSetA(structureOf(first, true))) << size;
        const auto ourInner = oracle::decrypt(ours, keys.lookup());
        const auto firstInner = oracle::decrypt(first, keys.lookup());
        ASSERT_TRUE(ourInner && firstInner) << size;
        EXPECT_EQ(structureOf(*ourInner, false), structureOf(*firstInner, false)) << size;
    }
}

TEST_F(StreamingDifferential, ThePeerDecryptsAndVerifiesOurMessagePastOneMebibyte)
{
    const Bytes content = patternContent((std::size_t { 1 } << 20) + 4097);
    const Bytes message = ourMessage(content);
    const auto decrypted = peer.run(
        { "cms", "-decrypt", "-binary", "-inform", "DER", "-recip", peer.write("user.pem", who.user.pem()).string(),
            "-inkey", peer.write("user.key", who.user.pkcs8Pem()).string(), "-outform", "DER" },
        textOf(message));
    ASSERT_EQ(decrypted.exitCode, 0) << decrypted.err;
    const auto verified = peer.run({ "cms", "-verify", "-binary", "-inform", "DER", "-noverify", "-nointern",
                                       "-certfile", peer.write("sender.pem", who.sender.pem()).string() },
        decrypted.out);
    ASSERT_EQ(verified.exitCode, 0) << verified.err;
    EXPECT_TRUE(bytesOf(verified.out) == content);
}

} // namespace
} // namespace korvelin::platform
