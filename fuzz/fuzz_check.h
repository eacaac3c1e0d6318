// A check for fuzz targets: a property that does not hold stops the run with
// the failed condition on standard error, so libFuzzer saves the input and
// the corpus replay fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition)                                                        \
    do {                                                                             \
        if (!(condition)) {                                                          \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__,   \
                         #condition);                                                \
            std::abort();                                                            \
        }                                                                            \
    } while (false)

// A target's entry: libFuzzer's LLVMFuzzerTestOneInput in the target's own
// fuzzer, a function named after the target in the corpus replay, which
// holds every target in one program.
#ifdef QVSWRAP_FUZZ_REPLAY
#define FUZZ_TARGET(name) int fuzz_##name(const std::uint8_t* data, std::size_t size)
#else
#define FUZZ_TARGET(name) extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
#endif
