// The command-line reader: a table of command lines through a small table of
// options (what each sets, in order, and the first fault), then each tool's
// own table on every kind of word, with the lines the tools show.
#include "base/long_options.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "qvsexport/qvsexport_run.h"
#include "qvsinfo/qvsinfo_run.h"
#include "qvswrap/options.h"
#include "support/case_table.h"

namespace qvswrap {
namespace {

// What the options set, one entry per option read.
struct option_log {
    // Each option that is read appends one entry ending in ";", so the text keeps both the order
    // and the repeats: --name=x --flag --name y gives "name=x;flag;name=y;".
    std::string text;
};

// Each row's function applies one option to the log and returns an empty string when it accepts
// the value, or the line of the refusal. The last text of "name" is the line expected when its
// value is missing at the end of the command line. One row takes a value and the other does not,
// so each kind of fault can be reached with just these two.
constexpr option_row<option_log> logged_rows[] = {
    {"flag", no_value, [](option_log& log, std::string_view) {
         log.text += "flag;";
         return std::string();
     }},
    {"name", with_value,
     [](option_log& log, std::string_view value) {
         // The check comes before the append, so a refused value leaves no entry in the log. The
         // rows with "bad" rely on this when they expect an empty set.
         if (value == "bad") return std::string("no bad names");
         log.text += "name=" + std::string(value) + ";";
         return std::string();
     },
     "--name needs a name"},
};

// One command line with everything its reading must leave behind. Operands and set are compared on
// a fault too, so a row with a fault also states what had been read before it.
struct reading_case {
    const char* name;
    // Decides what becomes of a word such as -x: with one setting it is kept as an operand, with
    // the other it is an unknown option. A lone "-" and an empty word are operands under both.
    dash_words dashes;
    std::vector<std::string> words;
    std::vector<std::string> operands;
    std::string set;    // what the options set, in order
    std::string fault;  // "" or "KIND WORD NAME: LINE"
};

// Puts a fault on one line so that a row can state it as a single string. An unknown option has
// neither a name nor a line, which is why those rows end in a space, a colon and a space, as in
// "unknown -x : ".
std::string option_fault_text(const option_fault& f) {
    // The fault's kind is used as an index into this array, so the words must stay in the order of
    // the enumerators, and a new kind needs its word here as well.
    const char* kinds[] = {"unknown", "takes_no_value", "needs_value", "refused"};
    return std::string(kinds[static_cast<int>(f.which)]) + " " + f.word + " " + f.name + ": " +
           f.line;
}

// Short names for the two settings, so that a row of the table fits on a line or two.
constexpr dash_words dashes_operands = dash_words::operands;
constexpr dash_words dashes_refused = dash_words::unknown_options;

// The rows with faults show that reading stops at the first fault and takes nothing back: --flag
// --nope --name=bad leaves "flag;" set, reports --nope and never gets to the bad name. The word in
// a fault is the option as typed, so --name=bad is reported whole, while --name followed by bad is
// reported as --name.
const reading_case reading_cases[] = {
    {"plain_words_are_operands", dashes_operands, {"a", "b"}, {"a", "b"}, "", ""},
    {"options_anywhere_in_order", dashes_operands, {"--name=x", "a", "--flag", "b", "--name", "y"},
     {"a", "b"}, "name=x;flag;name=y;", ""},
    {"a_value_apart_is_the_next_word_whatever_it_is", dashes_operands, {"--name", "--flag", "a"},
     {"a"}, "name=--flag;", ""},
    {"a_value_apart_may_be_the_end_marker", dashes_operands, {"--name", "--", "--flag"}, {},
     "name=--;flag;", ""},
    {"an_empty_value_after_the_equals_sign", dashes_operands, {"--name="}, {}, "name=;", ""},
    {"the_value_keeps_later_equals_signs", dashes_operands, {"--name=a=b"}, {}, "name=a=b;", ""},
    {"double_dash_ends_the_options", dashes_operands, {"a", "--", "--flag", "--", "-x"},
     {"a", "--flag", "--", "-x"}, "", ""},
    {"dash_words_stay_operands", dashes_operands, {"-5", "-x", "-", "", "-flag"},
     {"-5", "-x", "-", "", "-flag"}, "", ""},
    {"a_lone_dash_is_an_operand_either_way", dashes_refused, {"-", ""}, {"-", ""}, "", ""},
    {"dash_words_refused", dashes_refused, {"a", "-x"}, {"a"}, "", "unknown -x : "},
    {"a_negative_number_refused_with_them", dashes_refused, {"-5"}, {}, "", "unknown -5 : "},
    {"a_dash_word_with_a_value", dashes_refused, {"-x=1"}, {}, "", "unknown -x=1 : "},
    {"dash_words_after_the_end_marker", dashes_refused, {"--", "-x"}, {"-x"}, "", ""},
    {"unknown_long_option", dashes_operands, {"--nope=1"}, {}, "", "unknown --nope=1 : "},
    {"unknown_with_an_empty_value", dashes_operands, {"--x="}, {}, "", "unknown --x= : "},
    {"an_empty_name_is_not_the_end_marker", dashes_operands, {"--=x", "a"}, {}, "",
     "unknown --=x : "},
    {"three_dashes", dashes_operands, {"---"}, {}, "", "unknown --- : "},
    {"names_match_whole_and_by_case", dashes_operands, {"--fla"}, {}, "", "unknown --fla : "},
    {"a_longer_name", dashes_operands, {"--flags"}, {}, "", "unknown --flags : "},
    {"another_case", dashes_operands, {"--Flag"}, {}, "", "unknown --Flag : "},
    {"a_value_to_an_option_without_one", dashes_operands, {"--flag=1"}, {}, "",
     "takes_no_value --flag=1 flag: "},
    {"an_empty_value_to_an_option_without_one", dashes_operands, {"--flag="}, {}, "",
     "takes_no_value --flag= flag: "},
    {"a_value_missing_at_the_end", dashes_operands, {"a", "--name"}, {"a"}, "",
     "needs_value --name name: --name needs a name"},
    {"a_refused_value", dashes_operands, {"--name=bad"}, {}, "",
     "refused --name=bad name: no bad names"},
    {"a_refused_value_apart", dashes_operands, {"--name", "bad"}, {}, "",
     "refused --name name: no bad names"},
    {"the_first_fault_stops_the_reading", dashes_operands, {"--flag", "--nope", "--name=bad"}, {},
     "flag;", "unknown --nope : "},
    {"a_refusal_before_an_unknown_option", dashes_operands, {"--name=bad", "--nope"}, {}, "",
     "refused --name=bad name: no bad names"},
};

// The variable exists for its initializer, which registers the rows while the program's globals
// are being set up. The table holds strings and vectors and is itself filled at that time, so it
// must stay above this definition: within one source file such variables are initialized in the
// order they are written.
const bool reading_cases_registered = testing::register_rows(
    "Words/OptionTable", "ReadsTheCommandLine", reading_cases, [](const reading_case& c) {
        // The log and the operand list are new for each row, so nothing set by one command line
        // can show up in the next.
        option_log log;
        std::vector<std::string> found;
        std::optional<option_fault> fault =
            read_options<option_log>(c.words, logged_rows, c.dashes, log, found);
        // No fault compares as an empty string, so a row with an empty fault also asserts that the
        // reading succeeded.
        EXPECT_EQ(fault ? option_fault_text(*fault) : "", c.fault);
        EXPECT_EQ(found, c.operands);
        EXPECT_EQ(log.text, c.set);
    });

// Each tool's reading of a command line: the operands, a detail of what was
// set, and the line of the fault as the tool shows it.
struct tool_reading {
    std::vector<std::string> operands;
    // A summary of the option values a tool's function chooses to show. It stays empty when there
    // is a fault.
    std::string detail;
    std::string fault;
};

// Stream output with its default settings writes up to six significant digits and no trailing
// zeros, so 10.0 gives "10" and 2.5 gives "2.5". std::to_string would give "10.000000", and the
// expected details would no longer match.
std::string reading_number(double value) {
    std::ostringstream text;
    text << value;
    return text.str();
}

// The parser returns either a fault or a command line in one variant, and both are turned into the
// common tool_reading here.
tool_reading qvswrap_reading(const std::vector<std::string>& words) {
    auto parsed = parse_command_line(words);
    // std::get_if gives a null pointer when the variant holds something other than a fault, so the
    // branch is taken for faults only.
    if (auto* fault = std::get_if<usage_fault>(&parsed)) {
        // The suffix records whether the usage is to be shown with the message. In the table an
        // unknown option asks for it, while the refused value --skip x does not.
        return {{}, "", fault->message + (fault->show_usage ? " (and the usage)" : "")};
    }
    const command_line& line = std::get<command_line>(parsed);
    // The skip is shown when it was given, not when it differs from zero, so --skip=0 would read
    // "skip=0" and its absence "". With --skip=8 --skip=4 the detail is "skip=4", as the last one
    // counts.
    return {line.operands, line.skip_given ? "skip=" + std::to_string(line.request.skip) : "", ""};
}

tool_reading qvsinfo_reading(const std::vector<std::string>& words) {
    parsed_info_options parsed = parse_info_options(words);
    const info_options& o = parsed.options;
    // An empty error means success. On an error the operands are left out, so the row "a", "-x"
    // expects an empty list even though "a" came before the fault.
    if (!parsed.error.empty()) return {{}, "", parsed.error};
    // The seconds appear only together with a plot. The row --plot --json a gives none, so its
    // "seconds=10" pins the default.
    return {o.files, o.plot ? "plot=" + *o.plot + " seconds=" + reading_number(o.seconds) : "", ""};
}

tool_reading qvsexport_reading(const std::vector<std::string>& words) {
    parsed_export_options parsed = parse_export_options(words);
    const export_options& o = parsed.options;
    if (!parsed.error.empty()) return {{}, "", parsed.error};
    // The start is shown whether or not it was given, so a successful row without --start expects
    // "start=0".
    return {o.operands, "start=" + reading_number(o.start), ""};
}

// One row for any of the tools: the function pointer picks the tool, so all of them share one
// table and one check.
struct tool_case {
    const char* name;
    tool_reading (*read)(const std::vector<std::string>&);
    std::vector<std::string> words;
    tool_reading expected;
};

// The same kind of word can be answered differently by each tool, and the rows pin that. A value
// given to a flag is "takes no value" in qvswrap but an unknown option in the other two. In
// qvsexport, --labels at the end of the line is a fault, while --labels= with nothing after it is
// accepted as given.
const tool_case tool_cases[] = {
    // qvswrap: every word of one dash is an operand (a channel count -5).
    {"qvswrap_dash_words_are_operands", qvswrap_reading, {"-x", "-", "-5", ""},
     {{"-x", "-", "-5", ""}, "", ""}},
    {"qvswrap_end_marker", qvswrap_reading, {"a", "--", "--skip=1"}, {{"a", "--skip=1"}, "", ""}},
    {"qvswrap_value_apart_and_options_after_operands", qvswrap_reading, {"a", "b", "--skip", "8"},
     {{"a", "b"}, "skip=8", ""}},
    {"qvswrap_repeated_option", qvswrap_reading, {"--skip=8", "--skip=4"}, {{}, "skip=4", ""}},
    {"qvswrap_empty_name", qvswrap_reading, {"--=x"},
     {{}, "", "Unknown option --=x (and the usage)"}},
    {"qvswrap_unknown_empty_value", qvswrap_reading, {"--x="},
     {{}, "", "Unknown option --x= (and the usage)"}},
    {"qvswrap_value_to_a_flag", qvswrap_reading, {"--version="},
     {{}, "", "Option --version takes no value (and the usage)"}},
    {"qvswrap_missing_value", qvswrap_reading, {"a", "--skip"},
     {{}, "", "Option --skip needs a value (and the usage)"}},
    {"qvswrap_refused_value_apart", qvswrap_reading, {"--skip", "x"},
     {{}, "", "Invalid --skip=x: it must be a whole number of bytes, 0 or more"}},

    // qvsinfo: a word of one dash is an unknown option, but "-" is a file.
    {"qvsinfo_lone_dash_and_empty_word_are_files", qvsinfo_reading, {"-", ""}, {{"-", ""}, "", ""}},
    {"qvsinfo_dash_word", qvsinfo_reading, {"a", "-x"}, {{}, "", "unknown option -x"}},
    {"qvsinfo_negative_number", qvsinfo_reading, {"-5"}, {{}, "", "unknown option -5"}},
    {"qvsinfo_end_marker", qvsinfo_reading, {"--", "-x", "--json", "--"},
     {{"-x", "--json", "--"}, "", ""}},
    {"qvsinfo_empty_name", qvsinfo_reading, {"--=x", "a"}, {{}, "", "unknown option --=x"}},
    {"qvsinfo_unknown_empty_value", qvsinfo_reading, {"--x=", "a"},
     {{}, "", "unknown option --x="}},
    {"qvsinfo_value_to_a_flag", qvsinfo_reading, {"--stats=", "a"},
     {{}, "", "unknown option --stats="}},
    {"qvsinfo_value_apart_is_the_next_word", qvsinfo_reading, {"--plot", "--json", "a"},
     {{"a"}, "plot=--json seconds=10", ""}},
    {"qvsinfo_repeated_options_and_options_after_files", qvsinfo_reading,
     {"--plot=a.svg", "f", "--seconds", "1", "--plot", "b.svg", "--seconds=2.5"},
     {{"f"}, "plot=b.svg seconds=2.5", ""}},
    {"qvsinfo_missing_plot", qvsinfo_reading, {"a", "--plot"},
     {{}, "", "--plot needs the name of the picture to write"}},
    {"qvsinfo_empty_plot", qvsinfo_reading, {"--plot=", "a"},
     {{}, "", "--plot needs the name of the picture to write"}},
    {"qvsinfo_missing_seconds", qvsinfo_reading, {"--plot", "p.svg", "a", "--seconds"},
     {{}, "", "--seconds needs a finite number of seconds above 0"}},

    // qvsexport: as qvswrap, every word of one dash is an operand.
    {"qvsexport_dash_words_are_operands", qvsexport_reading, {"--format=raw", "-x", "-5"},
     {{"-x", "-5"}, "start=0", ""}},
    {"qvsexport_standard_streams", qvsexport_reading, {"-", "--format", "raw", "-"},
     {{"-", "-"}, "start=0", ""}},
    {"qvsexport_end_marker", qvsexport_reading, {"--format=raw", "--", "--a", "--"},
     {{"--a", "--"}, "start=0", ""}},
    {"qvsexport_repeated_options_after_operands", qvsexport_reading,
     {"a.qvs", "--start=1", "b.raw", "--start", "0.5"}, {{"a.qvs", "b.raw"}, "start=0.5", ""}},
    {"qvsexport_empty_name", qvsexport_reading, {"--=x", "a.qvs", "b.raw"},
     {{}, "", "unknown option --=x"}},
    {"qvsexport_value_to_a_flag", qvsexport_reading, {"--help="},
     {{}, "", "unknown option --help="}},
    {"qvsexport_missing_format", qvsexport_reading, {"a.qvs", "b.raw", "--format"},
     {{}, "", "--format needs raw, wav, edf or csv"}},
    {"qvsexport_missing_channels", qvsexport_reading, {"a.qvs", "b.raw", "--channels"},
     {{}, "", "--channels=: no channel given"}},
    {"qvsexport_missing_start", qvsexport_reading, {"a.qvs", "b.raw", "--start"},
     {{}, "", "--start needs a number of seconds"}},
    {"qvsexport_missing_duration", qvsexport_reading, {"a.qvs", "b.raw", "--duration"},
     {{}, "", "--duration needs a number of seconds"}},
    {"qvsexport_missing_labels", qvsexport_reading, {"a.qvs", "b.csv", "--labels"},
     {{}, "", "--labels needs a list of labels"}},
    {"qvsexport_empty_labels_are_given", qvsexport_reading, {"a.qvs", "b.csv", "--labels="},
     {{"a.qvs", "b.csv"}, "start=0", ""}},
    {"qvsexport_missing_unit", qvsexport_reading, {"a.qvs", "b.edf", "--unit"},
     {{}, "", "--unit needs a unit of at most 8 ASCII characters"}},
    {"qvsexport_missing_values", qvsexport_reading, {"a.qvs", "b.csv", "--values"},
     {{}, "", "--values needs calibrated or stored"}},
};

// As with the first table, the initializer does the registering, so tool_cases must be defined
// before it.
const bool tool_cases_registered = testing::register_rows(
    "Tools/CommandLine", "ReadsEveryKindOfWord", tool_cases, [](const tool_case& c) {
        const tool_reading got = c.read(c.words);
        // The members are compared one at a time, so a failure names the part that differs. The
        // fault comes first because an unexpected one also empties the other two.
        EXPECT_EQ(got.fault, c.expected.fault);
        EXPECT_EQ(got.operands, c.expected.operands);
        EXPECT_EQ(got.detail, c.expected.detail);
    });

}  // namespace
}  // namespace qvswrap
