// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The AVX-512 intrinsics, for the files of vector kernels only: they are compiled with AVX-512
// flags, and their kernels are called only where CpuFeatures.h says the CPU runs them.

// GCC 12 warns about the deliberately undefined vectors inside its own AVX-512 intrinsics.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
