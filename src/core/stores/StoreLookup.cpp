#include "core/stores/StoreLookup.h"

#include "core/certificates/CertificateList.h"
#include "core/certificates/StoreNames.h"

#include <string>

namespace korvelin::core {

namespace {

std::uint8_t hexValue(char digit)
{
    if (digit >= '0' && digit <= '9')
        return static_cast<std::uint8_t>(digit - '0');
    if (digit >= 'A' && digit <= 'F')
        return static_cast<std::uint8_t>(digit - 'A' + 10);
    if (digit >= 'a' && digit <= 'f')
        return static_cast<std::uint8_t>(digit - 'a' + 10);
    return 0;
}

}  // namespace

void CloseStores(StoreSlots& stores)
{
    for (platform::StoreHandle& slot : stores)
        slot.reset();
}

platform::StoreHandle OpenAllStores(platform::StoreApi& api, StoreSlots& stores, const StatusSink& showStatus)
{
    CloseStores(stores);

    platform::StoreHandle collection = api.openCollection();
    std::string_view failure;
    if (!collection) {
        failure = storeOpenFailedText;
    } else {
        for (std::size_t i = 0; i < StoreNames.size(); ++i) {
            stores[i] = api.openSystemStore(StoreNames[i].name);
            if (!stores[i]) {
                failure = storeOpenFailedText;
                break;
            }
            if (!api.addStoreToCollection(*collection, *stores[i])) {
                failure = storeAddFailedText;
                break;
            }
        }
    }
    if (failure.empty())
        return collection;

    showStatus(failure, platform::error::success);
    CloseStores(stores);
    collection.reset();
    return {};
}

platform::CertificateHandle FindCertificate(platform::StoreApi& api, platform::CertificateStore& store,
                                            std::string_view issuerName, std::string_view serialText)
{
    platform::CertificateHandle certificate;
    while ((certificate = api.enumCertificates(store, std::move(certificate)))) {
        const std::string issuerText
            = NameText(api, *certificate, platform::NameField::issuer, platform::NameForm::x500).value_or(std::string());
        if (issuerName.empty() || issuerText.find(issuerName) == std::string::npos)
            continue;
        if (api.compareIntegerBlob(certificate->serialNumber(), SerialToBlob(serialText)))
            return certificate;
    }
    return {};
}

platform::IntegerBlob SerialToBlob(std::string_view serialText)
{
    const std::size_t count = serialText.size() / 2;
    platform::IntegerBlob blob(count, 0);
    for (std::size_t k = 0; k < count; ++k)
        blob[k] = static_cast<std::uint8_t>(hexValue(serialText[2 * k]) << 4 | hexValue(serialText[2 * k + 1]));
    ReverseBytes(blob, static_cast<int>(count) - 1);
    return blob;
}

}  // namespace korvelin::core
