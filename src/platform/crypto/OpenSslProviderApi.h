// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The provider calls on OpenSSL: the installed engines are the providers.

#include "platform/openssl/EngineRegistry.h"
#include "platform/crypto/ProviderApi.h"

#include <openssl/types.h>

#include <cstddef>

namespace korvelin::platform {

class OpenSslProviderApi final : public ProviderApi {
public:
    explicit OpenSslProviderApi(EngineRegistry& registry = EngineRegistry::system());

    std::optional<ProviderInfo> enumProvider(std::uint32_t index) override;
    std::optional<std::string> enumProviderName(std::uint32_t index, std::size_t nameSize) override;
    ProviderContextHandle acquireVerifyContext(std::string_view name, ProviderType type) override;
    std::optional<AlgorithmRecord> enumAlgorithm(ProviderContext& context, EnumPosition position) override;
    void releaseContext(ProviderContext* context) noexcept override;

    // The initialised engine behind a context that this API acquired; null for any other context.
    static ENGINE* engineOf(ProviderContext& context) noexcept;

    // Contexts acquired and not yet released, over all instances.
    static std::size_t liveContexts() noexcept;

private:
    const InstalledEngine* engineAt(std::uint32_t index) const;

    EngineRegistry& registry_;
};

}  // namespace korvelin::platform
