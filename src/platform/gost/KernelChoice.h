// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Which kernel of a primitive a process uses: the one the environment names, else the one that
// runs a small job fastest on this CPU, measured once at the primitive's first use.
//
// KORVELIN_GOST_PORTABLE=1 names the portable kernel of every primitive. KORVELIN_GOST_KERNEL is a
// comma-separated list: NAME for every primitive that has a kernel of that name this CPU runs,
// PRIMITIVE=NAME for one primitive, which wins over a bare NAME.

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvelin::gost {

// A primitive as the environment names it ("gost94-hash"), with its kernels this CPU runs.
struct PrimitiveKernelNames {
    std::string_view primitive;
    std::vector<std::string_view> kernels;
};

// The kernels the environment asks for.
class KernelRequest {
public:
    // Reads the values of KORVELIN_GOST_PORTABLE and KORVELIN_GOST_KERNEL (null when unset). A part
    // of the list that names no primitive of `known`, or no kernel this CPU runs, is left out and
    // told in `warning`, one line without its newline, empty when all is well.
    static KernelRequest parse(
        const char* portable, const char* kernels, std::span<const PrimitiveKernelNames> known, std::string& warning);

    // The kernel asked for `primitive`; empty when none is.
    std::string_view kernelFor(std::string_view primitive) const;

private:
    std::map<std::string, std::string, std::less<>> byPrimitive_;
};

struct KernelChoice {
    std::size_t index;
    bool forced; // named by the request rather than measured
};

// The tries each kernel gets; the best one counts. A first, untimed, run warms each up.
inline constexpr int kernelTimingTries = 7;

// Chooses among `names`, the kernels of `primitive` this CPU runs: the one `request` asks for,
// else the one whose best of `kernelTimingTries` runs of `timeRun(index)` is the shortest, the
// kernels taking turns so that a change of clock speed falls on all of them alike.
KernelChoice chooseKernel(std::string_view primitive, std::span<const std::string_view> names,
    const KernelRequest& request, const std::function<std::chrono::nanoseconds(std::size_t)>& timeRun);

// chooseKernel over `kernels` (each with a `name`), timing `runJob(kernel)` with a steady clock.
template <typename Kernel, typename Job>
std::pair<const Kernel*, bool> chooseFastest(
    std::string_view primitive, std::span<const Kernel> kernels, const KernelRequest& request, Job runJob)
{
    std::vector<std::string_view> names;
    for (const Kernel& kernel : kernels)
        names.push_back(kernel.name);
    const KernelChoice choice = chooseKernel(primitive, names, request, [&](std::size_t index) {
        const auto start = std::chrono::steady_clock::now();
        runJob(kernels[index]);
        return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
    });
    return { &kernels[choice.index], choice.forced };
}

} // namespace korvelin::gost
