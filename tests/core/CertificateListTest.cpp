// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/certificates/CertificateList.h"

#include "core/certificates/StoreNames.h"
#include "platform/stores/OpenSslStoreApi.h"
#include "support/CertificateFactory.h"
#include "support/FailingStoreApi.h"
#include "support/TestStoreHome.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace korvelin::core {
namespace {

using test::CertificateDraft;
using test::DistinguishedName;
using test::KeyKind;

// The lookup is a plain search for the key followed by "=". Asking for "O" in "OU=TECHNO=1,
// O=Firm" therefore hits the tail of "TECHNO=" first and yields "1", not "Firm". An unquoted value
// runs up to the comma, and a quoted one up to the next quote, so a comma inside quotes belongs to
// the value.
TEST(GetNameValue, FindsTheFirstKeyEqualsAnywhereAndReadsUpToTheSeparator)
{
    const struct {
        std::string_view name;
        std::string_view key;
        std::string_view value;
    } cases[] = {
        {"CN=Иванов, OU=Отдел, O=Фирма", "OU", "Отдел"},
        {"CN=last", "CN", "last"},
        {"OU=TECHNO=1, O=Firm", "O", "1"},                    // no attribute boundaries
        {"O=Firm, CN=", "CN", ""},                            // nothing after "="
        {"O=Firm", "CN", ""},
        {"cn=lower", "CN", ""},                               // case matters
        {"CN=\"a, b\", O=x", "CN", "a, b"},                   // quotes dropped
        {"CN=\"say \"\"hi\"\"\", O=x", "CN", "say "},         // a doubled quote ends the value
        {"CN=\"open", "CN", "open"},
        {"OU=one + OU=two, CN=n", "OU", "one + OU=two"},      // multi-valued stays whole
        {"2.5.4.3=n, 1.2.643.3.141.1.1=123, 1.2.643.3.141.1.2=9", "1.2.643.3.141.1.1", "123"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetNameValue(c.name, c.key), c.value) << c.name << " / " << c.key;
}

TEST(SmallTextFunctions, TwoDigitsReverseBytesSerialText)
{
    // A single zero goes in front of text shorter than two characters. This is not padding to
    // width two, so the empty string becomes "0" and not "00". Longer text passes through uncut.
    EXPECT_EQ(TwoDigits(""), "0");
    EXPECT_EQ(TwoDigits("7"), "07");
    EXPECT_EQ(TwoDigits("12"), "12");
    EXPECT_EQ(TwoDigits("123"), "123");

    // `high` is the index of the last byte to take part, inclusive. With {1, 2, 3, 4} and 1 only
    // the first two bytes swap, giving {2, 1, 3, 4}. The values 0 and -1 leave the bytes alone,
    // and -1 is what "size minus one" gives for an empty vector.
    const struct {
        std::vector<std::uint8_t> bytes;
        int high;
        std::vector<std::uint8_t> reversed;
    } reversals[] = {
        {{1, 2, 3, 4}, 3, {4, 3, 2, 1}}, {{1, 2, 3}, 2, {3, 2, 1}}, {{1, 2, 3, 4}, 1, {2, 1, 3, 4}},
        {{1, 2}, 0, {1, 2}},             {{1, 2}, -1, {1, 2}},      {{}, -1, {}},
    };
    // Each row is taken by value because ReverseBytes works in place and the table is const.
    for (auto r : reversals) {
        ReverseBytes(r.bytes, r.high);
        EXPECT_EQ(r.bytes, r.reversed);
    }

    // The bytes come least significant first and are printed from the last to the first, so {0x01,
    // 0x02, 0x0A} reads "0A0201". A high zero byte is kept: {0xFF, 0x00} gives "00FF".
    EXPECT_EQ(SerialText({0x01, 0x02, 0x0A}), "0A0201");
    EXPECT_EQ(SerialText({0x00}), "00");
    EXPECT_EQ(SerialText({0xFF, 0x00}), "00FF");
    EXPECT_EQ(SerialText({0xAB, 0xCD, 0xEF}), "EFCDAB");
    EXPECT_EQ(DateTimeText({2010, 3, 5, 7, 8, 9}), "05.03.2010 07:08:09");
    // Day, month and time are padded to two digits but the year is not padded to four, so 999
    // stays three digits.
    EXPECT_EQ(DateTimeText({999, 12, 31, 23, 59, 59}), "31.12.999 23:59:59");
}

class CertificateList : public testing::Test {
protected:
    void TearDown() override
    {
        // The counters are static, and `home` and `api` still exist at this point. A nonzero count
        // means that a call made by the test kept a store or a certificate.
        EXPECT_EQ(platform::OpenSslStoreApi::liveStores(), 0U);
        EXPECT_EQ(platform::OpenSslStoreApi::liveCertificates(), 0U);
    }

    static const test::CertificateFactory& factory()
    {
        // Built on first use and shared by the tests of this fixture. It is const, so no test can
        // change what the next one gets.
        static const test::CertificateFactory instance;
        return instance;
    }

    // Issues a new certificate and files it under `store`. The tests choose file names that sort
    // in the order of their calls, and the expected lists follow that same order.
    void put(std::string_view store, std::string_view file, DistinguishedName subject,
             std::vector<std::uint8_t> serial = {0x01}, KeyKind key = KeyKind::gost2001,
             std::optional<DistinguishedName> issuer = std::nullopt)
    {
        CertificateDraft draft;
        draft.subject = std::move(subject);
        draft.serial = std::move(serial);
        draft.key = key;
        draft.issuer = std::move(issuer);
        home.put(store, file, factory().issue(draft));
    }

    std::vector<std::string> column(const std::vector<CertificateRow>& rows, CertificateColumn which)
    {
        std::vector<std::string> cells;
        for (const auto& row : rows)
            cells.push_back(row[which]);
        return cells;
    }

    test::TestStoreHome home;
    platform::OpenSslStoreApi api;
};

TEST_F(CertificateList, ARowShowsTheSevenColumns)
{
    // The draft takes the serial number high byte first, the reverse of what SerialText takes. The
    // leading 0x00 keeps 0xA1, whose top bit is set, a positive DER integer, and it stays visible
    // in the cell as "00A1".
    put("My", "a", {{"C", "RU"}, {"CN", "Иванов"}, {"1.2.643.3.141.1.1", "12345"}, {"1.2.643.3.141.1.2", "7"}},
        {0x00, 0xA1});
    // The number is a position in StoreNames: 0 is "My" and 7 is "AddressBook".
    const auto rows = CertificateRows(api, 0, {});
    ASSERT_EQ(rows.size(), 1U);
    EXPECT_EQ(rows[0], (CertificateRow{"Иванов", "12345", "Тестовый УЦ", "05.03.2010 07:08:09", "01.01.2035 00:00:00",
                                       "00A1", "1.2.643.2.2.3"}));
}

TEST_F(CertificateList, DisplayNamesFallBackFromCnToOuToOAndAreCutWithTheNameText)
{
    // The name text is cut at 1023 characters. "O=" takes two of them, which leaves 1021 of the
    // 1100 and drops the CN behind it, so row 7 falls back to the organisation.
    const std::string longOrganisation(1100, 'x');
    put("AddressBook", "1", {{"O", "Фирма"}, {"OU", "Отдел"}, {"CN", "Имя"}});
    put("AddressBook", "2", {{"O", "Фирма"}, {"OU", "Отдел"}});
    put("AddressBook", "3", {{"O", "Фирма"}, {"C", "RU"}});
    put("AddressBook", "4", {{"C", "RU"}, {"L", "Москва"}});
    // Quotes within a value are doubled in the name text, so this CN starts with three quotes in a
    // row. The one right after the opening quote ends the value, and the cell is empty. In the
    // next row the same rule stops after "say ".
    put("AddressBook", "5", {{"CN", "\"Рога и копыта\", ООО"}});
    put("AddressBook", "6", {{"CN", "say \"hi\" now"}});
    put("AddressBook", "7", {{"O", longOrganisation}, {"CN", "hidden"}});
    put("AddressBook", "8", {{"CN", "n"}}, {0x01}, KeyKind::gost2001, DistinguishedName{{"OU", "Issuing unit"}});
    const auto rows = CertificateRows(api, 7, {});
    EXPECT_EQ(column(rows, columnSubject),
              (std::vector<std::string>{"Имя", "Отдел", "Фирма", "", "", "say ", std::string(1021, 'x'), "n"}));
    EXPECT_EQ(rows[7][columnIssuer], "Issuing unit");
}

TEST_F(CertificateList, FiltersForGostSignaturesOf2001Or2012AndTheLrdAttributes)
{
    put("My", "1", {{"CN", "both"}, {"1.2.643.3.141.1.1", "100"}, {"1.2.643.3.141.1.2", "x"}});
    put("My", "2", {{"CN", "first only"}, {"1.2.643.3.141.1.1", "200"}});
    put("My", "3", {{"CN", "second only"}, {"1.2.643.3.141.1.2", "y"}});
    put("My", "4", {{"CN", "none"}});
    put("My", "5", {{"CN", "other algorithm"}, {"1.2.643.3.141.1.1", "500"}, {"1.2.643.3.141.1.2", "z"}}, {0x05},
        KeyKind::ecdsaP256);
    // GOST R 34.10-2012 certificates are signed by the 2012 CA: the GOST filter, which means 2001, leaves them out.
    put("My", "6", {{"CN", "2012-256"}, {"1.2.643.3.141.1.1", "600"}, {"1.2.643.3.141.1.2", "u"}}, {0x06},
        KeyKind::gost2012_256);
    put("My", "7", {{"CN", "2012-512"}}, {0x07}, KeyKind::gost2012_512);
    // The first flag selects signatures of 2001 and the third those of 2012; set together they add
    // up. The second narrows the result to subjects with both LRD attributes, so "first only" and
    // "second only" each drop out.
    const struct {
        CertificateFilters filters;
        std::vector<std::string> subjects;
    } cases[] = {
        {{false, false}, {"both", "first only", "second only", "none", "other algorithm", "2012-256", "2012-512"}},
        {{true, false}, {"both", "first only", "second only", "none"}},
        {{false, true}, {"both", "other algorithm", "2012-256"}},
        {{true, true}, {"both"}},
        {{false, false, true}, {"2012-256", "2012-512"}},
        {{true, false, true}, {"both", "first only", "second only", "none", "2012-256", "2012-512"}},
        {{false, true, true}, {"2012-256"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(column(CertificateRows(api, 0, c.filters), columnSubject), c.subjects);

    const auto all = CertificateRows(api, 0, {});
    EXPECT_EQ(column(all, columnLrdNumber), (std::vector<std::string>{"100", "200", "", "", "500", "600", ""}));
    // The column names the algorithm the issuer signed with, not the subject's key: the 256-bit
    // and the 512-bit key of 2012 show the same identifier.
    EXPECT_EQ(column(all, columnSignatureAlgorithm),
              (std::vector<std::string>{"1.2.643.2.2.3", "1.2.643.2.2.3", "1.2.643.2.2.3", "1.2.643.2.2.3",
                                        "1.2.840.10045.4.3.2", "1.2.643.7.1.1.3.2", "1.2.643.7.1.1.3.2"}));
}

TEST_F(CertificateList, EveryFillStartsAfreshAndAStoreThatCannotOpenListsNothing)
{
    for (int i = 0; i < 8; ++i)
        put("My", "m" + std::to_string(i), {{"CN", "mine " + std::to_string(i)}, {"1.2.643.3.141.1.1", "1"}});
    put("AddressBook", "a", {{"CN", "theirs"}});
    EXPECT_EQ(CertificateRows(api, 0, {}).size(), 8U);
    const auto theirs = CertificateRows(api, 7, {});
    ASSERT_EQ(theirs.size(), 1U);
    EXPECT_EQ(theirs[0][columnSubject], "theirs");
    // The eight rows listed before had "1" in this column. An empty cell shows that nothing of an
    // earlier fill is carried over.
    EXPECT_EQ(theirs[0][columnLrdNumber], "");
    EXPECT_TRUE(CertificateRows(api, 1, {}).empty());

    test::FailingStoreApi failing(api);
    failing.failOpening = "My";
    EXPECT_TRUE(CertificateRows(failing, 0, {}).empty());
}

TEST_F(CertificateList, ValidityIsShownInUtcWhateverTheLocalTimeZone)
{
    CertificateDraft draft;
    draft.subject = {{"CN", "midnight"}};
    // Both ends lie on a year boundary, so a shift by any zone's offset would change the date as
    // well. Moscow time, three hours ahead, would turn 31.12.1999 23:59:59 into 01.01.2000
    // 02:59:59.
    draft.notBefore = "19991231235959Z";
    draft.notAfter = "20500101000000Z";
    home.put("My", "a", factory().issue(draft));

    const char* previous = std::getenv("TZ");
    // Copied because the setenv calls below may invalidate the pointer that getenv returned.
    const std::string saved = previous != nullptr ? previous : "";
    for (const char* zone : {"UTC", "Asia/Vladivostok", "America/New_York", "Europe/Moscow"}) {
        setenv("TZ", zone, 1);
        // Makes the C library take up the new TZ before the rows are formatted.
        tzset();
        const auto rows = CertificateRows(api, 0, {});
        ASSERT_EQ(rows.size(), 1U);
        EXPECT_EQ(rows[0][columnValidFrom], "31.12.1999 23:59:59") << zone;
        EXPECT_EQ(rows[0][columnValidTo], "01.01.2050 00:00:00") << zone;
    }
    // An unset TZ and an empty one mean different zones to the C library, so the two cases are
    // restored differently.
    if (previous != nullptr)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST(StoreTable, NamesAndCaptionsInTabOrder)
{
    const char* names[] = {"My", "Root", "Trust", "CA", "AuthRoot", "TrustedPublisher", "TrustedPeople", "AddressBook"};
    for (int i = 0; i < 8; ++i) {
        // CertificateRows is given a bare number, so each entry's index has to equal its position
        // in the table.
        EXPECT_EQ(StoreNames[static_cast<std::size_t>(i)].index, i);
        EXPECT_EQ(StoreNames[static_cast<std::size_t>(i)].name, names[i]);
    }
    EXPECT_EQ(StoreNames[0].caption, "Личные");
    EXPECT_EQ(StoreNames[7].caption, "Другие пользователи");
}

}  // namespace
}  // namespace korvelin::core
