// Where an output must not go: each fault from the facts that show it, the
// first in their order where several hold, and none from facts not given.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qvs/output_checks.h"
#include "support/case_table.h"
#include "support/memory_file_system.h"

namespace qvswrap::testing {
namespace {

// Checks which fault check_output reports for a set of facts about an output, and which input it
// blames. Each table row holds identities, the output's first bytes, a lock state and the expected
// verdict; one function turns a row into output_facts and compares the result. Rows where several
// faults hold at once pin down their order.
const file_identity file_a{true, false, 0, 1};
const file_identity file_b{true, false, 0, 2};
const file_identity unknown{};
// The length is given because the text has a zero byte in it, at which a plain C string would end
// after five characters.
const std::string recording("QVSH\r\0\x1aIN%", 10);

// With none, the facts carry no lock at all, so the lock cannot be a fault; free and held both
// pass one on.
enum class locking { none, free, held };

struct check_case {
    const char* name;
    file_identity output;
    std::vector<file_identity> inputs;
    std::string start;
    locking lock;
    file_identity report;
    output_fault fault;
    // Index from 0 of the input at fault; it stays 0 where the fault concerns no input.
    std::size_t input = 0;
    bool other_kind = false;  // the run takes the output's start for another kind of file
};

// The file in memory serves the lock alone: identities and first bytes come from the row. Its lock
// state is set before the open, and the target stays alive through the check because the facts
// only point to it.
void gives_the_first_fault(const check_case& c) {
    memory_file_system files;
    files.add_file("out.raw").held = c.lock == locking::held ? output_lock::held_by_another_run : output_lock::taken;
    std::unique_ptr<output_target> out = files.new_output();
    ASSERT_EQ(out->open("out.raw"), 0);
    output_facts facts;
    facts.output = c.output;
    facts.inputs = c.inputs;
    facts.start = c.start;
    if (c.other_kind) facts.replaceable = [](std::string_view) { return false; };
    if (c.lock != locking::none) facts.lock = out.get();
    facts.report = c.report;
    const output_verdict verdict = check_output(facts);
    EXPECT_EQ(verdict.fault, c.fault);
    EXPECT_EQ(verdict.input, c.input);
}

// The order shown is an input, a recording, another kind, the lock, then the report. In
// ASecondInput the output file_a matches inputs[1], hence 1.
const check_case output_checks[] = {
    {"NothingGiven", unknown, {}, "", locking::none, unknown, output_fault::none},
    {"ASecondInput", file_a, {file_b, file_a}, "", locking::none, unknown,
     output_fault::is_an_input, 1},
    // What could not be told is never the same file.
    {"UnknownIsNoInput", unknown, {unknown}, "", locking::none, unknown, output_fault::none},
    {"ARecording", file_a, {file_b}, recording, locking::none, unknown,
     output_fault::holds_a_recording},
    {"TooShortForASignature", file_a, {}, recording.substr(0, 8), locking::none, unknown,
     output_fault::none},
    {"AnInputBeforeARecording", file_a, {file_a}, recording, locking::none, unknown,
     output_fault::is_an_input},
    {"AnotherKind", file_a, {file_b}, "RIFF", locking::none, unknown,
     output_fault::holds_another_kind, 0, true},
    {"AnEmptyFileIsOfNoKind", file_a, {file_b}, "", locking::none, unknown, output_fault::none, 0,
     true},
    {"ARecordingBeforeAnotherKind", file_a, {}, recording, locking::none, unknown,
     output_fault::holds_a_recording, 0, true},
    {"AnotherKindBeforeTheLock", file_a, {}, "RIFF", locking::held, unknown,
     output_fault::holds_another_kind, 0, true},
    {"FreeToLock", file_a, {file_b}, "", locking::free, unknown, output_fault::none},
    {"HeldByAnotherRun", file_a, {file_b}, "", locking::held, unknown, output_fault::in_use},
    {"ARecordingBeforeTheLock", file_a, {}, recording, locking::held, unknown,
     output_fault::holds_a_recording},
    {"CarriesTheReport", file_a, {file_b}, "", locking::free, file_a,
     output_fault::carries_the_report},
    {"AnInputBeforeTheReport", file_a, {file_a, file_b}, "", locking::none, file_b,
     output_fault::is_an_input},
    {"ReportIntoTheSecondInput", unknown, {file_a, file_b}, "", locking::none, file_b,
     output_fault::report_into_an_input, 1},
    {"TheLockBeforeTheReport", file_a, {}, "", locking::held, file_a, output_fault::in_use},
    {"NoReportThere", file_a, {file_b}, "", locking::free, unknown, output_fault::none},
};
// Initialising this constant registers the rows before main; it stands below the table because
// constants in one file are initialised from top to bottom.
const bool output_checks_registered = testing::register_rows(
    "Checks/OutputCheck", "GivesTheFirstFault", output_checks, gives_the_first_fault);

}  // namespace
}  // namespace qvswrap::testing
