// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/stores/CertificateRemoval.h"

#include "core/certificates/CertificateList.h"
#include "core/certificates/StoreNames.h"
#include "core/stores/StoreLookup.h"

#include <string>

namespace korvelin::core {

namespace {

// Looks a certificate up by its thumbprint in one system store, then either describes it or
// deletes it. Both public functions take the same path: the store index is checked and turned into
// a name, the store is opened, the thumbprint is stripped of separators and looked up, and the
// facts are read from the context found. Nothing is kept between calls, so a description and a
// later removal each open the store and search on their own.
platform::StoreHandle openStore(platform::StoreApi& api, int store)
{
    if (store < 0 || store >= static_cast<int>(StoreNames.size()))
        return {};
    return api.openSystemStore(StoreNames[static_cast<std::size_t>(store)].name);
}

platform::CertificateHandle findByThumbprint(platform::StoreApi& api, platform::CertificateStore& store, int index,
                                             std::string_view thumbprint)
{
    // Written as viewers show it, with colons or spaces between the bytes.
    std::string digits;
    for (const char c : thumbprint) {
        if (c != ':' && c != ' ')
            digits += c;
    }
    // An empty thumbprint has to stop here: LookUpCertificate takes it as "none given" and would
    // go on to match by issuer and serial number.
    if (digits.empty())
        return {};
    return LookUpCertificate(api, store, {index, "", "", "", digits}).certificate;
}

StoredCertificateFacts factsOf(platform::StoreApi& api, const platform::CertificateContext& certificate, int store)
{
    using platform::NameField;
    using platform::NameForm;
    const CertificateReference reference{
        store, DisplayName(NameText(api, certificate, NameField::subject, NameForm::x500).value_or("")),
        DisplayName(NameText(api, certificate, NameField::issuer, NameForm::x500).value_or("")),
        SerialText(certificate.serialNumber()), ThumbprintOf(certificate)};
    return {reference, api.hasPrivateKey(certificate)};
}

}  // namespace

std::optional<StoredCertificateFacts> DescribeStoredCertificate(platform::StoreApi& api, int store,
                                                                std::string_view thumbprint)
{
    platform::StoreHandle opened = openStore(api, store);
    if (!opened)
        return std::nullopt;
    platform::CertificateHandle certificate = findByThumbprint(api, *opened, store, thumbprint);
    if (!certificate)
        return std::nullopt;
    return factsOf(api, *certificate, store);
}

RemovalResult RemoveCertificate(platform::StoreApi& api, int store, std::string_view thumbprint)
{
    platform::StoreHandle opened = openStore(api, store);
    if (!opened)
        return {RemovalStatus::storeUnavailable, std::nullopt};
    platform::CertificateHandle certificate = findByThumbprint(api, *opened, store, thumbprint);
    if (!certificate)
        return {RemovalStatus::notFound, std::nullopt};
    // The facts are read before the deletion because deleteCertificate takes the handle over, and
    // the context must not be used after that. They stay in the result when the deletion fails;
    // only the status changes.
    RemovalResult result{RemovalStatus::removed, factsOf(api, *certificate, store)};
    if (!api.deleteCertificate(std::move(certificate)))
        result.status = RemovalStatus::removeFailed;
    return result;
}

}  // namespace korvelin::core
