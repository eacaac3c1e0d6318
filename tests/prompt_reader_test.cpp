#include "qvswrap/prompt_reader.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/faulty_streams.h"
#include "support/tool_runner.h"
#include "support/memory_streams.h"

namespace qvswrap {
namespace {

using testing::bytes_of;
using testing::fault_plan;
using testing::faulty_input;

struct answers {
    std::optional<std::int32_t> count;
    std::optional<double> frequency;
    std::optional<std::string> letter;
};

// Asks the prompts in `prompts` (c: channels, f: frequency, l: format letter).
answers ask(byte_input& input, std::string_view prompts) {
    prompt_reader reader(input);
    answers a;
    for (char p : prompts) {
        if (p == 'c') {
            if (auto v = reader.read_count()) a.count = v->value;
        } else if (p == 'f') {
            if (auto v = reader.read_frequency()) a.frequency = v->value;
        } else {
            a.letter = reader.read_format_answer();
        }
    }
    return a;
}


// The input with its control characters visible, to name a failing case.
std::string visible(const std::string& text) {
    std::string shown;
    for (char ch : text) {
        if (ch == '\n') shown += "\\n";
        else if (ch == '\r') shown += "\\r";
        else if (ch == '\t') shown += "\\t";
        else if (ch == '\v') shown += "\\v";
        else if (ch == '\f') shown += "\\f";
        else shown += ch;
    }
    return shown;
}

struct prompt_case {
    const char* prompts;
    std::string input;
    answers expected;
};

const prompt_case prompt_cases[] = {
    // Answers on three lines, or two numbers on one line.
    {"cfl", "4\n1000\ns\n", {4, 1000.0, "s"}},
    {"cfl", "4 1000\ns\n", {4, 1000.0, "s"}},
    {"cfl", "4 1000 s\n", {4, 1000.0, "s"}},
    {"cfl", "\n \t\n4\n\n\v\f 1000\nu\n", {4, 1000.0, "u"}},
    {"cfl", "+4\n-2.5\ns", {4, -2.5, "s"}},
    {"cfl", "4.5\ns\n", {4, 0.5, "s"}},  // ".5" is left for the frequency
    {"cfl", "4\r\n1000\r\ns\r\n", {4, 1000.0, "s"}},
    // Text after the frequency on its line is the format answer.
    {"cfl", "4\n1000 s\n", {4, 1000.0, "s"}},
    {"cfl", "4\n1000s\n", {4, 1000.0, "s"}},
    {"cfl", "4\n1000 \t signed\n", {4, 1000.0, "s"}},
    {"cfl", "4\n1000 \nu\n", {4, 1000.0, "u"}},
    {"cfl", "4\n1e\ns\n", {4, 1.0, "e"}},
    // Only e or E starts an exponent here.
    {"cfl", "4\n1e3\ns\n", {4, 1000.0, "s"}},
    {"cfl", "4\n1E3\ns\n", {4, 1000.0, "s"}},
    {"cfl", "4\n1d3\ns\n", {4, 1.0, "d"}},
    // A non-number is left unread: the next number fails on it at once, and
    // the format answer takes its first character.
    {"cfl", "x\n1000\ns\n", {std::nullopt, std::nullopt, "x"}},
    {"cfl", "4\nabc\ns\n", {4, std::nullopt, "a"}},
    // The format answer line: its first byte, blanks included; "" if empty.
    {"cfl", "4\n1000\n  s\n", {4, 1000.0, " "}},
    {"cfl", "4\n1000\n\ns\n", {4, 1000.0, ""}},
    {"cfl", "4\n1000\r\n\r\ns\r\n", {4, 1000.0, ""}},
    {"cfl", "4\n1000\nS\n", {4, 1000.0, "S"}},
    // Input that ends before an answer.
    {"cfl", "", {std::nullopt, std::nullopt, std::nullopt}},
    {"cfl", "\n\n", {std::nullopt, std::nullopt, std::nullopt}},
    {"cfl", "4\n", {4, std::nullopt, std::nullopt}},
    {"cfl", "4\n1000", {4, 1000.0, std::nullopt}},
    {"cfl", "4\n1000\n", {4, 1000.0, std::nullopt}},
    {"cfl", "4\n1000\r\n", {4, 1000.0, std::nullopt}},
    {"cfl", "4\n1000 \t", {4, 1000.0, std::nullopt}},
    // Fewer prompts, when operands give the rest.
    {"fl", "1000 s\n", {std::nullopt, 1000.0, "s"}},
    {"l", "s\n", {std::nullopt, std::nullopt, "s"}},
    {"l", "  s\n", {std::nullopt, std::nullopt, " "}},
    {"l", "\ns\n", {std::nullopt, std::nullopt, ""}},
    {"l", "", {std::nullopt, std::nullopt, std::nullopt}},
};

void expect_answers(const answers& got, const answers& expected) {
    EXPECT_EQ(got.count, expected.count);
    ASSERT_EQ(got.frequency.has_value(), expected.frequency.has_value());
    if (got.frequency) {
        EXPECT_EQ(std::bit_cast<std::uint64_t>(*got.frequency),
                  std::bit_cast<std::uint64_t>(*expected.frequency))
            << *got.frequency;
    }
    EXPECT_EQ(got.letter, expected.letter);
}

TEST(PromptReader, AnswersAsRunningText) {
    for (const auto& c : prompt_cases) {
        SCOPED_TRACE(visible(c.input));
        memory_input input(bytes_of(c.input));
        expect_answers(ask(input, c.prompts), c.expected);
    }
}

// The same answers whatever sizes the console's reads come back in.
TEST(PromptReader, ReadSizesAndInterruptsChangeNothing) {
    const fault_plan plans[] = {
        {.call_sizes = {1}, .interrupt_every = 1000},  // one byte per read, EINTR first
        {.call_sizes = {3, 1, 2}, .interrupt_every = 4},
    };
    for (const auto& plan : plans) {
        for (const auto& c : prompt_cases) {
            SCOPED_TRACE(visible(c.input));
            memory_input typed(bytes_of(c.input));
            faulty_input input(typed, plan);
            expect_answers(ask(input, c.prompts), c.expected);
        }
    }
}

// At a console each read returns one typed line; an answer must be taken
// without waiting for the next line, or the next prompt would never show.
TEST(PromptReader, TakesEachAnswerWithoutWaitingForTheNextLine) {
    memory_input typed(bytes_of("4\n1000\ns\n"));
    faulty_input console(typed, {.call_sizes = {2, 5, 2}});
    prompt_reader reader(console);
    EXPECT_EQ(reader.read_count()->value, 4);
    EXPECT_EQ(console.reads(), 1u);
    EXPECT_EQ(reader.read_frequency()->value, 1000.0);
    EXPECT_EQ(console.reads(), 2u);
    EXPECT_EQ(reader.read_format_answer(), "s");
    EXPECT_EQ(console.reads(), 3u);
}

}  // namespace
}  // namespace qvswrap
