#pragma once

// Opening all of the user's stores as one collection, closing them again, and finding a chosen
// certificate again by its issuer display name and serial number text.

#include "platform/crypto/IntegerBlob.h"
#include "platform/crypto/StoreApi.h"
#include "platform/system/SystemError.h"

#include <array>
#include <functional>
#include <string_view>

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

// The first certificate of `store`, in enumeration order, whose issuer name text contains
// `issuerName` (byte for byte; an empty name is contained nowhere) and whose serial number equals
// the integer that `serialText` gives. Nothing when there is none.
platform::CertificateHandle FindCertificate(platform::StoreApi& api, platform::CertificateStore& store,
                                            std::string_view issuerName, std::string_view serialText);

// The integer blob of a serial number text: pairs of hexadecimal digits (either case), most
// significant first; a last unpaired character is ignored, a character that is not a hexadecimal
// digit counts as 0.
platform::IntegerBlob SerialToBlob(std::string_view serialText);

}  // namespace korvelin::core
