// The channel count, sampling frequency and sample format as the operands
// after the two file names give them or, where an operand is missing, as the
// console prompts are answered: still unchecked, with the texts the refusal
// lines quote. The run checks them and puts them into its conversion_request.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "base/byte_stream.h"
#include "base/operand_parsing.h"
#include "qvs/qvs_types.h"
#include "qvswrap/prompt_reader.h"

namespace qvswrap {

struct run_parameters {
    count_value channel_count;            // 0 until an operand or answer sets it
    frequency_value sampling_frequency;   // 0.0 likewise
    // The format answer as given: one byte, "" for an empty answer, nullopt
    // when none came (standard input ended first).
    std::optional<std::string> format_answer;
};

// Takes the count, frequency and format from `operands` (those after the two
// file names) and prompts on `console` for the ones missing, up to the first
// value refused: the prompts after it are not shown, and their values keep
// their start.
run_parameters settle_parameters(std::span<const std::string> operands, prompt_reader& answers,
                                 text_output& console);

// "s" is signed, "u" or no answer unsigned; nullopt for anything else, which
// the run warns about and takes as unsigned.
std::optional<sample_format> resolve_format(const std::optional<std::string>& answer);

// What is wrong with settled values, if anything.
enum class parameter_problem {
    none,
    channel_count,       // not 1 to max_channel_count
    channel_count_cut,   // an answer too long to be read whole
    sampling_frequency_cut,
    sampling_frequency,  // not a finite number above 0
    frequency_too_small, // so small that the sample interval is infinite
    frequency_too_large, // so large that the interval is subnormal or zero
};
parameter_problem check_parameters(const run_parameters& parameters);
// The same for each value alone: the count, then the frequency.
parameter_problem count_problem(const count_value& count);
parameter_problem frequency_problem(const frequency_value& frequency);

}  // namespace qvswrap
