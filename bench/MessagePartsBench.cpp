// SPDX-License-Identifier: GPL-3.0-or-later
// The engine interface is deprecated in OpenSSL 3 but is the only way the GOST engine offers its ciphers.
#define OPENSSL_SUPPRESS_DEPRECATED

// korvelin-bench-message-parts: the peak memory of `korvelin-cli check` on received files that hold
// far more beside their content than a real message does, and on files that hold just what the
// bounds on those parts allow.

#include "bench/ChildProcess.h"
#include "oracle/CmsMessages.h"
#include "platform/cms/MessageBounds.h"
#include "platform/openssl/GostEngine.h"
#include "support/CertificateFactory.h"
#include "support/HostileMessages.h"
#include "support/TemporaryDirectory.h"
#include "support/TestStoreHome.h"
#include "support/ZipWriter.h"

#include <openssl/engine.h>
#include <openssl/objects.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

namespace {

using namespace korvelin;
namespace bounds = platform::cms::bounds;

constexpr const char* usage = "usage: korvelin-bench-message-parts [--cli PATH] [--only TEXT]   (needs /usr/bin/time)";

struct Shape {
    std::string label;
    std::function<std::string()> received;
};

}  // namespace

int main(int argc, char** argv)
{
    std::filesystem::path cli = KORVELIN_CLI_PROGRAM;
    std::string only;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--cli" && i + 1 < argc) {
            cli = argv[++i];
        } else if (word == "--only" && i + 1 < argc) {
            only = argv[++i];
        } else {
            std::cerr << usage << "\n";
            return word == "--help" || word == "-h" ? 0 : 2;
        }
    }
    try {
        test::TestStoreHome home;
        const test::IssuedCertificate me = test::issueCertificate("Получатель", {0x21});
        const test::IssuedCertificate sender = test::issueCertificate("Отправитель", {0x10});
        home.put("My", "me", me, test::KeyFile::plain);
        home.put("AddressBook", "sender", sender);
        test::TemporaryDirectory work;

        const std::string archive = test::zipArchive({{.name = "received.htm", .data = "<p>protocol</p>", .method = 8}});
        const EVP_CIPHER* cipher = ENGINE_get_cipher(platform::GostEngine::activate(), NID_id_Gost28147_89);
        const auto envelop = [&](const std::string& inner) {
            X509* const recipients[] = {me.certificate.get()};
            const auto message = oracle::envelop(
                std::span(reinterpret_cast<const std::uint8_t*>(inner.data()), inner.size()), recipients, cipher);
            if (!message)
                throw std::runtime_error("cannot envelop");
            return std::string(message->begin(), message->end());
        };
        const auto signedAs = [&](const test::SignedShape& shape) {
            return envelop(test::shapedSignedData(archive, sender, shape));
        };
        // Sizes of the parts as our test certificate and signer make them.
        const std::size_t certificateSize = std::string(test::shapedSignedData(archive, sender, {.certificateCopies = 2}))
                                                .size()
            - test::shapedSignedData(archive, sender, {}).size();
        const std::size_t signerSize
            = test::shapedSignedData(archive, sender, {.signerCopies = 2}).size() - test::shapedSignedData(archive, sender, {}).size();

        const std::vector<Shape> shapes = {
            {"a real message", [&] { return signedAs({}); }},
            {"140 000 copies of a certificate", [&] { return signedAs({.certificateCopies = 140000}); }},
            {"35 000 copies of a certificate", [&] { return signedAs({.certificateCopies = 35000}); }},
            {"a recipient list of 130 000 entries", [&] { return test::shapedEnvelope(signedAs({}), {.foreignRecipients = 130000}); }},
            {"100 000 signers", [&] { return signedAs({.signerCopies = 100000}); }},
            {"an attribute of 32 MiB", [&] { return signedAs({.attributeCount = 1, .attributeBytes = 32U << 20}); }},
            {"200 000 attributes", [&] { return signedAs({.attributeCount = 200000}); }},
            {"a revocation list of 500 000 entries", [&] { return signedAs({.revokedEntries = 500000}); }},
            // What the bounds allow, each part at its bound.
            {"certificates at their bound",
             [&] {
                 return signedAs({.certificateCopies
                                  = std::min(bounds::certificates.elements, bounds::certificates.bytes / certificateSize - 1)});
             }},
            {"a revocation list at its bound",
             [&] {
                 // Entries of 22 bytes and 3 elements, the list within what all parts together may take.
                 const std::size_t room = std::min(bounds::revocationLists.bytes, bounds::allParts) - 8192;
                 return signedAs(
                     {.certificateCopies = 0, .revokedEntries = std::min(room / 22, (bounds::allElements - 1000) / 3)});
             }},
            {"signers at their bound",
             [&] { return signedAs({.signerCopies = std::min(bounds::signers.elements, bounds::signers.bytes / signerSize - 1)}); }},
            {"signers and their attributes at their bounds",
             [&] {
                 return signedAs({.signerCopies = bounds::signers.elements,
                                  .attributeCount = bounds::attributes.elements,
                                  .attributeBytes = 0});
             }},
            {"an attribute of empty values at the bound",
             [&] {
                 return signedAs({.attributeCount = 1, .attributeBytes = 0, .attributeValues = bounds::allElements - 1000});
             }},
            {"an attribute of 500 000 empty values", [&] { return signedAs({.attributeCount = 1, .attributeValues = 500000}); }},
            {"recipients at their bound",
             [&] {
                 return test::shapedEnvelope(signedAs({}), {.foreignRecipients = std::min(bounds::recipients.elements - 1,
                                                                                          bounds::recipients.bytes / 110 - 20)});
             }},
        };
        std::printf("%-44s %10s %9s  %s\n", "received file", "bytes", "peak MiB", "outcome");
        for (const Shape& shape : shapes) {
            if (!only.empty() && shape.label.find(only) == std::string::npos)
                continue;
            const std::string received = shape.received();
            const auto path = work / "received.vq7";
            std::ofstream(path, std::ios::binary) << received;
            // Measured by time(1): a child of this process, which has held every received file, would
            // start from this process's peak (Linux keeps it across exec).
            const auto peakFile = work / "peak.txt";
            bench::Pipeline pipeline;
            pipeline.commands.push_back(
                {"/usr/bin/time", {"-o", peakFile.string(), "-f", "%M", cli.string(), "check", path.string()}});
            pipeline.environment["XDG_DATA_HOME"] = home.dataHome().string();
            const bench::Usage measured = bench::runMeasured(pipeline);
            // The status line the check ends with, after the received file's name.
            std::string outcome = measured.failed() ? measured.failure : "checked";
            const std::string named = path.filename().string() + "\": ";
            if (const auto at = outcome.find(named); at != std::string::npos)
                outcome = outcome.substr(at + named.size());
            for (char& c : outcome) {
                if (c == '\n')
                    c = ' ';
            }
            // The last line; a failed command's status comes before it.
            std::string line;
            std::string last;
            for (std::ifstream peaks(peakFile); std::getline(peaks, line);)
                last = line.empty() ? last : line;
            const double peakKiB = std::strtod(last.c_str(), nullptr);
            std::printf("%-44s %10zu %9.1f  %s\n", shape.label.c_str(), received.size(), peakKiB / 1024,
                        outcome.c_str());
            std::fflush(stdout);
            std::filesystem::remove(work / "received.zip");
        }
        return 0;
    } catch (const std::exception& problem) {
        std::cerr << "korvelin-bench-message-parts: " << problem.what() << "\n";
        return 1;
    }
}
