// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The provider calls of the crypto service: enumerate installed providers, open a verify-only
// context, list a context's algorithms, release it.

#include "platform/openssl/EngineAlgorithms.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace korvelin::platform {

// What the size query tells about the provider at an enumeration index.
struct ProviderInfo {
    ProviderType type = 0;
    std::size_t nameSize = 0;  // bytes of the name, terminating null included
};

enum class EnumPosition { first, next };

// A provider context as an implementation of ProviderApi defines it.
class ProviderContext {
public:
    virtual ~ProviderContext() = default;
};

class ProviderApi;

// Releases a context through the API that acquired it.
class ProviderContextRelease {
public:
    ProviderContextRelease() = default;
    explicit ProviderContextRelease(ProviderApi* api) : api_(api) {}
    void operator()(ProviderContext* context) const;

private:
    ProviderApi* api_ = nullptr;
};

using ProviderContextHandle = std::unique_ptr<ProviderContext, ProviderContextRelease>;

class ProviderApi {
public:
    virtual ~ProviderApi() = default;

    // The type and name size of the provider at `index`; nothing past the end or on failure.
    virtual std::optional<ProviderInfo> enumProvider(std::uint32_t index) = 0;

    // The name of the provider at `index`, read into a buffer of `nameSize` bytes.
    virtual std::optional<std::string> enumProviderName(std::uint32_t index, std::size_t nameSize) = 0;

    // A context without a key container (verify-only); empty on failure, with the last error set.
    virtual ProviderContextHandle acquireVerifyContext(std::string_view name, ProviderType type) = 0;

    // The first or the next algorithm of a context; nothing after the last one.
    virtual std::optional<AlgorithmRecord> enumAlgorithm(ProviderContext& context, EnumPosition position) = 0;

    // Called by ProviderContextHandle; callers release by resetting the handle.
    virtual void releaseContext(ProviderContext* context) noexcept = 0;

protected:
    ProviderContextHandle makeHandle(std::unique_ptr<ProviderContext> context)
    {
        return ProviderContextHandle(context.release(), ProviderContextRelease(this));
    }
};

}  // namespace korvelin::platform
