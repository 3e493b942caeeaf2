// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/stores/StoreLookup.h"

#include "core/certificates/CertificateList.h"
#include "core/certificates/StoreNames.h"
#include "platform/certificates/CertificateFile.h"

#include <algorithm>
#include <string>

namespace korvelin::core {

namespace {

// Opens the stores as one collection and finds certificates in them by carried encoding, by
// thumbprint, by issuer and serial number, or by a caller's test. LookUpCertificate takes the
// first of its three ways that the reference has data for and does not fall back to the next when
// that one fails. Thumbprints serve as the identity of a certificate throughout, which is how
// copies are counted once. Serial number text becomes an integer blob before it is compared, so
// differences in letter case do not matter.
std::uint8_t hexValue(char digit)
{
    if (digit >= '0' && digit <= '9')
        return static_cast<std::uint8_t>(digit - '0');
    if (digit >= 'A' && digit <= 'F')
        return static_cast<std::uint8_t>(digit - 'A' + 10);
    if (digit >= 'a' && digit <= 'f')
        return static_cast<std::uint8_t>(digit - 'a' + 10);
    // Any other character counts as zero instead of failing, so the pair "1G" gives 0x10.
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
        // Slot i belongs to table row i, so the table must not have more rows than StoreSlots has
        // slots.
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

    // Every failure above comes through here, so the slots opened before it are emptied too. The
    // code passed is `success`, which means the text is shown without a system error.
    showStatus(failure, platform::error::success);
    CloseStores(stores);
    collection.reset();
    return {};
}

MatchedCertificate MatchOf(platform::StoreApi& api, const platform::CertificateContext& certificate)
{
    using platform::NameField;
    using platform::NameForm;
    return {NameText(api, certificate, NameField::subject, NameForm::x500).value_or(""),
            NameText(api, certificate, NameField::issuer, NameForm::x500).value_or(""),
            SerialText(certificate.serialNumber()), ThumbprintOf(certificate)};
}

CertificateLookup LookUpCertificate(platform::StoreApi& api, platform::CertificateStore& store,
                                    const CertificateReference& reference)
{
    using platform::NameField;
    using platform::NameForm;
    CertificateLookup found;
    const auto byThumbprint = [&](const std::string& wanted) {
        platform::CertificateHandle certificate;
        // Each step hands the previous handle back to the enumeration and receives the next one;
        // an empty handle ends the loop.
        while ((certificate = api.enumCertificates(store, std::move(certificate)))) {
            if (ThumbprintOf(*certificate) == wanted)
                return certificate;
        }
        return platform::CertificateHandle();
    };

    if (!reference.certificate.empty()) {
        // A carried certificate that does not decode leaves the result empty. The thumbprint and
        // the issuer of the reference are not tried in its place.
        if (const auto carried = platform::decodeCertificate(reference.certificate))
            found.certificate = api.duplicateCertificate(*carried);
        if (found.certificate)
            found.matches.push_back(MatchOf(api, *found.certificate));
        return found;
    }

    if (!reference.thumbprint.empty()) {
        std::string wanted = reference.thumbprint;
        // ThumbprintOf writes uppercase digits and the comparison is exact, so a wanted "3fa9"
        // must become "3FA9" first.
        for (char& c : wanted)
            c = static_cast<char>(c >= 'a' && c <= 'f' ? c - 'a' + 'A' : c);
        found.certificate = byThumbprint(wanted);
        if (found.certificate)
            found.matches.push_back(MatchOf(api, *found.certificate));
        return found;
    }

    const platform::IntegerBlob serial = SerialToBlob(reference.serial);
    platform::CertificateHandle certificate;
    while ((certificate = api.enumCertificates(store, std::move(certificate)))) {
        const std::string issuerText
            = NameText(api, *certificate, NameField::issuer, NameForm::x500).value_or(std::string());
        // The test for an empty name is needed because find("") succeeds at position 0, which
        // would let every issuer through and leave the serial number alone to decide.
        if (reference.issuerName.empty() || issuerText.find(reference.issuerName) == std::string::npos)
            continue;
        if (!api.compareIntegerBlob(certificate->serialNumber(), serial))
            continue;
        std::string thumbprint = ThumbprintOf(*certificate);
        // Two copies of one certificate have the same thumbprint and give one match; counted
        // twice, they would make the reference look ambiguous.
        const bool seen = std::any_of(found.matches.begin(), found.matches.end(),
                                      [&](const MatchedCertificate& match) { return match.thumbprint == thumbprint; });
        if (!seen)
            found.matches.push_back(MatchOf(api, *certificate));
    }
    // An enumeration ends with "not found"; one that failed may have missed a match.
    if (platform::lastError() != platform::error::notFound) {
        // With the matches cleared, a failed enumeration looks like "nothing found", not like a
        // unique or ambiguous match. The check reads the error left by the last enumCertificates
        // call, so nothing that may set that error belongs between the loop and the check.
        found.matches.clear();
        return found;
    }
    // The loop has given up its handles by now, so the single match is fetched by a second pass
    // over the store.
    if (found.matches.size() == 1)
        found.certificate = byThumbprint(found.matches.front().thumbprint);
    return found;
}

std::vector<HeldCertificate> FindHeldCertificates(platform::StoreApi& api, std::optional<int> only,
                                                  const std::function<bool(const platform::CertificateContext&)>& accepts,
                                                  bool withKeys)
{
    std::vector<HeldCertificate> found;
    for (const StoreTableEntry& entry : StoreNames) {
        if (only && *only != entry.index)
            continue;
        const platform::StoreHandle store = api.openSystemStore(entry.name);
        if (!store)
            continue;
        platform::CertificateHandle certificate;
        while ((certificate = api.enumCertificates(*store, std::move(certificate)))) {
            if (!accepts(*certificate))
                continue;
            const std::string thumbprint = ThumbprintOf(*certificate);
            auto held = std::find_if(found.begin(), found.end(),
                                     [&](const HeldCertificate& known) { return known.match.thumbprint == thumbprint; });
            if (held == found.end()) {
                found.push_back({MatchOf(api, *certificate), {}, std::nullopt});
                // push_back may move the vector's storage and invalidate `held`, so it is set anew
                // to the element just added.
                held = std::prev(found.end());
            }
            // Stores are visited one after another, so comparing with the last index is enough:
            // copies found in stores 0, 0 and 3 give {0, 3}.
            if (held->stores.empty() || held->stores.back() != entry.index)
                held->stores.push_back(entry.index);
            // Once a store with the key is known, hasPrivateKey is not asked again for this
            // certificate, so the first store in table order stays.
            if (withKeys && !held->storeWithKey && api.hasPrivateKey(*certificate))
                held->storeWithKey = entry.index;
        }
    }
    return found;
}

platform::CertificateHandle FindCertificate(platform::StoreApi& api, platform::CertificateStore& store,
                                            std::string_view issuerName, std::string_view serialText)
{
    // The store index 0 is only a filler: the lookup searches the `store` passed to it and does
    // not read the index. With the certificate and thumbprint empty, it matches by issuer and
    // serial number.
    return LookUpCertificate(api, store, {0, "", std::string(issuerName), std::string(serialText), ""}).certificate;
}

std::string AmbiguousCertificateText(const CertificateReference& reference)
{
    std::string text(ambiguousCertificateText);
    text += "издателю \"";
    text += reference.issuerName;
    text += "\" с серийным номером ";
    text += reference.serial;
    text += " отвечает больше одного сертификата.";
    return text;
}

platform::IntegerBlob SerialToBlob(std::string_view serialText)
{
    // Halving drops an unpaired last character: "01A2F" has 5 characters, so count is 2 and the
    // bytes gathered are 01 and A2.
    const std::size_t count = serialText.size() / 2;
    platform::IntegerBlob blob(count, 0);
    for (std::size_t k = 0; k < count; ++k)
        blob[k] = static_cast<std::uint8_t>(hexValue(serialText[2 * k]) << 4 | hexValue(serialText[2 * k + 1]));
    // The bytes were gathered in text order, most significant first, and are turned round for the
    // blob. The second argument is the index of the last byte, which is -1 for an empty text.
    ReverseBytes(blob, static_cast<int>(count) - 1);
    return blob;
}

}  // namespace korvelin::core
