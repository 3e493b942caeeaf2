// SPDX-License-Identifier: GPL-3.0-or-later
// The check of a received file on arbitrary bytes, against real stores that hold the recipient's
// key. The first byte chooses what the rest is:
//   0: the received file itself;
//   1: the inner message, encrypted for the user here, so that it reaches the signer lookup and
//      the verification;
//   2: the signed content, signed by the correspondent and encrypted for the user here, so that it
//      is saved as the archive and read by the protocol display.
// Any handle left open after a check is a crash.

#include "FuzzStores.h"

#include "core/check/CheckSignature.h"
#include "core/protocol/ShowProtocol.h"
#include "platform/certificates/CertificateContext.h"
#include "platform/system/PlatformError.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace {

using namespace korvelin;

struct Fixture {
    fuzz::FuzzStores stores;
    test::TemporaryDirectory folder;
    std::string received = (folder / "fuzz.vq7").string();
    platform::ZipReader reader;
    platform::PlatformServices services{&stores.providers, &stores.stores, &stores.files, &stores.messages};

    Fixture() { reader.setExtractionLimit(std::uint64_t{16} << 20); }
};

Fixture& fixture()
{
    static Fixture instance;
    return instance;
}

void requireNothingLeftOpen()
{
    const std::size_t open[] = {platform::OpenSslStoreApi::liveStores(), platform::CertificateContext::live(),
                                platform::OpenSslMessageApi::liveMessages(), platform::OpenSslProviderApi::liveContexts(),
                                platform::PosixFileSystem::liveFiles()};
    for (const std::size_t count : open) {
        if (count != 0) {
            std::fprintf(stderr, "a check left handles open: stores %zu, certificates %zu, messages %zu, "
                                 "contexts %zu, files %zu\n",
                         open[0], open[1], open[2], open[3], open[4]);
            std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fixture();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    Fixture& f = fixture();
    const std::span<const std::uint8_t> rest(data + 1, size - 1);
    std::optional<platform::Bytes> receivedBytes;
    switch (data[0] % 3) {
    case 0:
        receivedBytes = platform::Bytes(rest.begin(), rest.end());
        break;
    case 1:
        receivedBytes = f.stores.encryptForUser(rest);
        break;
    default:
        receivedBytes = f.stores.signAndEncrypt(rest);
        break;
    }
    if (!receivedBytes) {
        std::fprintf(stderr, "the harness could not make the received file\n");
        std::abort();
    }
    std::ofstream(f.received, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(receivedBytes->data()), static_cast<std::streamsize>(receivedBytes->size()));

    core::StoreSlots slots;
    std::string page;
    try {
        core::CheckSignature(
            f.received, f.services, slots, [](std::string_view, platform::ErrorCode) {},
            [&](const std::string& archivePath, const std::shared_ptr<platform::OpenFile>& archive) {
                core::ShowProtocol(f.reader, archivePath, archive, f.received,
                                   [&](const std::string& shown) { page = shown; });
            });
    } catch (const platform::PlatformError&) {
        // The protocol display's errors reach the error report; that is their place.
    }
    requireNothingLeftOpen();
    return 0;
}
