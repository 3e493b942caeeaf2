// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the job measurements run on: a temporary store home with a sender (in My) and a receiver
// (in AddressBook, with its key so that checking can decrypt), each with a GOST R 34.10-2001 key
// and with a GOST R 34.10-2012 (256-bit) key, their certificates and keys as PEM files for the
// openssl peer, and for each size an input file, a ZIP content holding the protocol page and a
// received file made by our sign of that ZIP for each pair of keys. Our jobs run with either GOST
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

// Which keys sign and receive, and the content cipher: the 2001 pair, or the 2012 (256-bit) pair
// with GOST 28147-89, Kuznyechik CTR-ACPKM-OMAC or Magma CTR-ACPKM-OMAC content.
enum class Keys { gost2001, gost2012, gost2012Kuznyechik, gost2012Magma };

inline bool is2012(Keys keys)
{
    return keys != Keys::gost2001;
}

class JobFixture {
public:
    explicit JobFixture(std::filesystem::path cliProgram);

    // Makes the files of `mebibytes` MiB, the received files for the 2012 keys only `with2012`;
    // earlier ones are removed first. Refuses (throws) when the disk does not have room for all the
    // files the jobs of that size write.
    void prepare(std::uint64_t mebibytes, bool with2012);

    // Sign and encrypt the input: ours, and the openssl pipeline.
    Pipeline ourSign(OurGost gost, Keys keys) const;
    Pipeline peerSign(Keys keys) const;
    // Decrypt and verify the received file, keeping the content: ours, and the openssl pipeline.
    Pipeline ourCheck(OurGost gost, Keys keys) const;
    Pipeline peerCheck(Keys keys) const;

    // The signed ZIP, and what each check writes of it.
    std::filesystem::path contentZip() const { return file("content.zip"); }
    std::filesystem::path ourArchive(OurGost gost, Keys keys) const;
    std::filesystem::path peerArchive(Keys keys) const { return file("peer-content.zip", keys); }

    std::uint64_t inputBytes() const { return inputBytes_; }
    std::uint64_t receivedBytes() const { return receivedBytes_; }

    // A file of the measurements: input.bin, content.zip, received.vq7, and what the jobs write
    // (ours.vq7, ours-portable.vq7, peer.der, received.zip, portable/received.zip, peer-content.zip);
    // those of the 2012 keys lie in the folders 2012, 2012-kuznyechik and 2012-magma, under the same names.
    std::filesystem::path file(const std::string& name, Keys keys = Keys::gost2001) const
    {
        switch (keys) {
        case Keys::gost2012:
            return work_ / "2012" / name;
        case Keys::gost2012Kuznyechik:
            return work_ / "2012-kuznyechik" / name;
        case Keys::gost2012Magma:
            return work_ / "2012-magma" / name;
        default:
            return work_ / name;
        }
    }

private:
    Pipeline ourSignOf(const std::filesystem::path& input, const std::filesystem::path& output, OurGost gost,
                       Keys keys) const;
    void prepareReceived(Keys keys);
    // XDG_DATA_HOME of the store home, and KORVELIN_GOST_PORTABLE set for the portable
    // implementation or removed.
    std::map<std::string, std::optional<std::string>> ourEnvironment(OurGost gost) const;

    std::filesystem::path cli_;
    test::TestStoreHome home_;
    test::CertificateFactory factory_;
    test::IssuedCertificate sender_;
    test::IssuedCertificate receiver_;
    test::IssuedCertificate sender2012_;
    test::IssuedCertificate receiver2012_;
    test::OpenSslPeer peer_;
    test::TemporaryDirectory work_;
    std::uint64_t inputBytes_ = 0;
    std::uint64_t receivedBytes_ = 0;
};

} // namespace korvelin::bench
