// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What this CPU runs of the instruction sets the vector kernels need, asked once per process. Built
// without AVX flags, so that any x86-64 CPU may ask.

namespace korvelin::gost {

struct CpuFeatures {
    bool avx512Vbmi = false;  // AVX-512 F, BW, VL and VBMI together, the base of every vector kernel
    bool bmi = false;
    bool gfni = false;
};

const CpuFeatures& cpuFeatures();

}  // namespace korvelin::gost
