// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Opening all of the user's stores as one collection, closing them again, and finding a chosen
// certificate again by its thumbprint, or by its issuer display name and serial number text;
// finding the certificates of the stores that a test accepts, each with the stores that hold it.

#include "core/certificates/CertificateReference.h"
#include "platform/certificates/IntegerBlob.h"
#include "platform/crypto/StoreApi.h"
#include "platform/system/SystemError.h"

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvelin::core {

// One slot per row of the store table; a slot is empty while its store is not open.
using StoreSlots = std::array<platform::StoreHandle, 8>;

// Shows a status-line text with a system error code (0: none).
using StatusSink = std::function<void(std::string_view text, platform::ErrorCode code)>;

inline constexpr std::string_view storeOpenFailedText = "Не удалось открыть хранилище.";
inline constexpr std::string_view storeAddFailedText = "Не удалось добавить хранилище в коллекцию.";

// Closes every open store of the slots and empties them.
void CloseStores(StoreSlots& stores);

// Closes what the slots hold, then opens the eight stores into them and adds them, in table
// order, to a new collection, which it returns. At the first failure it shows its text, closes
// everything it opened and returns nothing, with every slot empty.
platform::StoreHandle OpenAllStores(platform::StoreApi& api, StoreSlots& stores, const StatusSink& showStatus);

// A certificate that a lookup matched, as the user is told about it.
struct MatchedCertificate {
    std::string subject;     // the subject name text
    std::string issuer;      // the issuer name text, in full
    std::string serial;      // as SerialText writes it
    std::string thumbprint;  // SHA-1, uppercase hexadecimal
};

// How the user is told about `certificate`.
MatchedCertificate MatchOf(platform::StoreApi& api, const platform::CertificateContext& certificate);

// What looking a reference up in a store found.
struct CertificateLookup {
    platform::CertificateHandle certificate;  // the one certificate named; empty when none or several
    std::vector<MatchedCertificate> matches;  // every certificate matched, in enumeration order

    bool ambiguous() const { return matches.size() > 1; }
};

// The certificate of `store` that `reference` names: the certificate it carries when it carries
// one (from no store; `store` is not read); the one with its thumbprint when it has one;
// otherwise the one whose issuer name text contains the issuer display name (byte for byte; an
// empty name is contained nowhere) and whose serial number equals the integer that the serial text
// gives. Copies of one certificate count once. When several certificates match, none is taken: a
// wrong guess could sign with another key or encrypt for someone else.
CertificateLookup LookUpCertificate(platform::StoreApi& api, platform::CertificateStore& store,
                                    const CertificateReference& reference);

// A certificate of the stores, once however many of them hold it.
struct HeldCertificate {
    MatchedCertificate match;
    std::vector<int> stores;          // the indexes of the stores that hold it, in table order
    std::optional<int> storeWithKey;  // the first of them where its private key is, when asked for
};

// The certificates of store `only` (of every store, in table order, without it) that `accepts`,
// in the order found; `withKeys` asks where their private keys are. A store that does not open
// lends nothing.
std::vector<HeldCertificate> FindHeldCertificates(platform::StoreApi& api, std::optional<int> only,
                                                  const std::function<bool(const platform::CertificateContext&)>& accepts,
                                                  bool withKeys);

// The certificate of `store` whose issuer name text contains `issuerName` and whose serial number
// equals the integer that `serialText` gives, as LookUpCertificate finds it. Nothing when there is
// none or more than one.
platform::CertificateHandle FindCertificate(platform::StoreApi& api, platform::CertificateStore& store,
                                            std::string_view issuerName, std::string_view serialText);

inline constexpr std::string_view ambiguousCertificateText = "Сертификат определён неоднозначно: ";

// The status text of a reference that matches more than one certificate: the ambiguity, the
// issuer text and the serial number.
std::string AmbiguousCertificateText(const CertificateReference& reference);

// The integer blob of a serial number text: pairs of hexadecimal digits (either case), most
// significant first; a last unpaired character is ignored, a character that is not a hexadecimal
// digit counts as 0.
platform::IntegerBlob SerialToBlob(std::string_view serialText);

}  // namespace korvelin::core
