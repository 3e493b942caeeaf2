// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Finding the installed providers that offer all three GOST algorithms, and opening one of them.

#include "platform/crypto/ProviderApi.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvelin::core {

struct ProviderEntry {
    std::string name;
    platform::ProviderType type = 0;

    friend bool operator==(const ProviderEntry&, const ProviderEntry&) = default;
};

// The providers to list, in enumeration order: those whose algorithm records name GOST R 34.10-2001,
// GOST 28147-89 and GOST R 34.11-94 exactly three times in all.
std::vector<ProviderEntry> FillProviders(platform::ProviderApi& api);

// The provider a user means among `providers`: without a name, the only one; with one, the provider
// of that exact name, else the only one whose name starts with it, letters of any case. Otherwise
// nothing, and `problem` says why, naming the providers there are.
std::optional<ProviderEntry> ChooseProvider(const std::vector<ProviderEntry>& providers,
                                            const std::optional<std::string>& name, std::string& problem);

// A verify-only context of the named provider; empty when it cannot be opened.
platform::ProviderContextHandle AcquireProvider(platform::ProviderApi& api, std::string_view name,
                                                platform::ProviderType type);

}  // namespace korvelin::core
