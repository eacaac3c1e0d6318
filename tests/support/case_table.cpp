/*
 * Registers a closure as a GoogleTest test at run time: the factory given to RegisterTest keeps
 * the body and copies it into a new case_test, whose TestBody calls it.
 */
#include "support/case_table.h"

#include <gtest/gtest.h>

namespace qvswrap::testing {
namespace {

class case_test : public ::testing::Test {
public:
    explicit case_test(std::function<void()> body) : body_(std::move(body)) {}
    void TestBody() override { body_(); }

private:
    std::function<void()> body_;
};

}  // namespace

// GoogleTest owns and deletes the object that the factory returns.
void register_case(const std::string& suite, const std::string& test, const char* file, int line,
                   std::function<void()> body) {
    ::testing::RegisterTest(suite.c_str(), test.c_str(), nullptr, nullptr, file, line,
                            [body = std::move(body)]() -> ::testing::Test* { return new case_test(body); });
}

}  // namespace qvswrap::testing
