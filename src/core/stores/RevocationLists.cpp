// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/stores/RevocationLists.h"

#include "core/certificates/StoreNames.h"
#include "platform/openssl/OpenSslPointers.h"

#include <openssl/x509.h>

namespace korvelin::core {

// Reads the revocation lists of a store into records that pair the facts with the stored list, and
// filters such records by a selector. FindRevocationLists lists each store it visits in full
// through ListRevocationLists and only then applies the text filters. A store that does not open
// adds nothing and is not reported.
std::vector<StoredRevocationList> ListRevocationLists(platform::StoreApi& api, int storeIndex, std::time_t now)
{
    std::vector<StoredRevocationList> lists;
    if (storeIndex < 0 || storeIndex >= static_cast<int>(StoreNames.size()))
        return lists;
    const platform::StoreHandle store = api.openSystemStore(StoreNames[static_cast<std::size_t>(storeIndex)].name);
    if (!store)
        return lists;
    for (platform::StoredCrl& stored : api.enumCrls(*store)) {
        if (!stored.crl)
            continue;
        const std::vector<std::uint8_t> der = platform::derOf(stored.crl.get(), i2d_X509_CRL);
        RevocationListFacts facts = RevocationListFactsOf(*stored.crl, der, now);
        // The facts are worked out first, since `stored` gives up its list in this line.
        lists.push_back({storeIndex, std::move(facts), std::move(stored)});
    }
    return lists;
}

std::vector<StoredRevocationList> FindRevocationLists(platform::StoreApi& api, const RevocationListSelector& selector,
                                                      std::time_t now)
{
    std::vector<StoredRevocationList> found;
    for (const StoreTableEntry& entry : StoreNames) {
        if (selector.store && *selector.store != entry.index)
            continue;
        for (StoredRevocationList& list : ListRevocationLists(api, entry.index, now)) {
            if (selector.issuerText && list.facts.issuerName.find(*selector.issuerText) == std::string::npos)
                continue;
            // The comparison is case-sensitive, so "ab" does not find "AB12". An empty prefix
            // passes every list, as an empty issuer text does above.
            if (selector.thumbprint && !list.facts.thumbprint.starts_with(*selector.thumbprint))
                continue;
            found.push_back(std::move(list));
        }
    }
    return found;
}

}  // namespace korvelin::core
