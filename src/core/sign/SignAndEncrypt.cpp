#include "core/sign/SignAndEncrypt.h"

#include "core/certificates/StoreNames.h"
#include "core/providers/ProviderDiscovery.h"
#include "core/status/FileStatusTexts.h"
#include "platform/system/SystemError.h"

#include <new>
#include <vector>

namespace korvelin::core {

namespace {

using platform::ErrorCode;

constexpr std::string_view storeOpenText = "Не удалось открыть хранилище.";

std::string storeName(int index)
{
    return std::string(StoreNames.at(static_cast<std::size_t>(index)).name);
}

// Everything the operation acquires, released in one fixed order: the open file, the recipient
// certificate, the signer certificate, the collection, the signer's store, the recipient's store,
// the provider context, the buffers.
struct Acquired {
    std::vector<std::uint8_t> input;
    std::vector<std::uint8_t> message;
    platform::ProviderContextHandle provider;
    platform::StoreHandle recipientStore;
    platform::StoreHandle signerStore;
    platform::StoreHandle collection;
    platform::CertificateHandle signer;
    platform::CertificateHandle recipient;
    platform::FileHandle file;

    ~Acquired() { release(); }

    void release()
    {
        file.reset();
        recipient.reset();
        signer.reset();
        collection.reset();
        signerStore.reset();
        recipientStore.reset();
        provider.reset();
        std::vector<std::uint8_t>().swap(input);
        std::vector<std::uint8_t>().swap(message);
    }
};

class SignOperation {
public:
    SignOperation(const SignRequest& request, const platform::PlatformServices& services, const StatusSink& showStatus)
        : request_(request), services_(services), showStatus_(showStatus)
    {
    }

    void run()
    {
        if (readInput() && openStores() && acquireProvider() && findCertificates() && makeMessage() && writeOutput())
            showStatus_(signedText, platform::error::success);
        held_.release();
    }

private:
    bool stop(std::string_view text, ErrorCode code = platform::error::success)
    {
        showStatus_(text, code);
        return false;
    }

    bool readInput()
    {
        platform::FileSystem& files = *services_.files;
        const std::string openFailed = QuotedNameText(openFailedText, request_.inputName);
        const auto size = files.fileSize(request_.inputName);
        if (!size)
            return stop(openFailed);
        if (*size > platform::largestWholeFile)
            return stop(TooLargeText(request_.inputName), platform::error::fileTooLarge);
        try {
            held_.input.assign(static_cast<std::size_t>(*size), 0);
        } catch (const std::bad_alloc&) {
            return stop(openFailed, platform::error::notEnoughMemory);
        }
        held_.file = files.openForReading(request_.inputName);
        if (!held_.file)
            return stop(openFailed);
        if (!files.read(*held_.file, held_.input))
            return stop(QuotedNameText(readFailedText, request_.inputName));
        held_.file.reset();
        return true;
    }

    bool openStores()
    {
        platform::StoreApi& stores = *services_.stores;
        held_.collection = stores.openCollection();
        if (!held_.collection)
            return stop(storeOpenText);
        held_.signerStore = stores.openSystemStore(storeName(request_.signer.store));
        if (!held_.signerStore)
            return stop(storeOpenText);
        if (request_.recipient.store != request_.signer.store) {
            held_.recipientStore = stores.openSystemStore(storeName(request_.recipient.store));
            if (!held_.recipientStore)
                return stop(storeOpenText);
        }
        if (!stores.addStoreToCollection(*held_.collection, *held_.signerStore)
            || (held_.recipientStore && !stores.addStoreToCollection(*held_.collection, *held_.recipientStore)))
            return stop(storeAddFailedText);
        return true;
    }

    bool acquireProvider()
    {
        const platform::ProviderType type = request_.providerType();
        held_.provider = AcquireProvider(*services_.providers, request_.providerName, type);
        if (!held_.provider)
            return stop(providerFailedText);
        return true;
    }

    bool findCertificates()
    {
        platform::StoreApi& stores = *services_.stores;
        held_.signer = FindCertificate(stores, *held_.collection, request_.signer.issuerName, request_.signer.serial);
        held_.recipient
            = FindCertificate(stores, *held_.collection, request_.recipient.issuerName, request_.recipient.serial);
        if (!held_.signer || !held_.recipient)
            return stop(certificateNotFoundText);
        return true;
    }

    bool makeMessage()
    {
        const platform::SignParameters sign{held_.signer.get(), platform::gostR3411_94Oid, {held_.signer.get()}};
        const platform::EncryptParameters encrypt{held_.provider.get(), platform::gost28147Oid};
        const platform::CertificateContext* recipients[] = {held_.recipient.get()};
        auto message = services_.messages->signAndEncrypt(sign, encrypt, recipients, held_.input);
        if (!message)
            return stop(encryptFailedText, platform::lastError());
        held_.message = std::move(*message);
        return true;
    }

    bool writeOutput()
    {
        platform::FileSystem& files = *services_.files;
        held_.file = files.createForReplacing(request_.outputName);
        if (!held_.file)
            return stop(QuotedNameText("Ошибка создания \"", request_.outputName));
        if (!files.write(*held_.file, held_.message) || !files.commit(*held_.file))
            return stop(QuotedNameText("Ошибка записи в \"", request_.outputName));
        return true;
    }

    const SignRequest& request_;
    const platform::PlatformServices& services_;
    const StatusSink& showStatus_;
    Acquired held_;
};

}  // namespace

void SignAndEncrypt(const SignRequest& request, const platform::PlatformServices& services,
                    const StatusSink& showStatus)
{
    SignOperation(request, services, showStatus).run();
}

}  // namespace korvelin::core
