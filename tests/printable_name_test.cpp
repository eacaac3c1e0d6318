// Names and labels on the console: what a terminal would obey is escaped,
// text in any script is not.
#include <gtest/gtest.h>

#include "base/printable_name.h"
#include "support/case_table.h"

namespace qvswrap {
namespace {

// One row of the table: the text given to printable_name and the exact bytes expected back.
struct shown_case {
    const char* name;
    std::string given;
    std::string shown;
};

// Some literals are split in two because a hex escape takes in each hex digit after it: "\x9b31m"
// would be read as one oversized character.
const shown_case shown_cases[] = {
    {"PlainText", "rec 01.raw", "rec 01.raw"},
    {"C0ControlsAndDelete", "a\x1b[2Jb\n\x7f", "a\\x1B[2Jb\\x0A\\x7F"},
    {"Utf8LettersKept", "M\xc3\xa4rz \xce\xa9\xe6\x96\x87 \xc4\x80", "M\xc3\xa4rz \xce\xa9\xe6\x96\x87 \xc4\x80"},
    {"C1ControlsAsUtf8", "a\xc2\x9b" "31mb\xc2\x85", "a\\xC2\\x9B31mb\\xC2\\x85"},
    {"FirstCharacterPastC1Kept", "\xc2\xa0\xc2\xb5V", "\xc2\xa0\xc2\xb5V"},
    {"StrayC1BytesEscaped", "a\x9b" "31m\x80", "a\\x9B31m\\x80"},
    {"Latin1LettersKept", "caf\xe9 \xb5V", "caf\xe9 \xb5V"},
    {"CutSequenceEscapesItsStrayByte", "x\xe6\x96", "x\xe6\\x96"},
    {"LoneSurrogateOfAWindowsNameKept", "\xed\xa0\x80" "x", "\xed\xa0\x80" "x"},
};
// Initializing this constant registers the rows before main runs; shown_cases must stay above it,
// since initialization follows definition order.
const bool shown_registered = testing::register_rows(
    "Names/PrintableName", "EscapesWhatATerminalObeys", shown_cases,
    [](const shown_case& c) { EXPECT_EQ(printable_name(c.given), c.shown); });

}  // namespace
}  // namespace qvswrap
