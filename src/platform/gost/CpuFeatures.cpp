// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/gost/CpuFeatures.h"

namespace korvelin::gost {

namespace {

CpuFeatures askCpu()
{
    CpuFeatures features;
    features.avx512Vbmi = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw")
        && __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi");
    features.bmi = __builtin_cpu_supports("bmi");
    features.gfni = __builtin_cpu_supports("gfni");
    return features;
}

}  // namespace

const CpuFeatures& cpuFeatures()
{
    static const CpuFeatures features = askCpu();
    return features;
}

}  // namespace korvelin::gost
