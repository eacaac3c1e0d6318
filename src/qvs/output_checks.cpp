/*
 * Tests an output against the run's inputs, its present content, its lock and the report's file,
 * one after another, and returns the first fault met.
 */
#include "qvs/output_checks.h"

#include <optional>

#include "qvs/qvs_reader.h"

namespace qvswrap {

namespace {

// The first of `files` that is `file`, or none.
std::optional<std::size_t> which_is(const file_identity& file,
                                    std::span<const file_identity> files) {
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (same_file(file, files[i])) return i;
    }
    return std::nullopt;
}

}  // namespace

output_verdict check_output(const output_facts& facts) {
    if (auto input = which_is(facts.output, facts.inputs)) {
        return {output_fault::is_an_input, *input};
    }
    if (starts_with_qvs_signature(facts.start)) return {output_fault::holds_a_recording};
    if (!facts.start.empty() && facts.replaceable && !facts.replaceable(facts.start)) {
        return {output_fault::holds_another_kind};
    }
    // Locking comes after the content tests, so an output refused for what it holds is left
    // unlocked; the two faults below are found with any lock already taken.
    if (facts.lock != nullptr) {
        const output_lock held = facts.lock->lock();
        if (held != output_lock::taken) return {output_fault::in_use, 0, held};
    }
    if (same_file(facts.output, facts.report)) return {output_fault::carries_the_report};
    if (auto input = which_is(facts.report, facts.inputs)) {
        return {output_fault::report_into_an_input, *input};
    }
    return {};
}

}  // namespace qvswrap
