// SPDX-License-Identifier: GPL-3.0-or-later
// korvelin-bench-recipients: times `korvelin-cli check` of a small received file whose recipient
// list holds many entries for certificates nobody holds before the user's own, against stores that
// hold many certificates: the cost of finding the user's key among the entries.

#include "bench/ChildProcess.h"
#include "support/CertificateFactory.h"
#include "support/OpenSslPeer.h"
#include "support/PeerMessages.h"
#include "support/TemporaryDirectory.h"
#include "support/TestStoreHome.h"
#include "support/ZipWriter.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace korvelin;

constexpr const char* usage
    = "usage: korvelin-bench-recipients [--certificates N] [--recipients M] [--runs R] [--cli PATH]";

// The defaults for certificates, recipients and runs are repeated as text in the help that parse
// prints, so a change here has to be made there too.
struct Options {
    int certificates = 5000;
    int recipients = 9000;
    int runs = 3;
    std::filesystem::path cli = KORVELIN_CLI_PROGRAM;
};

// A DER element: tag, length and content.
std::string element(unsigned char tag, const std::string& content)
{
    std::string header(1, static_cast<char>(tag));
    const std::size_t length = content.size();
    // Lengths below 128 fit in the single length byte. Longer ones put the number of length bytes,
    // with the top bit set, before the length itself, most significant byte first: 300 is 0x012C
    // and becomes 82 01 2C.
    if (length < 0x80) {
        header += static_cast<char>(length);
    } else {
        std::string octets;
        for (std::size_t rest = length; rest != 0; rest >>= 8)
            octets.insert(octets.begin(), static_cast<char>(rest & 0xFF));
        header += static_cast<char>(0x80 | octets.size());
        header += octets;
    }
    return header + content;
}

// The next sibling starts at the element's offset plus header plus length, and its first child at
// the offset plus header; withForeignEntries moves through the message by these two sums.
struct Element {
    std::size_t header = 0;  // bytes of tag and length
    std::size_t length = 0;  // bytes of content
};

// The definite-length element that starts at `at`.
Element elementAt(const std::string& der, std::size_t at)
{
    // at() checks the bounds, so a message cut off inside a header throws instead of reading past
    // the end, and main reports it.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(der.at(i)); };
    Element found;
    const unsigned char first = byte(at + 1);
    if (first < 0x80) {
        found.header = 2;
        found.length = first;
        return found;
    }
    // The low seven bits give the number of length bytes. For 82 01 2C after the tag, count is 2,
    // length becomes 0x012C = 300 and header 4. A count of 0 is the indefinite form and is
    // refused, as is a length of more than four bytes.
    const std::size_t count = first & 0x7F;
    if (count == 0 || count > 4)
        throw std::runtime_error("not a definite-length DER element");
    for (std::size_t i = 0; i < count; ++i)
        found.length = found.length << 8 | byte(at + 2 + i);
    found.header = 2 + count;
    return found;
}

// A key transport entry for a certificate nobody holds: the issuer "CN=Foreign CA <k mod 97>" and
// the serial 0x01000000 + k.
std::string foreignEntry(int k)
{
    // Issuer names repeat every 97 entries while serials keep rising, so entries 0 and 97 share an
    // issuer and differ only in serial.
    const std::string name = "Foreign CA " + std::to_string(k % 97);
    const std::string cn = element(0x06, std::string("\x55\x04\x03", 3)) + element(0x0C, name);
    const std::string issuer = element(0x30, element(0x31, element(0x30, cn)));
    std::string serial;
    // Starting from 0x01000000 gives the default entries four bytes with a leading 01, which keeps
    // the DER INTEGER positive without a padding byte. Entry 8999 gets 01 00 23 27.
    for (std::uint32_t value = 0x01000000U + static_cast<std::uint32_t>(k); value != 0; value >>= 8)
        serial.insert(serial.begin(), static_cast<char>(value & 0xFF));
    // The literal is already a complete element, with its tag 06 and length 06, so it goes
    // straight into the algorithm's SEQUENCE.
    const std::string gostKeyTransport("\x06\x06\x2A\x85\x03\x02\x02\x13", 8);  // 1.2.643.2.2.19
    // The encrypted key is 64 bytes of filler: the entry has the form of a recipient entry but
    // holds no key that could be unwrapped.
    return element(0x30, element(0x02, std::string(1, '\0')) + element(0x30, issuer + element(0x02, serial))
                             + element(0x30, gostKeyTransport) + element(0x04, std::string(64, '\x5A')));
}

// The enveloped message with `count` foreign entries put before its own recipient entries.
std::string withForeignEntries(const std::string& message, int count)
{
    // ContentInfo { OID, [0] { EnvelopedData { version, RecipientInfos SET, ... } } }
    const Element outer = elementAt(message, 0);
    // From here on, at and inner are absolute offsets into the message, moved on by one whole
    // element or into the content of one.
    std::size_t at = outer.header;
    at += elementAt(message, at).header + elementAt(message, at).length;  // contentType
    const Element explicitTag = elementAt(message, at);
    const std::size_t envelopedAt = at + explicitTag.header;
    const Element enveloped = elementAt(message, envelopedAt);
    std::size_t inner = envelopedAt + enveloped.header;
    const Element version = elementAt(message, inner);
    const std::string versionDer = message.substr(inner, version.header + version.length);
    inner += version.header + version.length;
    // RecipientInfos is a SET, tag 0x31, and is expected right after the version. Optional
    // originator information would stand in its place with another tag, and the offsets below
    // would then be wrong.
    if (static_cast<unsigned char>(message.at(inner)) != 0x31)
        throw std::runtime_error("the message has originator information or is not enveloped");
    const Element set = elementAt(message, inner);
    std::string entries;
    for (int k = 0; k < count; ++k)
        entries += foreignEntry(k);
    // The original entries are copied unchanged, so the user's own still opens the message; they
    // come last, after all the foreign ones.
    entries += message.substr(inner + set.header, set.length);
    const std::size_t rest = inner + set.header + set.length;
    // Everything after the recipient set, up to the end of EnvelopedData, is kept byte for byte.
    // Only the wrappers are built again, since the larger set changes the length of each element
    // around it.
    const std::string envelopedContent
        = versionDer + element(0x31, entries) + message.substr(rest, envelopedAt + enveloped.header + enveloped.length - rest);
    // Copies the content type with its own header: with outer.header 4, an 11-byte OID element and
    // an explicit tag header of 4, envelopedAt is 19 and the count is 19 - 4 - 4 = 11.
    const std::string contentType = message.substr(outer.header, envelopedAt - explicitTag.header - outer.header);
    return element(0x30, contentType + element(0xA0, element(0x30, envelopedContent)));
}

Options parse(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--help" || word == "-h") {
            std::cout << usage << "\n\n"
                      << "Makes a store home with N certificates of others in AddressBook (ECDSA, made at start;\n"
                      << "default 5000), the user's GOST certificate and key in My and a sender's certificate, and a\n"
                      << "received file (signed by the sender, encrypted for the user by the openssl peer) whose\n"
                      << "recipient list starts with M entries for certificates nobody holds (default 9000). Then\n"
                      << "times R runs of `korvelin-cli check` on it (default 3) and prints wall time, CPU time and\n"
                      << "peak resident size of each, and a run on the file without the foreign entries.\n";
            std::exit(0);
        }
        // Past the help switch, each option takes a value, so an option at the end of the line is
        // an error. The exception carries the offending word, which main prints before the usage.
        if (i + 1 >= argc)
            throw std::invalid_argument(word);
        const std::string value = argv[++i];
        if (word == "--certificates")
            options.certificates = std::stoi(value);
        else if (word == "--recipients")
            options.recipients = std::stoi(value);
        else if (word == "--runs")
            options.runs = std::stoi(value);
        else if (word == "--cli")
            options.cli = value;
        else
            throw std::invalid_argument(word);
    }
    return options;
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        const Options options = parse(argc, argv);
        test::TestStoreHome home;
        const test::CertificateFactory& factory = test::sharedCertificateFactory();
        const test::IssuedCertificate me = test::issueCertificate("Получатель", {0x21});
        const test::IssuedCertificate sender = test::issueCertificate("Отправитель", {0x10});
        // The user's certificate is stored with its key file, since the check has to decrypt with
        // it; the sender's and all the others go in without one.
        home.put("My", "me", me, test::KeyFile::plain);
        home.put("AddressBook", "sender", sender);
        for (int i = 0; i < options.certificates; ++i) {
            test::CertificateDraft draft;
            draft.subject = {{"CN", "Корреспондент " + std::to_string(i)}};
            // The index fills the last two bytes, so 4999 (0x1387) gives 02 13 87. Serials stay
            // distinct for up to 65,536 certificates.
            draft.serial = {0x02, static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i & 0xFF)};
            draft.key = test::KeyKind::ecdsaP256;
            char name[32];
            std::snprintf(name, sizeof name, "other-%05d", i);
            home.put("AddressBook", name, factory.issue(draft));
        }

        test::OpenSslPeer peer;
        test::TemporaryDirectory work;
        const std::string archive = test::zipArchive({{.name = "received.htm", .data = "<p>protocol</p>", .method = 8}});
        const std::string plain = test::peerEncrypt(peer, test::peerSign(peer, archive, {&sender}, false), me);
        // Made from the same encrypted message, so the two files differ only in the foreign
        // entries and the lengths around them, and the difference in time is due to those.
        const std::string crowded = withForeignEntries(plain, options.recipients);
        const auto write = [&](const std::string& name, const std::string& bytes) {
            // The stream is a temporary that closes at the end of the statement, so the bytes are
            // written out before the path is given to the child process.
            std::ofstream(work / name, std::ios::binary) << bytes;
            return work / name;
        };
        const auto run = [&](const std::filesystem::path& received) {
            bench::Pipeline pipeline;
            pipeline.commands.push_back({options.cli, {"check", received.string()}});
            // Points the child at the store made for this run, so it does not read the store of
            // whoever starts the benchmark.
            pipeline.environment["XDG_DATA_HOME"] = home.dataHome().string();
            return bench::runOrThrow(pipeline);
        };

        // The 2 stands for the user's and the sender's certificates, which makes 5002 with the
        // defaults.
        std::printf("%d certificates in the stores; received files of %zu bytes (own entry only) and %zu bytes (%d "
                    "foreign entries first)\n",
                    options.certificates + 2, plain.size(), crowded.size(), options.recipients);
        const bench::Usage alone = run(write("plain.vq7", plain));
        std::printf("%-24s wall %8.3f s  cpu %8.3f s  peak %7.1f MiB\n", "own entry only", alone.wallSeconds,
                    alone.cpuSeconds, alone.peakMiB);
        const auto received = write("crowded.vq7", crowded);
        for (int i = 0; i < options.runs; ++i) {
            const bench::Usage usage = run(received);
            std::printf("%-24s wall %8.3f s  cpu %8.3f s  peak %7.1f MiB\n",
                        (std::to_string(options.recipients) + " foreign entries").c_str(), usage.wallSeconds,
                        usage.cpuSeconds, usage.peakMiB);
        }
        return 0;
    } catch (const std::invalid_argument& problem) {
        // This handler has to stand before the one for std::exception, its base class, which would
        // otherwise take bad arguments too and return 1 instead of 2.
        std::cerr << "korvelin-bench-recipients: bad argument " << problem.what() << "\n" << usage << "\n";
        return 2;
    } catch (const std::exception& problem) {
        std::cerr << "korvelin-bench-recipients: " << problem.what() << "\n";
        return 1;
    }
}
