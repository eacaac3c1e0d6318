// A check for fuzz targets: a property that does not hold stops the run with
// the failed condition on standard error, so libFuzzer saves the input and
// the corpus replay fails.
#pragma once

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
