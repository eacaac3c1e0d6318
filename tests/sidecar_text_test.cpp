// What the sidecar readers share: the check of the data file name a sidecar
// states, key=value text, exact quotients of decimals, calendar seconds,
// and the zone of a start stated as local time.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <variant>

#include "base/time_text.h"
#include "formats/sidecar_text.h"
#include "formats/xml_reading.h"
#include "support/case_table.h"

namespace qvswrap::sidecar_text_tests {

using namespace std::string_literals;

// Checks the text helpers that the sidecar readers share, both through tables of cases and through
// single tests. Each table is an array of rows with a check function beside it; register_rows
// copies a row into a closure and registers one GoogleTest test for it while the program's globals
// are initialised. A table therefore has to stand above the constant that registers it. Most
// helpers return either a value or a format_error, and the checks compare the whole message, so
// rewording a refusal means changing the rows here too.
struct name_case {
    const char* name;
    std::string stated;
    const char* refusal;  // the words after the quoted name; nullptr where accepted
};

// Rows sit on both sides of a rule: "CON" and "COM1.dat" are devices, while "console.eeg" and
// "COM10" are accepted, so a device name must match the whole part before the extension. Where
// several rules fit, the row fixes which is reported: "/etc/passwd" is called absolute rather than
// a name with a folder part, and "C:rec.eeg" gets the drive letter message, not the one about ":".
// The s suffix on NulByte keeps the bytes after the NUL in the string.
const name_case name_cases[] = {
    {"PlainName", "rec.eeg", nullptr},
    {"Blanks", "my rec 01.eeg", nullptr},
    {"Utf8", "m\xC3\xBCller.eeg", nullptr},
    {"DotsInside", "rec..eeg", nullptr},
    {"LeadingDots", "..rec", nullptr},
    {"NoExtension", "100", nullptr},
    {"DeviceLookalike", "console.eeg", nullptr},
    {"TwoDigitPort", "COM10", nullptr},
    {"Empty", "", nullptr},
    {"Dot", ".", "names a folder"},
    {"DotDot", "..", "names a folder"},
    {"Parent", "../rec.eeg", "has a folder part"},
    {"Subfolder", "sub/rec.eeg", "has a folder part"},
    {"BackslashFolder", "sub\\rec.eeg", "has a folder part"},
    {"Absolute", "/etc/passwd", "is an absolute path"},
    {"UncPath", "\\\\server\\share\\rec.eeg", "is an absolute path"},
    {"DriveRelative", "C:rec.eeg", "starts with a drive letter"},
    {"DrivePath", "c:\\data\\rec.eeg", "starts with a drive letter"},
    {"Stream", "rec.eeg:hidden", "holds a \":\", which on Windows names a stream of another file"},
    {"ControlByte", "rec\x01.eeg", "holds a control byte"},
    {"LineEnd", "rec.eeg\n", "holds a control byte"},
    {"NulByte", "rec\0.eeg"s, "holds a control byte"},
    {"TrailingDot", "rec.eeg.", "ends in a dot or blank, which Windows drops"},
    {"TrailingBlank", "rec.eeg ", "ends in a dot or blank, which Windows drops"},
    {"Console", "CON", "names a device on Windows"},
    {"NulWithExtension", "nul.eeg", "names a device on Windows"},
    {"SerialPort", "COM1.dat", "names a device on Windows"},
    {"PrinterPort", "lpt9", "names a device on Windows"},
    {"ConsoleInput", "CONIN$", "names a device on Windows"},
};

// Builds the expected message from the row: "." with "names a folder" becomes: its DataFile "."
// names a folder, followed by the shared ending about plain file names.
void check_name(const name_case& c) {
    const std::optional<format_error> refusal = data_name_refusal("DataFile", c.stated);
    // The empty name comes first because its message has another form, with neither a quoted value
    // nor the shared ending. Its row holds nullptr as refusal although the name is refused, so the
    // nullptr test below would misjudge it.
    if (c.stated.empty()) {
        ASSERT_TRUE(refusal);
        EXPECT_EQ(refusal->message, "its DataFile names no file");
        return;
    }
    if (c.refusal == nullptr) {
        // GoogleTest evaluates the streamed message only when the expectation fails, and then the
        // optional does hold an error.
        EXPECT_FALSE(refusal) << refusal->message;
        return;
    }
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->message, "its DataFile " + quoted_value(c.stated) + " " + c.refusal +
                                    ": a data file must be a plain file name in the sidecar's own "
                                    "folder");
}
// Initialising this constant registers the rows, which has to happen before RUN_ALL_TESTS. The
// names come out as Names/DataFileName.PlainNamesOnly/Dot and so on.
const bool name_cases_registered =
    testing::register_rows("Names/DataFileName", "PlainNamesOnly", name_cases, check_name);

TEST(DataFileName, TheSidecarItselfIsNoDataFile) {
    // The third argument is the sidecar's own path. Only its last part counts and case is ignored,
    // so "REC.vhdr" matches "data/rec.vhdr".
    EXPECT_EQ(data_name_refusal("DataFile", "REC.vhdr", "data/rec.vhdr")->message,
              "its DataFile \"REC.vhdr\" names the sidecar itself, not a data file beside it");
    // Sharing the stem with the sidecar is normal for a data file; the names must agree with their
    // extension to be refused.
    EXPECT_FALSE(data_name_refusal("DataFile", "rec.eeg", "data/rec.vhdr"));
}

TEST(DataFileName, TheRefusalQuotesWhatIsStated) {
    EXPECT_EQ(data_name_refusal("DataFile", "../rec.eeg")->message,
              "its DataFile \"../rec.eeg\" has a folder part: a data file must be a plain file "
              "name in the sidecar's own folder");
    // Control bytes shown as "?", a long name cut.
    EXPECT_EQ(quoted_value("a\x1B[2Jb"), "\"a?[2Jb\"");
    // The cut keeps 60 characters and puts the dots inside the closing quote.
    EXPECT_EQ(quoted_value(std::string(70, 'x')), "\"" + std::string(60, 'x') + "...\"");
    // The micro sign is two bytes in UTF-8 and passes unchanged, so bytes above 0x7F are not
    // replaced merely for being outside ASCII.
    EXPECT_EQ(quoted_value("\xC2\xB5V"), "\"\xC2\xB5V\"");
    // C2 9B is the UTF-8 form of the control character U+009B and becomes one "?", as does a lone
    // 9B byte, while a lone B5 stays. The literals are split because a hex escape takes in the hex
    // digits that follow it: "\x9B2" would be read as one longer escape.
    EXPECT_EQ(quoted_value("a\xC2\x9B" "2Jb\x9B" "1m\xB5"), "\"a?2Jb?1m\xB5\"");
}

TEST(SidecarNames, ExtensionsReplacedAndCompared) {
    EXPECT_EQ(with_extension("data/rec.eeg", ".vhdr"), "data/rec.vhdr");
    // Only the last extension is replaced; the dots before it belong to the name.
    EXPECT_EQ(with_extension("rec.imec0.ap.bin", ".meta"), "rec.imec0.ap.meta");
    // A dot in a folder name starts no extension, so the new one is appended to "100".
    EXPECT_EQ(with_extension("a.b/100", ".hea"), "a.b/100.hea");
    // A leading dot starts no extension either. The has_extension check of ".vhdr" below follows
    // the same rule.
    EXPECT_EQ(with_extension(".hidden", ".xml"), ".hidden.xml");
    // Both kinds of slash separate folders, whatever the platform.
    EXPECT_EQ(file_name_part("a/b\\c.vhdr"), "c.vhdr");
    EXPECT_TRUE(has_extension("REC.VHDR", ".vhdr"));
    EXPECT_FALSE(has_extension(".vhdr", ".vhdr"));
    EXPECT_FALSE(has_extension("rec.vhd", ".vhdr"));
}

TEST(KeyValueText, SectionsEntriesAndComments) {
    // The text mixes CRLF and LF line ends. The list at the end names sections whose lines are
    // skipped, so the free text under [Comment] is no error.
    const auto read = read_key_value_text(
        "top = 1\r\n"
        "; a comment\n"
        "# another\n"
        "\n"
        "[First]\n"
        "  Key = some value  \r\n"
        "Other=a=b\n"
        "[Comment]\n"
        "free text, no equals sign\n"
        "Key=skipped\n"
        "[Last]\n"
        "empty=\n",
        {"Comment"});
    ASSERT_TRUE(std::holds_alternative<key_value_text>(read)) << std::get<format_error>(read).message;
    const key_value_text& t = std::get<key_value_text>(read);
    // The entries before the first header form a section with an empty name, and the skipped
    // [Comment] still counts: "", First, Comment and Last.
    ASSERT_EQ(t.sections.size(), 4u);
    EXPECT_EQ(find_entry(t, "", "TOP")->value, "1");
    EXPECT_EQ(find_entry(t, "First", "key")->value, "some value");
    EXPECT_EQ(find_entry(t, "First", "key")->line, 6u);
    // Only the first "=" separates key from value.
    EXPECT_EQ(find_entry(t, "First", "Other")->value, "a=b");
    EXPECT_EQ(find_entry(t, "Comment", "Key"), nullptr);
    // An entry without a value is found and holds an empty string, whereas a missing key or
    // section gives nullptr.
    EXPECT_EQ(find_entry(t, "Last", "empty")->value, "");
    EXPECT_EQ(find_entry(t, "Missing", "empty"), nullptr);
    EXPECT_EQ(find_entry(t, "First", "Missing"), nullptr);
}

// A marker file of a long recording holds hundreds of thousands of
// entries, and a hostile one within the size read as many sections: each
// key is found, and the one given again, as fast as the text is read (a
// search of the entries before each one took minutes here).
TEST(KeyValueText, ManyEntriesAndSectionsReadInLinearTime) {
    constexpr int keys = 300000, sections = 100000;
    std::string markers = "[Marker Infos]\n";
    for (int k = 1; k <= keys; ++k) markers += "Mk" + std::to_string(k) + "=Stimulus,S1," + std::to_string(k) + ",1,0\n";
    std::string more;
    for (int s = 1; s <= sections; ++s) more += "[S" + std::to_string(s) + "]\n";
    const auto started = std::chrono::steady_clock::now();
    const auto read = read_key_value_text(markers + more);
    ASSERT_TRUE(std::holds_alternative<key_value_text>(read)) << std::get<format_error>(read).message;
    const key_value_text& t = std::get<key_value_text>(read);
    // A step of 997 looks up 301 keys spread over the section. The lookups run inside the timed
    // part, so a slow find_entry shows here as well.
    for (int k = 1; k <= keys; k += 997) {
        ASSERT_NE(find_entry(t, "Marker Infos", "MK" + std::to_string(k)), nullptr) << k;
    }
    EXPECT_EQ(find_entry(t, "Marker Infos", "mk300000")->line, 300001u);
    EXPECT_EQ(std::get<format_error>(read_key_value_text(markers + "mk1=again\n")).message,
              "its key \"mk1\" is given twice, on line 2 and line 300002");
    EXPECT_EQ(std::get<format_error>(read_key_value_text(markers + more + "[S1]\n")).message,
              "its section [S1] comes twice (again on line 400002)");
    // The limit covers three full reads as well as the lookups.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

struct text_refusal {
    const char* name;
    std::string text;
    const char* message;
};

// KeyTwice differs in case between its two keys: they count as the same, and the message quotes
// the later spelling. NulByte needs the s suffix, since a plain literal would end the text after
// "b=".
const text_refusal text_refusals[] = {
    {"StrayLine", "[A]\nx=1\nno equals here\n",
     "its line 3, \"no equals here\", is neither a key=value entry, a [section] nor a comment"},
    {"EmptyKey", "=1\n", "its line 1, \"=1\", is neither a key=value entry, a [section] nor a comment"},
    {"KeyTwice", "[A]\nKey=1\nkey=2\n", "its key \"key\" is given twice, on line 2 and line 3"},
    {"SectionTwice", "[A]\n[B]\n[A]\n", "its section [A] comes twice (again on line 3)"},
    {"NulByte", "a=1\nb=\0\n"s, "its line 2 holds a NUL byte: it is not text"},
};

void check_text_refusal(const text_refusal& c) {
    const auto read = read_key_value_text(c.text);
    ASSERT_TRUE(std::holds_alternative<format_error>(read));
    EXPECT_EQ(std::get<format_error>(read).message, c.message);
}
const bool text_refusals_registered =
    testing::register_rows("Refusals/KeyValueText", "NamesTheLine", text_refusals, check_text_refusal);

TEST(KeyValueText, LinesCountedFromTheFirstLineGiven) {
    const auto read = read_key_value_text("a=1\nbad\n", {}, 2);
    EXPECT_EQ(std::get<format_error>(read).message,
              "its line 3, \"bad\", is neither a key=value entry, a [section] nor a comment");
}

struct quotient_case {
    const char* name;
    // The factors of each list are multiplied: {"1e6", "0.6"} over {"512", "500"} is 600000 /
    // 256000 = 2.34375. Copying a row copies only the list's handle, so the registered closures
    // read the arrays behind the table, which must keep static lifetime.
    std::initializer_list<std::string_view> numerator, denominator;
    double expected;
};

// Each expected value is a quotient of two integers that a double holds
// exactly, so the one division rounds as the exact value does.
const quotient_case quotient_cases[] = {
    {"RateOfAQuarterMicrosecondInterval", {"1e6"}, {"3906.25"}, 256},
    {"RateOfAThirdOfAMillisecond", {"1e6"}, {"333.333"}, 1e9 / 333333.0},
    {"RateOfAFractionOfAMicrosecond", {"1e6"}, {"0.7"}, 1e7 / 7.0},
    {"SpikeGlxMicrovoltsPerBit", {"1e6", "0.6"}, {"512", "500"}, 2.34375},
    {"NeuroScopeMicrovoltsPerBit", {"1e6", "20"}, {"65536", "1000"}, 0.30517578125},
    {"WfdbScale", {"1"}, {"200"}, 1.0 / 200.0},
    {"WfdbOffset", {"-1024"}, {"200"}, -1024.0 / 200.0},
    {"NegativeOverNegative", {"-3"}, {"-4"}, 0.75},
    {"ExponentsAndTrailingZeros", {"2.5E+3"}, {"0.0500"}, 50000},
    {"DigitsPast53Bits", {"123456789012345678901234"}, {"1"}, 123456789012345678901234.0},
};

void check_quotient(const quotient_case& c) {
    // EXPECT_EQ compares doubles exactly; a result that is off in its last bit through a second
    // rounding fails.
    EXPECT_EQ(decimal_quotient(c.numerator, c.denominator), c.expected);
}
const bool quotient_cases_registered =
    testing::register_rows("Exact/DecimalQuotient", "RoundsOnce", quotient_cases, check_quotient);

TEST(DecimalQuotient, TextsThatAreNoNumbersGiveNaN) {
    EXPECT_TRUE(std::isnan(decimal_quotient({"1e6"}, {"12 Hz"})));
    // Hexadecimal is refused, although strtod would read it as 16.
    EXPECT_TRUE(std::isnan(decimal_quotient({"0x10"}, {})));
    EXPECT_EQ(stated_decimal(" 1.5 "), 1.5);
    EXPECT_FALSE(stated_decimal("1.5.0"));
    EXPECT_FALSE(stated_decimal("inf"));
    // A number beyond the range of a double gives no value rather than infinity.
    EXPECT_FALSE(stated_decimal("1e999"));
    // Leading zeros do not make a count octal, which would give 34.
    EXPECT_EQ(stated_count("0042"), 42u);
    EXPECT_FALSE(stated_count("-1"));
    EXPECT_FALSE(stated_count("4.0"));
    // The lowest value has no positive counterpart in 64 bits, so reading the digits as a signed
    // number and negating it afterwards would fail here.
    EXPECT_EQ(stated_integer("-9223372036854775808"), INT64_MIN);
    EXPECT_FALSE(stated_integer("9223372036854775808"));
    EXPECT_EQ(stated_integer("+7"), 7);
}

TEST(CalendarSeconds, DatesThatExistAndThoseThatDoNot) {
    EXPECT_EQ(seconds_of({1970, 1, 1, 0, 0, 0}), 0);
    // 10957 days to 2000, 31 of January and 28 of February, and noon.
    EXPECT_EQ(seconds_of({2000, 2, 29, 12, 0, 0}), 951825600);
    // Times before 1970 count backwards, so -1 is a valid result and cannot serve as a mark of
    // failure.
    EXPECT_EQ(seconds_of({1969, 12, 31, 23, 59, 59}), -1);
    EXPECT_FALSE(seconds_of({2001, 2, 29, 0, 0, 0}));
    // 1900 divides by 100 but not by 400 and has no 29 February, unlike 2000 above.
    EXPECT_FALSE(seconds_of({1900, 2, 29, 0, 0, 0}));
    EXPECT_FALSE(seconds_of({2020, 4, 31, 0, 0, 0}));
    EXPECT_FALSE(seconds_of({2020, 13, 1, 0, 0, 0}));
    EXPECT_FALSE(seconds_of({2020, 1, 0, 0, 0, 0}));
    EXPECT_FALSE(seconds_of({2020, 1, 1, 24, 0, 0}));
    // A leap second was inserted at this moment, but Unix time has no number of its own for it, so
    // second 60 is refused.
    EXPECT_FALSE(seconds_of({2016, 12, 31, 23, 59, 60}));
    // The outer values are the first second of year 1 and the last of year 9999. Going to calendar
    // fields and back must return the same number, also for negative ones.
    for (std::int64_t s : {std::int64_t{-62135596800}, std::int64_t{1384359243},
                           std::int64_t{4102444799}, std::int64_t{253402300799}}) {
        EXPECT_EQ(seconds_of(utc_calendar(s)), s);
    }
}

struct start_case {
    const char* name;
    // The start is in UTC, while the local time is a clock reading counted as if it were UTC. No
    // row sets both.
    std::optional<std::int64_t> start, local;
    std::optional<std::string_view> zone;
    // Empty where a refusal is expected; only then is the refusal field read.
    std::optional<std::int64_t> expected;
    const char* refusal;
};

// 2020-03-17T10:55:03 as if UTC: 1584442503.
constexpr std::int64_t local_clock = 1584442503;
// A zone east of UTC is ahead of it, so its offset is subtracted: +01:00 gives 1584442503 - 3600 =
// 1584438903, and -05:30 adds 19800. Both limits, -12:00 and +14:00, are themselves accepted.
const start_case start_cases[] = {
    {"UtcStart", 1384359243, std::nullopt, std::nullopt, 1384359243, nullptr},
    {"LocalEastOfUtc", std::nullopt, local_clock, "+01:00", local_clock - 3600, nullptr},
    {"LocalWestOfUtc", std::nullopt, local_clock, "-05:30", local_clock + 19800, nullptr},
    {"LocalAtUtc", std::nullopt, local_clock, "+00:00", local_clock, nullptr},
    {"FurthestEast", std::nullopt, local_clock, "+14:00", local_clock - 50400, nullptr},
    {"FurthestWest", std::nullopt, local_clock, "-12:00", local_clock + 43200, nullptr},
    {"LocalWithoutZone", std::nullopt, local_clock, std::nullopt, std::nullopt,
     "its start, 2020-03-17T10:55:03 in fileCreateTime, is a local time of a zone it does not "
     "state: give the zone, as --creation-time=header+01:00"},
    {"ZoneWithoutMinutes", std::nullopt, local_clock, "+1", std::nullopt,
     "the zone \"+1\" is not an offset from UTC of the form +HH:MM or -HH:MM, from -12:00 to +14:00"},
    {"ZonePastEast", std::nullopt, local_clock, "+14:01", std::nullopt,
     "the zone \"+14:01\" is not an offset from UTC of the form +HH:MM or -HH:MM, from -12:00 to +14:00"},
    {"ZonePastWest", std::nullopt, local_clock, "-12:30", std::nullopt,
     "the zone \"-12:30\" is not an offset from UTC of the form +HH:MM or -HH:MM, from -12:00 to +14:00"},
    {"ZoneMinutesPast59", std::nullopt, local_clock, "+01:60", std::nullopt,
     "the zone \"+01:60\" is not an offset from UTC of the form +HH:MM or -HH:MM, from -12:00 to +14:00"},
    {"ZoneForAUtcStart", 1384359243, std::nullopt, "+01:00", std::nullopt,
     "it states its start in UTC, 2013-11-13T16:14:03Z: a zone does not apply to it"},
    {"NoStart", std::nullopt, std::nullopt, std::nullopt, std::nullopt, "rec.oebin states no start time"},
};

void check_start(const start_case& c) {
    described_recording r;
    r.start_time = c.start;
    r.local_start_time = c.local;
    // This text is filled in even for rows with a usable start, where it must not surface. It is
    // the expected refusal only when there is no start at all, or a local one without a zone; a
    // malformed zone gets its own message.
    r.no_start_time = c.local ? zone_needed_text(*c.local, "fileCreateTime") : "rec.oebin states no start time";
    const auto got = stated_start_time(r, c.zone);
    if (c.expected) {
        ASSERT_TRUE(std::holds_alternative<std::int64_t>(got)) << std::get<format_error>(got).message;
        EXPECT_EQ(std::get<std::int64_t>(got), *c.expected);
    } else {
        ASSERT_TRUE(std::holds_alternative<format_error>(got));
        EXPECT_EQ(std::get<format_error>(got).message, c.refusal);
    }
}
const bool start_cases_registered =
    testing::register_rows("Zones/StatedStartTime", "AppliesTheZoneOfALocalStart", start_cases, check_start);

struct xml_refusal {
    const char* name;
    const char* text;
    const char* message;
};

// MismatchedEnd has the only line break in the table, so it alone shows that lines are counted.
// Empty input shares the message for text before the root, and &#0; is told apart from &#xZZ;,
// whose digits cannot be read.
const xml_refusal xml_refusals[] = {
    {"Doctype", "<!DOCTYPE p [<!ENTITY x \"y\">]><p/>", "its line 1 holds a DOCTYPE, which is not read"},
    {"UnknownEntity", "<p>&x;</p>", "its line 1 holds the reference &x;, which is not read"},
    {"BadCharacterReference", "<p>&#xZZ;</p>",
     "its line 1 holds the reference &#xZZ;, which is no character"},
    {"ZeroCharacter", "<p>&#0;</p>", "its line 1 holds the reference &#0;, which is not read"},
    {"MismatchedEnd", "<p>\n<a></b></p>", "its line 2 ends the element <a> with another end tag"},
    {"Unclosed", "<p><a>", "its line 1 ends inside the element <a>"},
    {"TwoRoots", "<p/><q/>", "its line 1 holds more after its root element <p>"},
    {"TextBeforeRoot", "x<p/>", "its line 1 holds text before its first element"},
    {"Empty", "", "its line 1 holds text before its first element"},
    {"AttributeTwice", "<p a='1' a='2'/>", "its line 1 gives the attribute a twice"},
    {"UnquotedAttribute", "<p a=1/>", "its line 1 holds an attribute without a quoted value"},
    {"UnendedComment", "<p><!-- x</p>", "its line 1 starts a comment that never ends"},
    {"NotAName", "<p>< a/></p>", "its line 1 holds a \"<\" that starts no element"},
};

void check_xml_refusal(const xml_refusal& c) {
    const auto read = read_xml(c.text);
    ASSERT_TRUE(std::holds_alternative<format_error>(read));
    EXPECT_EQ(std::get<format_error>(read).message, c.message);
}
const bool xml_refusals_registered =
    testing::register_rows("Refusals/XmlReading", "NamesTheLine", xml_refusals, check_xml_refusal);

// A start tag of 300,000 attributes (3 MB, within the size read) took
// minutes when each was checked against those before it.
TEST(XmlReading, ManyAttributesReadInLinearTime) {
    std::string tag = "<parameters";
    // The tag is left open so that the same text can be ended in two ways below: cleanly, or after
    // a second a7.
    for (int i = 0; i < 300000; ++i) tag += " a" + std::to_string(i) + "='1'";
    const auto started = std::chrono::steady_clock::now();
    const auto read = read_xml(tag + "/>");
    ASSERT_TRUE(std::holds_alternative<xml_element>(read));
    EXPECT_EQ(std::get<xml_element>(read).attributes.size(), 300000u);
    // The repeated attribute comes last, so it is noticed only after the 300,000 before it have
    // been taken in.
    EXPECT_EQ(std::get<format_error>(read_xml(tag + " a7='2'/>")).message,
              "its line 1 gives the attribute a7 twice");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

TEST(XmlReading, ElementsTextEntitiesAndWhatIsSkipped) {
    // Starts with a UTF-8 byte order mark and an XML declaration, neither of which may count as
    // text before the root.
    const auto read = read_xml(
        "\xEF\xBB\xBF<?xml version='1.0' encoding='UTF-8'?>\n"
        "<!-- made by hand -->\n"
        "<root version=\"1.0\" creator='x &amp; y'>\n"
        "  <a>1 &lt; 2 &#x263A;<![CDATA[<raw>]]></a>\n"
        "  <?skip this?>\n"
        "  <empty/>\n"
        "  <a>again</a>\n"
        "</root>\n<!-- after -->\n");
    ASSERT_TRUE(std::holds_alternative<xml_element>(read)) << std::get<format_error>(read).message;
    const xml_element& root = std::get<xml_element>(read);
    EXPECT_EQ(root.name, "root");
    ASSERT_EQ(root.attributes.size(), 2u);
    // Attributes keep the order of the tag, which the index relies on, and references in their
    // values are resolved.
    EXPECT_EQ(root.attributes[1].second, "x & y");
    const auto as = children_named(root, "a");
    ASSERT_EQ(as.size(), 2u);
    // Character data, references and CDATA join into one text. &#x263A; becomes its three UTF-8
    // bytes, and <raw> stays text because CDATA is not parsed for elements.
    EXPECT_EQ(as[0]->text, "1 < 2 \xE2\x98\xBA<raw>");
    EXPECT_EQ(as[1]->text, "again");
    EXPECT_EQ(children_named(root, "empty").size(), 1u);
}

TEST(XmlReading, NestingPastTheDepthIsRefused) {
    std::string deep;
    // The <= opens one element more than the depth allowed. The tags are never closed, so the
    // depth must be refused while reading, before the end of the text could be reported as falling
    // inside an element.
    for (std::size_t i = 0; i <= xml::max_depth; ++i) deep += "<a>";
    const auto read = read_xml(deep);
    // The 256 is written out in the message, so a change of xml::max_depth needs a change here.
    EXPECT_EQ(std::get<format_error>(read).message, "its line 1 nests elements deeper than 256");
}

}  // namespace qvswrap::sidecar_text_tests
