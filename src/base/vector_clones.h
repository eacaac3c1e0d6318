// Marks a function whose loops the compiler should also build for wider
// vectors (AVX2), the copy to run picked once when the program loads, on
// the systems where that works (ELF on x86-64, with GCC or Clang). Elsewhere
// it marks nothing and the function is built once, for the baseline.
#pragma once

#if defined(__x86_64__) && defined(__ELF__) && (defined(__GNUC__) || defined(__clang__))
#define QVS_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define QVS_VECTOR_CLONES
#endif
