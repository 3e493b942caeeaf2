// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/providers/ProviderDiscovery.h"

#include <algorithm>
#include <cctype>

namespace korvelin::core {

namespace {

bool isGostAlgorithm(platform::AlgorithmId id)
{
    return id == platform::alg::gostR3410_2001 || id == platform::alg::gost28147
        || id == platform::alg::gostR3411_94;
}

// Counts records, not distinct identifiers: a provider that lists one of them twice counts it twice.
int countGostRecords(platform::ProviderApi& api, platform::ProviderContext& context)
{
    int counter = 0;
    auto position = platform::EnumPosition::first;
    while (auto record = api.enumAlgorithm(context, position)) {
        if (isGostAlgorithm(record->id))
            ++counter;
        position = platform::EnumPosition::next;
    }
    return counter;
}

}  // namespace

std::vector<ProviderEntry> FillProviders(platform::ProviderApi& api)
{
    std::vector<ProviderEntry> entries;
    for (std::uint32_t index = 0;; ++index) {
        const auto info = api.enumProvider(index);
        if (!info)
            break;
        const auto name = api.enumProviderName(index, info->nameSize);
        if (!name)
            continue;
        auto context = api.acquireVerifyContext(*name, info->type);
        if (!context)
            continue;
        const int counter = countGostRecords(api, *context);
        context.reset();
        if (counter == 3)
            entries.push_back({*name, info->type});
    }
    return entries;
}

platform::ProviderContextHandle AcquireProvider(platform::ProviderApi& api, std::string_view name,
                                                platform::ProviderType type)
{
    return api.acquireVerifyContext(name, type);
}

namespace {

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix)
{
    const auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
    return prefix.size() <= text.size()
           && std::equal(prefix.begin(), prefix.end(), text.begin(),
                         [&lower](char a, char b) { return lower(a) == lower(b); });
}

std::string namesOf(const std::vector<ProviderEntry>& providers)
{
    std::string names;
    for (const ProviderEntry& provider : providers)
        names += (names.empty() ? "'" : ", '") + provider.name + "'";
    return names.empty() ? "none" : names;
}

}  // namespace

std::optional<ProviderEntry> ChooseProvider(const std::vector<ProviderEntry>& providers,
                                            const std::optional<std::string>& name, std::string& problem)
{
    if (!name) {
        if (providers.size() == 1)
            return providers.front();
        problem = providers.empty() ? "no GOST provider is installed"
                                    : "several GOST providers are installed, name one by --provider: "
                                          + namesOf(providers);
        return std::nullopt;
    }
    for (const ProviderEntry& provider : providers) {
        if (provider.name == *name)
            return provider;
    }
    std::vector<ProviderEntry> matches;
    if (!name->empty()) {
        for (const ProviderEntry& provider : providers) {
            if (startsWithIgnoringCase(provider.name, *name))
                matches.push_back(provider);
        }
    }
    if (matches.size() == 1)
        return matches.front();
    problem = matches.empty() ? "provider '" + *name + "' is not in the provider list: " + namesOf(providers)
                              : "provider '" + *name + "' names several providers: " + namesOf(matches);
    return std::nullopt;
}

}  // namespace korvelin::core
