#include "qvswrap/run_parameters.h"

#include <cmath>

#include "qvs/qvs_records.h"

namespace qvswrap {

run_parameters settle_parameters(std::span<const std::string> operands, prompt_reader& answers,
                                 text_output& console) {
    run_parameters p;
    // Each prompt is shown before its answer is awaited.
    auto ask = [&console](std::string_view prompt) {
        console.write(prompt);
        console.flush();
    };

    if (operands.size() >= 1) {
        p.channel_count = parse_count_operand(operands[0]);
    } else {
        ask("Number of channels: ");
        if (auto answer = answers.read_count()) p.channel_count = *answer;
    }
    // A standard input that cannot be read gives no further answers, and a
    // value already refused makes every further prompt pointless.
    if (answers.read_error() != 0) return p;
    bool refused = count_problem(p.channel_count) != parameter_problem::none;
    if (operands.size() >= 2) {
        p.sampling_frequency = parse_frequency_operand(operands[1]);
    } else {
        if (refused) return p;
        ask("Sampling frequency: ");
        if (auto answer = answers.read_frequency()) p.sampling_frequency = *answer;
    }
    if (answers.read_error() != 0) return p;
    refused = refused || frequency_problem(p.sampling_frequency) != parameter_problem::none;
    if (operands.size() >= 3) {
        p.format_answer = operands[2].substr(0, 1);
    } else {
        if (refused) return p;
        ask("Data format: ");
        p.format_answer = answers.read_format_answer();
    }
    return p;
}

std::optional<sample_format> resolve_format(const std::optional<std::string>& answer) {
    if (!answer || *answer == "u") return sample_format::unsigned_16;
    if (*answer == "s") return sample_format::signed_16;
    return std::nullopt;
}

parameter_problem count_problem(const count_value& count) {
    if (count.cut) return parameter_problem::channel_count_cut;
    if (count.out_of_range || count.value < 1 || count.value > max_channel_count) {
        return parameter_problem::channel_count;
    }
    return parameter_problem::none;
}

parameter_problem frequency_problem(const frequency_value& frequency) {
    if (frequency.cut) return parameter_problem::sampling_frequency_cut;
    const double f = frequency.value;
    if (!std::isfinite(f) || !(f > 0.0)) return parameter_problem::sampling_frequency;
    // The stored interval, and the frequency a reader gets back from it, must
    // be ordinary numbers: an infinite or subnormal interval is no time step.
    // So is the duration of the longest recording the header can describe.
    const double interval = 1.0 / f;
    if (!std::isfinite(interval) ||
        !std::isfinite(interval * static_cast<double>(max_recordable_frames))) {
        return parameter_problem::frequency_too_small;
    }
    if (!std::isnormal(interval) || !std::isnormal(1.0 / interval)) {
        return parameter_problem::frequency_too_large;
    }
    return parameter_problem::none;
}

parameter_problem check_parameters(const run_parameters& p) {
    const parameter_problem count = count_problem(p.channel_count);
    return count != parameter_problem::none ? count : frequency_problem(p.sampling_frequency);
}

}  // namespace qvswrap
