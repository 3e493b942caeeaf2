// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The certificate revocation lists of the user's stores: listing them and finding the ones a
// selector names, to show or remove them.

#include "core/certificates/RevocationListFacts.h"
#include "platform/crypto/StoreApi.h"

#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace korvelin::core {

struct StoredRevocationList {
    int store = 0;  // index of the store table
    RevocationListFacts facts;
    platform::StoredCrl stored;
};

// The lists of store `storeIndex` in the order the store enumerates them, with their currency at
// `now`; nothing when the store cannot be opened or read.
std::vector<StoredRevocationList> ListRevocationLists(platform::StoreApi& api, int storeIndex, std::time_t now);

// Names lists: those of `store` (of every store when not given) whose issuer's X.500 text contains
// `issuerText` and whose thumbprint starts with `thumbprint` (upper-case hexadecimal; the whole
// thumbprint or its first digits), each when given.
struct RevocationListSelector {
    std::optional<int> store;
    std::optional<std::string> issuerText;
    std::optional<std::string> thumbprint;
};

// The lists the selector names, store by store in table order.
std::vector<StoredRevocationList> FindRevocationLists(platform::StoreApi& api, const RevocationListSelector& selector,
                                                      std::time_t now);

}  // namespace korvelin::core
