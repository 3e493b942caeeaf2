// SPDX-License-Identifier: GPL-3.0-or-later
#include "bench/JobFixture.h"

#include <zip.h>

#include <fstream>
#include <memory>
#include <stdexcept>
#include <vector>

namespace korvelin::bench {

namespace {

constexpr const char* gostProvider = "Reference implementation of GOST engine";
constexpr const char* authorityText = "Тестовый УЦ";
constexpr const char* openssl = "/usr/bin/openssl";
constexpr std::uint64_t mebibyte = 1024 * 1024;
// Files of about the input's size at once: input.bin, content.zip, received.vq7, the three signed
// outputs and the three archives of the checks; with the 2012 keys, seven more for each content cipher.
constexpr std::uint64_t filesWritten = 9;
constexpr std::uint64_t filesWritten2012 = 3 * 7;

// The serial numbers of the certificates, as certs list shows them.
constexpr const char* senderSerial = "0A01";
constexpr const char* receiverSerial = "7F";
constexpr const char* sender2012Serial = "0A02";
constexpr const char* receiver2012Serial = "7E";

// The content cipher as korvelin-cli sign --cipher and openssl cms -encrypt name it.
const char* ourCipher(Keys keys)
{
    return keys == Keys::gost2012Kuznyechik ? "kuznyechik" : keys == Keys::gost2012Magma ? "magma" : "gost89";
}

const char* peerCipher(Keys keys)
{
    return keys == Keys::gost2012Kuznyechik ? "-kuznyechik-ctr-acpkm-omac"
        : keys == Keys::gost2012Magma       ? "-magma-ctr-acpkm-omac"
                                            : "-gost89";
}

// Pseudo-random bytes (xorshift), so that nothing along the way sees a trivially compressible file.
void writeInput(const std::filesystem::path& path, std::uint64_t size)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::vector<std::uint64_t> chunk(mebibyte / sizeof(std::uint64_t));
    std::uint64_t state = 0x9E3779B97F4A7C15ULL;
    for (std::uint64_t written = 0; written < size;) {
        for (std::uint64_t& word : chunk) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            word = state;
        }
        const std::uint64_t count = std::min<std::uint64_t>(mebibyte, size - written);
        out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(count));
        written += count;
    }
    if (!out.flush())
        throw std::runtime_error("cannot write " + path.string());
}

// A ZIP of about `size` bytes with stored entries: the protocol page and data taken from `data`.
void writeContentZip(const std::filesystem::path& path, const std::string& pageName, const std::string& page,
    const std::filesystem::path& data, std::uint64_t size)
{
    // Two local headers, two central directory records and the end record, with both names.
    const std::uint64_t overhead = 2 * (30 + 46) + 22 + 2 * pageName.size() + 2 * 8 + page.size();
    const std::uint64_t dataSize = size > overhead ? size - overhead : 0;
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (archive == nullptr)
        throw std::runtime_error("cannot create " + path.string());
    const auto fail = [&](const char* what) {
        zip_discard(archive);
        throw std::runtime_error(std::string("cannot add ") + what + " to " + path.string());
    };
    zip_source_t* pageSource = zip_source_buffer(archive, page.data(), page.size(), 0);
    const zip_int64_t pageIndex
        = pageSource ? zip_file_add(archive, pageName.c_str(), pageSource, ZIP_FL_ENC_UTF_8) : -1;
    if (pageIndex < 0) {
        zip_source_free(pageSource);
        fail("the page");
    }
    zip_source_t* dataSource = zip_source_file(archive, data.c_str(), 0, static_cast<zip_int64_t>(dataSize));
    const zip_int64_t dataIndex = dataSource ? zip_file_add(archive, "data.bin", dataSource, ZIP_FL_ENC_UTF_8) : -1;
    if (dataIndex < 0) {
        zip_source_free(dataSource);
        fail("the data");
    }
    if (zip_set_file_compression(archive, static_cast<zip_uint64_t>(pageIndex), ZIP_CM_STORE, 0) != 0
        || zip_set_file_compression(archive, static_cast<zip_uint64_t>(dataIndex), ZIP_CM_STORE, 0) != 0)
        fail("stored entries");
    if (zip_close(archive) != 0) {
        zip_discard(archive);
        throw std::runtime_error("cannot write " + path.string());
    }
}

} // namespace

JobFixture::JobFixture(std::filesystem::path cliProgram)
    : cli_(std::move(cliProgram))
{
    test::CertificateDraft draft;
    draft.subject = { { "CN", "Отправитель" } };
    draft.serial = { 0x0A, 0x01 };
    sender_ = factory_.issue(draft);
    draft.subject = { { "CN", "Получатель" } };
    draft.serial = { 0x7F };
    receiver_ = factory_.issue(draft);
    draft.key = test::KeyKind::gost2012_256;
    draft.subject = { { "CN", "Отправитель 2012" } };
    draft.serial = { 0x0A, 0x02 };
    sender2012_ = factory_.issue(draft);
    draft.subject = { { "CN", "Получатель 2012" } };
    draft.serial = { 0x7E };
    receiver2012_ = factory_.issue(draft);

    home_.put("My", "sender", sender_, test::KeyFile::plain);
    home_.put("AddressBook", "receiver", receiver_, test::KeyFile::plain);
    home_.put("My", "sender2012", sender2012_, test::KeyFile::plain);
    home_.put("AddressBook", "receiver2012", receiver2012_, test::KeyFile::plain);
    peer_.write("sender.pem", sender_.pem());
    peer_.write("sender.key", sender_.pkcs8Pem());
    peer_.write("receiver.pem", receiver_.pem());
    peer_.write("receiver.key", receiver_.pkcs8Pem());
    peer_.write("sender2012.pem", sender2012_.pem());
    peer_.write("sender2012.key", sender2012_.pkcs8Pem());
    peer_.write("receiver2012.pem", receiver2012_.pem());
    peer_.write("receiver2012.key", receiver2012_.pkcs8Pem());
}

void JobFixture::prepare(std::uint64_t mebibytes, bool with2012)
{
    for (const auto& entry : std::filesystem::directory_iterator(work_.path()))
        std::filesystem::remove_all(entry.path());

    inputBytes_ = mebibytes * mebibyte;
    const std::uint64_t files = filesWritten + (with2012 ? filesWritten2012 : 0);
    const std::uint64_t available = std::filesystem::space(work_.path()).available;
    if (available < files * inputBytes_ + 64 * mebibyte)
        throw std::runtime_error("not enough free disk for " + std::to_string(mebibytes) + " MiB: the jobs write "
            + std::to_string(files) + " files of that size into " + work_.path().parent_path().string()
            + ", which has " + std::to_string(available / mebibyte) + " MiB free (TMPDIR chooses another place)");
    writeInput(file("input.bin"), inputBytes_);
    writeContentZip(file("content.zip"), "received.htm", "<html><body><p>Протокол проверки</p></body></html>",
        file("input.bin"), inputBytes_);
    prepareReceived(Keys::gost2001);
    receivedBytes_ = std::filesystem::file_size(file("received.vq7"));
    if (with2012) {
        for (const Keys keys : { Keys::gost2012, Keys::gost2012Kuznyechik, Keys::gost2012Magma }) {
            std::filesystem::create_directory(file("", keys));
            prepareReceived(keys);
        }
    }
}

void JobFixture::prepareReceived(Keys keys)
{
    runOrThrow(ourSignOf(file("content.zip"), file("received.vq7", keys), OurGost::chosen, keys));
    // The portable check reads the same received file from a folder of its own, so that its
    // archive does not overwrite the other one and the protocol page keeps its name.
    std::filesystem::create_directory(file("portable", keys));
    std::filesystem::create_hard_link(file("received.vq7", keys), file("portable/received.vq7", keys));
}

Pipeline JobFixture::ourSign(OurGost gost, Keys keys) const
{
    return ourSignOf(
        file("input.bin"), file(gost == OurGost::portable ? "ours-portable.vq7" : "ours.vq7", keys), gost, keys);
}

Pipeline JobFixture::ourSignOf(
    const std::filesystem::path& input, const std::filesystem::path& output, OurGost gost, Keys keys) const
{
    const bool gost2012 = is2012(keys);
    Pipeline pipeline;
    pipeline.commands.push_back({ cli_,
        { "sign", "--provider", gostProvider, "--signer-store", "My", "--signer-issuer", authorityText,
            "--signer-serial", gost2012 ? sender2012Serial : senderSerial, "--recipient-store", "AddressBook",
            "--recipient-issuer", authorityText, "--recipient-serial", gost2012 ? receiver2012Serial : receiverSerial,
            "--cipher", ourCipher(keys), input.string(), "-o", output.string() } });
    pipeline.environment = ourEnvironment(gost);
    return pipeline;
}

std::map<std::string, std::optional<std::string>> JobFixture::ourEnvironment(OurGost gost) const
{
    return { { "XDG_DATA_HOME", home_.dataHome().string() },
        { "KORVELIN_GOST_PORTABLE", gost == OurGost::portable ? std::optional<std::string>("1") : std::nullopt } };
}

Pipeline JobFixture::peerSign(Keys keys) const
{
    const bool gost2012 = is2012(keys);
    Pipeline pipeline;
    pipeline.commands.push_back({ openssl,
        { "cms", "-sign", "-binary", "-nodetach", "-noattr", "-md", gost2012 ? "md_gost12_256" : "md_gost94",
            "-signer", peer_.file(gost2012 ? "sender2012.pem" : "sender.pem").string(), "-inkey",
            peer_.file(gost2012 ? "sender2012.key" : "sender.key").string(), "-in", file("input.bin").string(),
            "-outform", "DER" } });
    pipeline.commands.push_back({ openssl,
        { "cms", "-encrypt", "-binary", peerCipher(keys), "-outform", "DER", "-out", file("peer.der", keys).string(),
            peer_.file(gost2012 ? "receiver2012.pem" : "receiver.pem").string() } });
    pipeline.environment = { { "OPENSSL_CONF", peer_.file("openssl.cnf").string() } };
    return pipeline;
}

Pipeline JobFixture::ourCheck(OurGost gost, Keys keys) const
{
    Pipeline pipeline;
    pipeline.commands.push_back(
        { cli_, { "check", file(gost == OurGost::portable ? "portable/received.vq7" : "received.vq7", keys).string() } });
    pipeline.environment = ourEnvironment(gost);
    return pipeline;
}

std::filesystem::path JobFixture::ourArchive(OurGost gost, Keys keys) const
{
    return file(gost == OurGost::portable ? "portable/received.zip" : "received.zip", keys);
}

Pipeline JobFixture::peerCheck(Keys keys) const
{
    const bool gost2012 = is2012(keys);
    Pipeline pipeline;
    pipeline.commands.push_back({ openssl,
        { "cms", "-decrypt", "-binary", "-inform", "DER", "-in", file("received.vq7", keys).string(), "-recip",
            peer_.file(gost2012 ? "receiver2012.pem" : "receiver.pem").string(), "-inkey",
            peer_.file(gost2012 ? "receiver2012.key" : "receiver.key").string() } });
    pipeline.commands.push_back({ openssl,
        { "cms", "-verify", "-binary", "-inform", "DER", "-noverify", "-nointern", "-certfile",
            peer_.file(gost2012 ? "sender2012.pem" : "sender.pem").string(), "-out",
            file("peer-content.zip", keys).string() } });
    pipeline.environment = { { "OPENSSL_CONF", peer_.file("openssl.cnf").string() } };
    return pipeline;
}

} // namespace korvelin::bench
