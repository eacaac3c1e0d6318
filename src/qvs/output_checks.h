// Where a run's output must not go, the same for every tool: into a file the
// run reads, over an existing recording or over a file of another kind than
// the run writes, into a file another run is writing, or into the stream
// that carries the run's report. Each tool says what it
// knows at the moment it checks, and words each fault in its own terms.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string_view>

#include "base/file_system.h"

namespace qvswrap {

// In the order they are checked.
enum class output_fault {
    none,
    is_an_input,           // the output is a file the run reads
    holds_a_recording,     // it is an existing QVS file
    holds_another_kind,    // it holds a file of another kind than the run writes
    in_use,                // another run is writing it, or another program holds its lock
    carries_the_report,    // it is standard output, where the report goes
    report_into_an_input,  // standard output, where the report goes, is a file the run reads
};

struct output_verdict {
    output_fault fault = output_fault::none;
    std::size_t input = 0;  // is_an_input, report_into_an_input: which of the inputs
    output_lock held = output_lock::taken;  // in_use: who holds the lock
};

// What a run knows of its output when it checks. A check whose facts are
// not given is not made.
struct output_facts {
    file_identity output;                   // the output's file; unknown: none yet
    std::span<const file_identity> inputs;  // the files the run reads
    std::string_view start;                 // the first bytes of an existing regular output
    // Whether a non-empty `start` is of a file the run may replace; not
    // given: any file but a recording.
    std::function<bool(std::string_view start)> replaceable;
    output_target* lock = nullptr;          // the open output, to lock against other runs
    file_identity report;                   // standard output where the report goes; unknown: none
};

// The first fault, in the order above. The lock, where one is asked for, is
// taken here and held by the output from then on.
output_verdict check_output(const output_facts& facts);

}  // namespace qvswrap
