// Tables of cases as GoogleTest tests, one test per row, named as
// INSTANTIATE_TEST_SUITE_P names its rows ("Rows/Suite.Test/row"), so that
// filters, CTest names and failure lines stay the same. Each parameterised
// suite instantiates GoogleTest's whole machinery for its type, a third to
// half a second of compiling apiece; a row registered here costs a closure.
// All inline, so that only the test programs, which read GoogleTest's
// headers anyway, compile it.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>

namespace qvswrap::testing {

// One row's test: runs the row's body.
class case_test : public ::testing::Test {
public:
    explicit case_test(std::function<void()> body) : body_(std::move(body)) {}
    void TestBody() override { body_(); }

private:
    std::function<void()> body_;
};

// Registers one test that runs `body`.
inline void register_case(const std::string& suite, const std::string& test, const char* file,
                          int line, std::function<void()> body) {
    ::testing::RegisterTest(suite.c_str(), test.c_str(), nullptr, nullptr, file, line,
                            [body = std::move(body)]() -> ::testing::Test* { return new case_test(body); });
}

// Registers `test` of `suite` once for each row of `rows`, named after the
// row's `name`, running `body(row)` on a copy of the row. Use it at
// namespace scope: `const bool registered = register_rows(...);`.
template <class Rows, class Body>
bool register_rows(const std::string& suite, const std::string& test, const Rows& rows, Body body,
                   const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
    for (const auto& row : rows) {
        register_case(suite, test + "/" + std::string(row.name), file, line, [row, body] { body(row); });
    }
    return true;
}

}  // namespace qvswrap::testing
