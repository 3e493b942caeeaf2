#pragma once

// What the job measurements run on: a temporary store home with a sender (in My) and a receiver
// (in AddressBook, with its key so that checking can decrypt), their certificates and keys as PEM
// files for the openssl peer, and for each size an input file, a ZIP content holding the protocol
// page and a received file made by our sign of that ZIP. Our jobs run with either GOST
// implementation: the one korvelin-cli chooses for the CPU, or the portable one.

#include "bench/ChildProcess.h"
#include "support/CertificateFactory.h"
#include "support/OpenSslPeer.h"
#include "support/TemporaryDirectory.h"
#include "support/TestStoreHome.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace korvelin::bench {

// Which GOST implementation our processes use: the one korvelin-cli chooses for this CPU, or the
// portable one that KORVELIN_GOST_PORTABLE=1 forces.
enum class OurGost { chosen, portable };

class JobFixture {
public:
    explicit JobFixture(std::filesystem::path cliProgram);

    // Makes the files of `mebibytes` MiB; earlier ones are removed first. Refuses (throws) when the
    // disk does not have room for all the files the jobs of that size write.
    void prepare(std::uint64_t mebibytes);

    // Sign and encrypt the input: ours, and the openssl pipeline.
    Pipeline ourSign(OurGost gost) const;
    Pipeline peerSign() const;
    // Decrypt and verify the received file, keeping the content: ours, and the openssl pipeline.
    Pipeline ourCheck(OurGost gost) const;
    Pipeline peerCheck() const;

    // The signed ZIP, and what each check writes of it.
    std::filesystem::path contentZip() const { return file("content.zip"); }
    std::filesystem::path ourArchive(OurGost gost) const;
    std::filesystem::path peerArchive() const { return file("peer-content.zip"); }

    std::uint64_t inputBytes() const { return inputBytes_; }
    std::uint64_t receivedBytes() const { return receivedBytes_; }

    // A file of the measurements: input.bin, content.zip, received.vq7, and what the jobs write
    // (ours.vq7, ours-portable.vq7, peer.der, received.zip, portable/received.zip, peer-content.zip).
    std::filesystem::path file(const std::string& name) const { return work_ / name; }

private:
    Pipeline ourSignOf(const std::filesystem::path& input, const std::filesystem::path& output, OurGost gost) const;
    // XDG_DATA_HOME of the store home, and KORVELIN_GOST_PORTABLE set for the portable
    // implementation or removed.
    std::map<std::string, std::optional<std::string>> ourEnvironment(OurGost gost) const;

    std::filesystem::path cli_;
    test::TestStoreHome home_;
    test::CertificateFactory factory_;
    test::IssuedCertificate sender_;
    test::IssuedCertificate receiver_;
    test::OpenSslPeer peer_;
    test::TemporaryDirectory work_;
    std::uint64_t inputBytes_ = 0;
    std::uint64_t receivedBytes_ = 0;
};

} // namespace korvelin::bench
