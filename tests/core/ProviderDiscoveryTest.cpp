// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/providers/ProviderDiscovery.h"

#include "platform/crypto/OpenSslProviderApi.h"
#include "platform/system/SystemError.h"
#include "support/FakeProviderApi.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace korvelin::core {
namespace {

using platform::alg::gost28147;
using platform::alg::gostR3410_2001;
using platform::alg::gostR3411_94;
using test::FakeProvider;
using test::FakeProviderApi;
using Algorithms = std::vector<platform::AlgorithmId>;

const Algorithms allThree{0x6610, gostR3411_94, gost28147, 0x1234, gostR3410_2001};

std::vector<std::string> namesOf(const std::vector<ProviderEntry>& entries)
{
    std::vector<std::string> names;
    for (const auto& entry : entries)
        names.push_back(entry.name);
    return names;
}

TEST(FillProviders, ListsProvidersWithExactlyThreeGostRecordsInEnumerationOrder)
{
    FakeProviderApi api({
        {.name = "Full B", .type = 75, .algorithms = allThree},
        {.name = "No signature", .algorithms = Algorithms{gostR3411_94, gost28147}},
        {.name = "Two hash records", .type = 80, .algorithms = Algorithms{gostR3411_94, gostR3411_94, gost28147}},
        {.name = "All three, one twice", .algorithms = Algorithms{gostR3410_2001, gostR3411_94, gost28147, gost28147}},
        {.name = "Full A", .type = 24, .algorithms = allThree},
    });
    const auto entries = FillProviders(api);
    EXPECT_THAT(entries, testing::ElementsAre(ProviderEntry{"Full B", 75}, ProviderEntry{"Two hash records", 80},
                                              ProviderEntry{"Full A", 24}));
}

TEST(FillProviders, LeavesOutProvidersThatCannotBeOpenedReadOrAsked)
{
    FakeProviderApi api({
        {.name = "No context", .contextAvailable = false, .algorithms = allThree},
        {.name = "Silent", .algorithms = std::nullopt},
        {.name = "Unreadable name", .nameReadable = false, .algorithms = allThree},
        {.name = "Good", .algorithms = allThree},
    });
    EXPECT_THAT(namesOf(FillProviders(api)), testing::ElementsAre("Good"));
}

TEST(FillProviders, AFailingSizeQueryEndsTheList)
{
    FakeProviderApi api({
        {.name = "First", .algorithms = allThree},
        {.name = "Broken", .algorithms = allThree, .sizeQueryFails = true},
        {.name = "Never asked", .algorithms = allThree},
    });
    EXPECT_THAT(namesOf(FillProviders(api)), testing::ElementsAre("First"));
}

TEST(FillProviders, ReleasesEveryContextBeforeAskingTheNextProvider)
{
    FakeProviderApi api({
        {.name = "A", .algorithms = allThree},
        {.name = "B", .algorithms = std::nullopt},
        {.name = "C", .algorithms = Algorithms{}},
        {.name = "D", .algorithms = allThree},
    });
    FillProviders(api);
    EXPECT_EQ(api.acquired, 4);
    EXPECT_EQ(api.released, 4);
    EXPECT_EQ(api.liveAtMostAtAcquire, 0);
}

TEST(FillProviders, NoProvidersGiveAnEmptyList)
{
    FakeProviderApi api({});
    EXPECT_TRUE(FillProviders(api).empty());
}

TEST(FillProvidersOnOpenSsl, ListsTheGostEngineWithItsTypeAndReleasesItsContexts)
{
    platform::OpenSslProviderApi api;
    const auto entries = FillProviders(api);
    EXPECT_THAT(entries, testing::Contains(ProviderEntry{"Reference implementation of GOST engine",
                                                         platform::providerType::gost2001}));
    for (const auto& entry : entries)
        EXPECT_NE(entry.name.find("GOST"), std::string::npos) << entry.name << " offers no GOST algorithms";
    EXPECT_EQ(platform::OpenSslProviderApi::liveContexts(), 0U);
}

TEST(AcquireProviderOnOpenSsl, OpensTheListedProviderAndNothingElse)
{
    platform::OpenSslProviderApi api;
    const auto entries = FillProviders(api);
    ASSERT_FALSE(entries.empty());
    {
        auto context = AcquireProvider(api, entries.front().name, entries.front().type);
        EXPECT_TRUE(context);
        EXPECT_EQ(platform::OpenSslProviderApi::liveContexts(), 1U);
    }
    EXPECT_EQ(platform::OpenSslProviderApi::liveContexts(), 0U);

    EXPECT_FALSE(AcquireProvider(api, "No such provider", platform::providerType::gost2001));
    EXPECT_EQ(platform::lastError(), platform::error::keysetNotDefined);
    EXPECT_FALSE(AcquireProvider(api, entries.front().name, entries.front().type + 1));
    EXPECT_EQ(platform::lastError(), platform::error::providerTypeNotDefined);
}

// Which provider a name means: the exact name, else a unique start of one in any case; none given,
// the only one installed.
TEST(ChooseProvider, TakesTheExactNameAUniquePrefixOrTheOnlyProvider)
{
    const std::vector<ProviderEntry> one{{"Reference implementation of GOST engine", 75}};
    const std::vector<ProviderEntry> two{{"Reference implementation of GOST engine", 75}, {"Reference GOST 2012", 80}};
    const struct {
        const char* what;
        std::vector<ProviderEntry> providers;
        std::optional<std::string> name;
        std::optional<std::string> chosen;
        const char* problem;
    } cases[] = {
        {"none given, one installed", one, std::nullopt, one[0].name, ""},
        {"none given, none installed", {}, std::nullopt, std::nullopt, "no GOST provider is installed"},
        {"none given, two installed", two, std::nullopt, std::nullopt,
         "several GOST providers are installed, name one by --provider: 'Reference implementation of GOST engine', "
         "'Reference GOST 2012'"},
        {"exact", two, "Reference GOST 2012", "Reference GOST 2012", ""},
        {"unique prefix in another case", two, "reference impl", one[0].name, ""},
        {"ambiguous prefix", two, "reference", std::nullopt,
         "provider 'reference' names several providers: 'Reference implementation of GOST engine', "
         "'Reference GOST 2012'"},
        {"unknown", one, "Crypto", std::nullopt,
         "provider 'Crypto' is not in the provider list: 'Reference implementation of GOST engine'"},
        {"empty name", one, "", std::nullopt,
         "provider '' is not in the provider list: 'Reference implementation of GOST engine'"},
    };
    for (const auto& c : cases) {
        std::string problem;
        const auto chosen = ChooseProvider(c.providers, c.name, problem);
        EXPECT_EQ(chosen ? std::optional<std::string>(chosen->name) : std::nullopt, c.chosen) << c.what;
        EXPECT_EQ(problem, c.problem) << c.what;
    }
}

}  // namespace
}  // namespace korvelin::core
