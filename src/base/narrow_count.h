// Counts and sizes put into a narrower field (a 16-bit channel count, a
// 32-bit block count) where the caller has made sure that they fit. Should
// one not fit after all, the program stops here rather than write a wrapped
// value into a file.
#pragma once

#include <concepts>
#include <cstdlib>
#include <utility>

namespace qvswrap {

template <std::integral To, std::integral From>
constexpr To narrow_count(From value) {
    if (!std::in_range<To>(value)) std::abort();
    return static_cast<To>(value);
}

}  // namespace qvswrap
