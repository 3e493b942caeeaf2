// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/FailingStoreApi.h"

#include "platform/system/SystemError.h"

#include <algorithm>

namespace korvelin::test {

platform::StoreHandle FailingStoreApi::openCollection()
{
    const FaultPlan::Scope call(plan, "stores.openCollection");
    if (failCollection || call.fails()) {
        platform::setLastError(platform::error::notEnoughMemory);
        return {};
    }
    return real_.openCollection();
}

platform::StoreHandle FailingStoreApi::openSystemStore(std::string_view name)
{
    opened.emplace_back(name);
    const FaultPlan::Scope call(plan, "stores.openSystemStore");
    if ((failOpening && *failOpening == name) || call.fails()) {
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
    const FaultPlan::Scope call(plan, "stores.addStoreToCollection");
    // The latest store opened at that address is the one meant.
    const auto named
        = std::find_if(names_.rbegin(), names_.rend(), [&](const auto& entry) { return entry.first == &sibling; });
    if ((failAdding && named != names_.rend() && named->second == *failAdding) || call.fails()) {
        platform::setLastError(platform::error::invalidParameter);
        return false;
    }
    return real_.addStoreToCollection(collection, sibling);
}

platform::CertificateHandle FailingStoreApi::enumCertificates(platform::CertificateStore& store,
                                                              platform::CertificateHandle previous)
{
    const FaultPlan::Scope call(plan, "stores.enumCertificates");
    if (call.fails()) {
        previous.reset();
        platform::setLastError(platform::error::notEnoughMemory);
        return {};
    }
    return real_.enumCertificates(store, std::move(previous));
}

platform::NameString FailingStoreApi::nameToString(const platform::CertificateContext& certificate,
                                                   platform::NameField field, platform::NameForm form,
                                                   std::size_t bufferCharacters)
{
    const FaultPlan::Scope call(plan, "stores.nameToString");
    if (call.fails())
        return {};
    return real_.nameToString(certificate, field, form, bufferCharacters);
}

bool FailingStoreApi::compareIntegerBlob(const platform::IntegerBlob& first, const platform::IntegerBlob& second)
{
    const FaultPlan::Scope call(plan, "stores.compareIntegerBlob");
    if (call.fails())
        return false;
    return real_.compareIntegerBlob(first, second);
}

platform::CertificateAddition FailingStoreApi::addCertificateContext(
    platform::CertificateStore& store, const platform::CertificateContext& certificate,
    std::optional<std::span<const std::uint8_t>> privateKey)
{
    const FaultPlan::Scope call(plan, "stores.addCertificateContext");
    if (call.fails()) {
        platform::setLastError(platform::error::accessDenied);
        return platform::CertificateAddition::writeFailed;
    }
    return real_.addCertificateContext(store, certificate, privateKey);
}

bool FailingStoreApi::deleteCertificate(platform::CertificateHandle certificate)
{
    const FaultPlan::Scope call(plan, "stores.deleteCertificate");
    if (call.fails()) {
        platform::setLastError(platform::error::accessDenied);
        return false;
    }
    return real_.deleteCertificate(std::move(certificate));
}

platform::CrlAddition FailingStoreApi::addEncodedCrl(platform::CertificateStore& store,
                                                     std::span<const std::uint8_t> encoded)
{
    const FaultPlan::Scope call(plan, "stores.addEncodedCrl");
    if (call.fails()) {
        platform::setLastError(platform::error::accessDenied);
        return platform::CrlAddition::writeFailed;
    }
    return real_.addEncodedCrl(store, encoded);
}

std::vector<platform::StoredCrl> FailingStoreApi::enumCrls(platform::CertificateStore& store)
{
    const FaultPlan::Scope call(plan, "stores.enumCrls");
    if (call.fails()) {
        platform::setLastError(platform::error::accessDenied);
        return {};
    }
    return real_.enumCrls(store);
}

bool FailingStoreApi::deleteCrl(const platform::StoredCrl& crl)
{
    const FaultPlan::Scope call(plan, "stores.deleteCrl");
    if (call.fails()) {
        platform::setLastError(platform::error::accessDenied);
        return false;
    }
    return real_.deleteCrl(crl);
}

bool FailingStoreApi::hasPrivateKey(const platform::CertificateContext& certificate)
{
    const FaultPlan::Scope call(plan, "stores.hasPrivateKey");
    if (call.fails())
        return false;
    return real_.hasPrivateKey(certificate);
}

platform::EvpPkeyPtr FailingStoreApi::acquirePrivateKey(const platform::CertificateContext& certificate)
{
    const FaultPlan::Scope call(plan, "stores.acquirePrivateKey");
    if (call.fails()) {
        platform::setLastError(platform::error::badKeyset);
        return {};
    }
    return real_.acquirePrivateKey(certificate);
}

}  // namespace korvelin::test
