// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/gost/KernelChoice.h"

#include <algorithm>
#include <cstring>

namespace korvelin::gost {

namespace {

bool runs(const PrimitiveKernelNames& primitive, std::string_view kernel)
{
    return std::find(primitive.kernels.begin(), primitive.kernels.end(), kernel) != primitive.kernels.end();
}

std::string quoted(std::string_view text)
{
    return "\"" + std::string(text) + "\"";
}

// "gost94-hash: portable avx512-vbmi; gost89-blocks: portable" for a warning.
std::string listOf(std::span<const PrimitiveKernelNames> known)
{
    std::string list;
    for (const PrimitiveKernelNames& primitive : known) {
        list += (list.empty() ? "" : "; ") + std::string(primitive.primitive) + ":";
        for (std::string_view kernel : primitive.kernels)
            list += " " + std::string(kernel);
    }
    return list;
}

} // namespace

KernelRequest KernelRequest::parse(
    const char* portable, const char* kernels, std::span<const PrimitiveKernelNames> known, std::string& warning)
{
    KernelRequest request;
    warning.clear();
    if (portable != nullptr && std::strcmp(portable, "1") == 0) {
        for (const PrimitiveKernelNames& primitive : known)
            request.byPrimitive_[std::string(primitive.primitive)] = "portable";
        return request;
    }
    if (kernels == nullptr)
        return request;

    std::vector<std::string_view> ignored;
    std::map<std::string, std::string, std::less<>> bare;
    std::string_view rest(kernels);
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        const std::string_view part = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        if (part.empty())
            continue;
        const std::size_t equals = part.find('=');
        if (equals == std::string_view::npos) {
            bool used = false;
            for (const PrimitiveKernelNames& primitive : known) {
                if (runs(primitive, part)) {
                    bare[std::string(primitive.primitive)] = std::string(part);
                    used = true;
                }
            }
            if (!used)
                ignored.push_back(part);
            continue;
        }
        const std::string_view name = part.substr(0, equals);
        const std::string_view kernel = part.substr(equals + 1);
        const auto primitive = std::find_if(known.begin(), known.end(),
            [&](const PrimitiveKernelNames& candidate) { return candidate.primitive == name; });
        if (primitive == known.end() || !runs(*primitive, kernel))
            ignored.push_back(part);
        else
            request.byPrimitive_[std::string(name)] = std::string(kernel);
    }
    // A primitive named on its own keeps its kernel; `insert` leaves it.
    request.byPrimitive_.insert(bare.begin(), bare.end());

    if (!ignored.empty()) {
        std::string parts;
        for (std::string_view part : ignored)
            parts += (parts.empty() ? "" : ", ") + quoted(part);
        warning = "warning: KORVELIN_GOST_KERNEL: " + parts
            + " names no kernel this CPU runs; the fastest is measured instead (kernels here: " + listOf(known) + ")";
    }
    return request;
}

std::string_view KernelRequest::kernelFor(std::string_view primitive) const
{
    const auto found = byPrimitive_.find(primitive);
    return found == byPrimitive_.end() ? std::string_view() : std::string_view(found->second);
}

KernelChoice chooseKernel(std::string_view primitive, std::span<const std::string_view> names,
    const KernelRequest& request, const std::function<std::chrono::nanoseconds(std::size_t)>& timeRun)
{
    const std::string_view asked = request.kernelFor(primitive);
    if (!asked.empty()) {
        const auto found = std::find(names.begin(), names.end(), asked);
        if (found != names.end())
            return { static_cast<std::size_t>(found - names.begin()), true };
    }
    if (names.size() < 2)
        return { 0, false };

    std::vector<std::chrono::nanoseconds> best(names.size(), std::chrono::nanoseconds::max());
    for (std::size_t index = 0; index < names.size(); ++index)
        timeRun(index);
    for (int attempt = 0; attempt < kernelTimingTries; ++attempt) {
        for (std::size_t index = 0; index < names.size(); ++index)
            best[index] = std::min(best[index], timeRun(index));
    }
    return { static_cast<std::size_t>(std::min_element(best.begin(), best.end()) - best.begin()), false };
}

} // namespace korvelin::gost
