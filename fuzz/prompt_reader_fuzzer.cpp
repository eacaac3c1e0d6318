// Arbitrary standard-input text answering the three prompts: the prompts are
// shown in order up to the first value refused, each answer is a number the
// text really holds, and the
// answers do not depend on how the text is split into reads or on
// interrupted reads.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "qvswrap/run_parameters.h"
#include "support/faulty_streams.h"
#include "support/memory_streams.h"

namespace {

using namespace qvswrap;

struct answers {
    run_parameters parameters;
    std::string console;
};

answers settle(byte_input& input) {
    prompt_reader reader(input);
    string_text_output console;
    answers a{settle_parameters({}, reader, console), {}};
    a.console = console.text();
    return a;
}

}  // namespace

FUZZ_TARGET(prompt_reader) {
    if (size == 0) return 0;
    // The first byte picks how the reads are cut; the rest is the typed text.
    const std::uint8_t cut = data[0];
    std::vector<std::uint8_t> text(data + 1, data + size);
    const std::string typed(text.begin(), text.end());

    memory_input plain_input(text);
    answers plain = settle(plain_input);
    const run_parameters& p = plain.parameters;
    std::string prompts = "Number of channels: ";
    if (count_problem(p.channel_count) == parameter_problem::none) {
        prompts += "Sampling frequency: ";
        if (frequency_problem(p.sampling_frequency) == parameter_problem::none) {
            prompts += "Data format: ";
        }
    }
    FUZZ_CHECK(plain.console == prompts);
    if (!p.channel_count.text.empty()) {
        FUZZ_CHECK(typed.find(p.channel_count.text) != std::string::npos);
        count_value again = parse_count_operand(p.channel_count.text);
        FUZZ_CHECK(again.value == p.channel_count.value &&
                   again.out_of_range == p.channel_count.out_of_range);
    } else {
        FUZZ_CHECK(p.channel_count.value == 0);
    }
    if (!p.sampling_frequency.text.empty()) {
        FUZZ_CHECK(typed.find(p.sampling_frequency.text) != std::string::npos);
        // Only e and E begin an exponent at the prompt.
        FUZZ_CHECK(p.sampling_frequency.text.find_first_of("dD") == std::string::npos);
    } else {
        FUZZ_CHECK(p.sampling_frequency.value == 0.0);
    }
    if (p.format_answer) {
        FUZZ_CHECK(p.format_answer->size() <= 1);
        if (!p.format_answer->empty()) {
            FUZZ_CHECK(typed.find((*p.format_answer)[0]) != std::string::npos);
        }
    }

    memory_input inner(text);
    testing::fault_plan plan;
    plan.call_sizes = {std::size_t{1} + cut % 7};
    plan.interrupt_every = (cut & 0x80) != 0 ? 2 : 0;
    testing::faulty_input cut_input(inner, plan);
    answers split = settle(cut_input);
    const run_parameters& q = split.parameters;
    FUZZ_CHECK(split.console == plain.console);
    FUZZ_CHECK(q.channel_count.text == p.channel_count.text);
    FUZZ_CHECK(q.channel_count.value == p.channel_count.value);
    FUZZ_CHECK(q.channel_count.out_of_range == p.channel_count.out_of_range);
    FUZZ_CHECK(q.sampling_frequency.text == p.sampling_frequency.text);
    FUZZ_CHECK(q.format_answer == p.format_answer);
    return 0;
}
