// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/stores/StoreLookup.h"

#include "core/certificates/CertificateList.h"
#include "platform/stores/OpenSslStoreApi.h"
#include "support/CertificateFactory.h"
#include "support/FailingStoreApi.h"
#include "support/FaultPlan.h"
#include "support/OpenSslPeer.h"
#include "support/TestStoreHome.h"

#include <gtest/gtest.h>

#include <openssl/sha.h>

#include <algorithm>
#include <cctype>

#include <string>
#include <vector>

namespace korvelin::core {
namespace {

using platform::IntegerBlob;
using platform::OpenSslStoreApi;
using test::CertificateDraft;
using test::DistinguishedName;

TEST(SerialToBlob, ReadsPairsOfHexDigitsMostSignificantFirst)
{
    const struct {
        std::string_view text;
        IntegerBlob blob;
    } cases[] = {
        {"0A0201", {0x01, 0x02, 0x0A}},
        {"0a0201", {0x01, 0x02, 0x0A}},
        {"00FF", {0xFF, 0x00}},
        {"ABC", {0xAB}},  // a last unpaired character is ignored
        {"7", {}},
        {"", {}},
        {"zz01", {0x01, 0x00}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SerialToBlob(c.text), c.blob) << c.text;
    const IntegerBlob serial{0x01, 0x02, 0x0A, 0x80, 0x00};
    EXPECT_EQ(SerialToBlob(SerialText(serial)), serial);
}

class StoreLookup : public testing::Test {
protected:
    void TearDown() override
    {
        EXPECT_EQ(OpenSslStoreApi::liveStores(), 0U);
        EXPECT_EQ(OpenSslStoreApi::liveCertificates(), 0U);
    }

    static const test::CertificateFactory& factory()
    {
        static const test::CertificateFactory instance;
        return instance;
    }

    void put(std::string_view store, std::string_view file, const std::string& subject,
             std::vector<std::uint8_t> serial, const std::string& issuer)
    {
        CertificateDraft draft;
        draft.subject = {{"CN", subject}};
        draft.serial = std::move(serial);
        draft.issuer = DistinguishedName{{"CN", issuer}, {"O", "Удостоверяющий центр"}};
        home.put(store, file, factory().issue(draft));
    }

    std::string find(platform::CertificateStore& store, std::string_view issuer, std::string_view serial)
    {
        platform::CertificateHandle found = FindCertificate(api, store, issuer, serial);
        return found ? GetNameValue(NameText(api, *found, platform::NameField::subject, platform::NameForm::x500)
                                        .value_or(""),
                                    "CN")
                     : "(none)";
    }

    std::vector<std::string> subjects(platform::CertificateStore& store)
    {
        std::vector<std::string> names;
        platform::CertificateHandle certificate;
        while ((certificate = api.enumCertificates(store, std::move(certificate))))
            names.push_back(DisplayName(
                NameText(api, *certificate, platform::NameField::subject, platform::NameForm::x500).value_or("")));
        return names;
    }

    test::TestStoreHome home;
    OpenSslStoreApi api;
};

TEST_F(StoreLookup, FindsByIssuerSubstringAndSerialValue)
{
    put("My", "1", "alpha-10", {0x0A}, "Alpha CA");
    put("My", "2", "beta-10", {0x0A}, "Beta CA");
    put("My", "3", "alpha-128", {0x00, 0x80}, "Alpha CA");
    put("My", "4", "alpha-minus-128", {0x80}, "Alpha CA");
    platform::StoreHandle my = api.openSystemStore("My");

    const struct {
        std::string_view issuer;
        std::string_view serial;
        std::string_view found;
    } cases[] = {
        {"Beta CA", "0A", "beta-10"},        // the issuer decides between equal serials
        {"CA", "0A", "(none)"},              // both match: neither is taken
        {"Удостоверяющий", "0A", "(none)"},
        {"Alpha CA", "00000A", "alpha-10"},  // leading zero pairs do not count
        {"Alpha CA", "0a", "alpha-10"},
        {"Alpha CA", "0080", "alpha-128"},
        {"Alpha CA", "80", "alpha-minus-128"},
        {"Alpha CA", "FF80", "alpha-minus-128"},
        {"Alpha CA", "0A1", "alpha-10"},     // the unpaired last digit is ignored
        {"", "0A", "(none)"},                // an empty display name occurs nowhere
        {"alpha ca", "0A", "(none)"},        // case-sensitive
        {"Gamma CA", "0A", "(none)"},
        {"Beta CA", "0B", "(none)"},
        {"Beta CA", "", "(none)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(find(*my, c.issuer, c.serial), c.found) << c.issuer << " / " << c.serial;
}

// Two certificates of serial 1001 from "RT CA" and from "RT CA 2": the short issuer name is in
// both issuer texts, so it names neither; the thumbprint the dialog keeps names exactly one.
TEST_F(StoreLookup, AReferenceNamesOneCertificateOrNone)
{
    put("AddressBook", "1", "first", {0x10, 0x01}, "RT CA");
    put("AddressBook", "2", "second", {0x10, 0x01}, "RT CA 2");
    platform::StoreHandle book = api.openSystemStore("AddressBook");
    std::vector<std::string> thumbprints;
    for (const std::string name : {"1", "2"}) {
        const std::string der = test::readFile(home.storeDirectory("AddressBook") / (name + ".cer"));
        unsigned char digest[SHA_DIGEST_LENGTH];
        SHA1(reinterpret_cast<const unsigned char*>(der.data()), der.size(), digest);
        std::string hex;
        for (const unsigned char byte : digest)
            hex += "0123456789ABCDEF"[byte >> 4], hex += "0123456789ABCDEF"[byte & 0x0F];
        thumbprints.push_back(hex);
    }
    std::string lower = thumbprints[1];
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });

    const struct {
        const char* label;
        CertificateReference reference;
        std::string found;                   // the subject's CN, or "(none)"
        std::vector<std::string> matched;    // the thumbprints of what it matched
    } cases[] = {
        {"short issuer name in both", {7, "", "RT CA", "1001", ""}, "(none)", thumbprints},
        {"the longer name in one", {7, "", "RT CA 2", "1001", ""}, "second", {thumbprints[1]}},
        {"the first by its thumbprint", {7, "", "RT CA", "1001", thumbprints[0]}, "first", {thumbprints[0]}},
        {"the second by its thumbprint", {7, "", "RT CA", "1001", thumbprints[1]}, "second", {thumbprints[1]}},
        {"a thumbprint in lower case", {7, "", "", "", lower}, "second", {thumbprints[1]}},
        {"a thumbprint of no stored certificate", {7, "", "RT CA 2", "1001", std::string(40, '0')}, "(none)", {}},
        {"no match", {7, "", "RT CA 3", "1001", ""}, "(none)", {}},
    };
    for (const auto& c : cases) {
        CertificateLookup found = LookUpCertificate(api, *book, c.reference);
        EXPECT_EQ(found.certificate ? GetNameValue(NameText(api, *found.certificate, platform::NameField::subject,
                                                            platform::NameForm::x500)
                                                       .value_or(""),
                                                   "CN")
                                    : "(none)",
                  c.found)
            << c.label;
        std::vector<std::string> matched;
        for (const MatchedCertificate& match : found.matches) {
            matched.push_back(match.thumbprint);
            EXPECT_EQ(match.serial, "1001") << c.label;
            EXPECT_NE(match.issuer.find("CN=RT CA"), std::string::npos) << c.label;
        }
        EXPECT_EQ(matched, c.matched) << c.label;
        EXPECT_EQ(found.ambiguous(), c.matched.size() > 1) << c.label;
    }
    EXPECT_EQ(AmbiguousCertificateText({7, "", "RT CA", "1001", ""}),
              "Сертификат определён неоднозначно: издателю \"RT CA\" с серийным номером 1001 отвечает больше "
              "одного сертификата.");
}

// Copies of one certificate (here in two stores of a collection) are one certificate, not two.
TEST_F(StoreLookup, CopiesOfOneCertificateCountOnce)
{
    CertificateDraft draft;
    draft.subject = {{"CN", "copied"}};
    draft.serial = {0x07};
    const test::IssuedCertificate certificate = factory().issue(draft);
    home.put("My", "copy", certificate);
    home.put("AddressBook", "copy", certificate);
    StoreSlots slots;
    platform::StoreHandle collection = OpenAllStores(api, slots, [](std::string_view, platform::ErrorCode) {});
    ASSERT_TRUE(collection);
    EXPECT_EQ(find(*collection, "Тестовый УЦ", "07"), "copied");
    collection.reset();
    CloseStores(slots);
}

// A failed enumeration may have missed a match: nothing is found.
TEST_F(StoreLookup, AFailedEnumerationFindsNothing)
{
    put("My", "1", "only", {0x0A}, "Alpha CA");
    put("My", "2", "later", {0x0B}, "Alpha CA");
    test::FaultPlan plan;
    test::FailingStoreApi failing(api);
    failing.plan = &plan;
    platform::StoreHandle my = api.openSystemStore("My");
    plan.failAt({"stores.enumCertificates", 2});
    EXPECT_FALSE(LookUpCertificate(failing, *my, {0, "", "Alpha", "0A", ""}).certificate);
    plan.reset();
    EXPECT_TRUE(LookUpCertificate(failing, *my, {0, "", "Alpha", "0A", ""}).certificate);
}

TEST_F(StoreLookup, OpenAllStoresCollectsTheEightStoresInTableOrder)
{
    put("AddressBook", "1", "correspondent", {0x07}, "Alpha CA");
    put("My", "1", "mine", {0x07}, "Alpha CA");
    put("CA", "1", "intermediate", {0x01}, "Root CA");
    StoreSlots slots;
    std::vector<std::string> statuses;
    const StatusSink sink = [&](std::string_view text, platform::ErrorCode) { statuses.emplace_back(text); };

    platform::StoreHandle collection = OpenAllStores(api, slots, sink);
    ASSERT_TRUE(collection);
    for (const auto& slot : slots)
        EXPECT_TRUE(slot);
    EXPECT_EQ(OpenSslStoreApi::liveStores(), 9U);
    EXPECT_EQ(subjects(*collection), (std::vector<std::string>{"mine", "intermediate", "correspondent"}));
    EXPECT_EQ(find(*collection, "Root", "01"), "intermediate");
    EXPECT_EQ(find(*collection, "Alpha", "07"), "(none)");  // mine and the correspondent's: ambiguous

    // A second call closes what the first one left open.
    platform::StoreHandle second = OpenAllStores(api, slots, sink);
    ASSERT_TRUE(second);
    EXPECT_EQ(OpenSslStoreApi::liveStores(), 10U);  // the first collection is its caller's to close
    collection.reset();
    second.reset();
    CloseStores(slots);
    for (const auto& slot : slots)
        EXPECT_FALSE(slot);
    EXPECT_TRUE(statuses.empty());
}

TEST_F(StoreLookup, AFailureLeavesEverySlotEmptyAndNothingOpen)
{
    const struct {
        const char* what;
        std::optional<std::string> failOpening;
        std::optional<std::string> failAdding;
        bool failCollection;
        std::string_view status;
        std::size_t opened;
    } cases[] = {
        {"a store in the middle", "CA", std::nullopt, false, "Не удалось открыть хранилище.", 4},
        {"the last store", "AddressBook", std::nullopt, false, "Не удалось открыть хранилище.", 8},
        {"adding a store", std::nullopt, "TrustedPublisher", false, "Не удалось добавить хранилище в коллекцию.", 6},
        {"the collection", std::nullopt, std::nullopt, true, "Не удалось открыть хранилище.", 0},
    };
    for (const auto& c : cases) {
        test::FailingStoreApi failing(api);
        StoreSlots slots;
        // Stores of an earlier call are open when the failing call starts.
        platform::StoreHandle earlier = OpenAllStores(failing, slots, [](std::string_view, platform::ErrorCode) {});
        ASSERT_TRUE(earlier);
        earlier.reset();
        failing.opened.clear();
        failing.failOpening = c.failOpening;
        failing.failAdding = c.failAdding;
        failing.failCollection = c.failCollection;

        std::vector<std::pair<std::string, platform::ErrorCode>> statuses;
        platform::StoreHandle collection = OpenAllStores(failing, slots, [&](std::string_view text, platform::ErrorCode code) {
            statuses.emplace_back(std::string(text), code);
        });
        EXPECT_FALSE(collection) << c.what;
        ASSERT_EQ(statuses.size(), 1U) << c.what;
        EXPECT_EQ(statuses[0].first, c.status) << c.what;
        EXPECT_EQ(statuses[0].second, platform::error::success) << c.what;
        EXPECT_EQ(failing.opened.size(), c.opened) << c.what;
        for (const auto& slot : slots)
            EXPECT_FALSE(slot) << c.what;
        EXPECT_EQ(OpenSslStoreApi::liveStores(), 0U) << c.what;
    }
}

}  // namespace
}  // namespace korvelin::core
