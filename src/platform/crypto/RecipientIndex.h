// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The certificates of a decryption's stores, indexed once by issuer and serial number and by subject
// key identifier, so that each recipient entry of a message is looked up in constant time; and the
// private keys reached through them, each acquired at most once, so that a protected key's password
// is asked at most once however many entries name its certificate.

#include "platform/cms/RecipientLookup.h"
#include "platform/crypto/StoreApi.h"
#include "platform/system/SystemError.h"

#include <cstddef>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace korvelin::platform {

class RecipientIndex {
public:
    // The stores are enumerated at the first lookup; they must outlive the index.
    RecipientIndex(StoreApi& api, std::span<CertificateStore* const> stores);

    // The certificate the entry names whose private key the user holds, with that key: the first
    // such certificate in store order whose key was not tried before. Asked again for the same
    // entry, as when that key did not open it, it gives the next. A key that cannot be had for
    // want of a password, or for a wrong one, stops the decryption; any other failure passes on to
    // the next certificate. An enumeration that fails stops it too.
    cms::RecipientMatch find(const cms::RecipientIdentifier& recipient);

private:
    enum class KeyState { untried, tried };

    struct Entry {
        CertificateHandle certificate;
        KeyState key = KeyState::untried;
    };

    void build();
    bool names(const Entry& entry, const cms::RecipientIdentifier& recipient) const;

    StoreApi& api_;
    std::vector<CertificateStore*> stores_;
    bool built_ = false;
    ErrorCode buildError_ = error::success;
    std::vector<Entry> entries_;
    std::unordered_map<std::string, std::vector<std::size_t>> byIssuerAndSerial_;
    std::unordered_map<std::string, std::vector<std::size_t>> byKeyId_;
};

}  // namespace korvelin::platform
