#include "support/FailingStoreApi.h"

#include "platform/system/SystemError.h"

#include <algorithm>

namespace korvelin::test {

platform::StoreHandle FailingStoreApi::openCollection()
{
    if (failCollection) {
        platform::setLastError(platform::error::notEnoughMemory);
        return {};
    }
    return real_.openCollection();
}

platform::StoreHandle FailingStoreApi::openSystemStore(std::string_view name)
{
    opened.emplace_back(name);
    if (failOpening && *failOpening == name) {
        platform::setLastError(platform::error::accessDenied);
        return {};
    }
    platform::StoreHandle store = real_.openSystemStore(name);
    if (store)
        names_.emplace_back(store.get(), std::string(name));
    return store;
}

bool FailingStoreApi::addStoreToCollection(platform::CertificateStore& collection,
                                           platform::CertificateStore& sibling)
{
    // The latest store opened at that address is the one meant.
    const auto named
        = std::find_if(names_.rbegin(), names_.rend(), [&](const auto& entry) { return entry.first == &sibling; });
    if (failAdding && named != names_.rend() && named->second == *failAdding) {
        platform::setLastError(platform::error::invalidParameter);
        return false;
    }
    return real_.addStoreToCollection(collection, sibling);
}

}  // namespace korvelin::test
