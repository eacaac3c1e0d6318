// The EDF header reader on crafted headers: the variants it reads, where
// each signal's samples lie in a data record and how many records are read,
// the numbers as EDF writers write them, the calibration, the start time,
// the choice of channels of one rate, and each refusal with its line.
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/time_text.h"
#include "formats/edf.h"
#include "edf_fixtures.h"
#include "support/case_table.h"
#include "support/memory_streams.h"

namespace qvswrap {
namespace {


// Drives the EDF header reader and the functions beside it with headers built from a spec. Most
// header tests change a default spec, turn it into bytes and pass the reader those bytes with a
// file size that also counts the data. That data is not in memory, so what is said about records
// comes from the size alone. Accepted and refused headers are tables of rows that share one
// checking function; the tests after them take channel choice, recording ends, rates, calibration
// and start times in turn. The tables are built during static initialisation, so the constants
// they use must be defined above them.
std::variant<edf_recording, format_error> read_spec(const edf_spec& s) {
    const bytes header = header_of(s);
    return read_edf_header(memory_header_source(header), header.size() + data_bytes_of(s));
}

// What the reader should give for an accepted header. Offsets and sizes are in bytes, two for each
// sample, and offsets count from the start of a data record, not of the file.
struct edf_expected {
    bool edf_plus;
    std::uint64_t records;
    edf_record_count count;
    std::uint64_t extra_bytes;
    std::vector<std::uint64_t> record_offsets;  // every signal's
    std::uint64_t record_bytes;
    const char* start;  // "" for none
};

// A row sets either expected or refusal. A null refusal marks the header as accepted, and expected
// is then dereferenced without a check, so it must be present.
struct edf_case {
    const char* name;
    edf_spec spec;
    std::optional<edf_expected> expected;
    const char* refusal;
};

// Each call starts from a fresh default spec, so a row states just what differs from the ordinary
// two-signal file and no row can affect another.
edf_spec with(std::function<void(edf_spec&)> change) {
    edf_spec s;
    change(s);
    return s;
}

// The result for the default spec: 256 samples of two bytes put the second signal at 512 and make
// a record of 1024. Rows that merely write the same numbers differently share it. It must stay
// above the tables, which copy it during static initialisation.
const edf_expected two_signals{true,     10,   edf_record_count::stated, 0,
                               {0, 512}, 1024, "2018-04-01T14:12:44Z"};

std::vector<edf_case> edf_accepted_cases() {
    return {
        {"EdfPlusTwoSignals", edf_spec{}, two_signals, nullptr},
        {"PlainEdf", with([](edf_spec& s) {
             s.reserved = "";
             s.recording = "patient study 7";
         }),
         edf_expected{
             false, 10, edf_record_count::stated, 0, {0, 512}, 1024, "2018-04-01T14:12:44Z"},
         nullptr},
        {"AnnotationsBetweenSignals", with([](edf_spec& s) {
             // The annotations signal takes room in the record like the others: 256 × 2 = 512
             // bytes, then 30 × 2 = 60, so the third signal starts at 572, and its 128 × 2 = 256
             // bytes end the record at 828.
             s.signals = {signal_spec{}, annotations(), signal_spec{"EEG Cz", "128"}};
         }),
         edf_expected{
             true, 10, edf_record_count::stated, 0, {0, 512, 572}, 828, "2018-04-01T14:12:44Z"},
         nullptr},
        {"UnknownCountTakesTheWholeRecordsThere", with([](edf_spec& s) {
             // With -1 the count comes from the size: 7268 bytes hold 7 records of 1024, and the
             // 100 left over are reported as extra.
             s.records = "-1";
             s.data_bytes = 7 * 1024 + 100;
         }),
         edf_expected{
             true, 7, edf_record_count::unknown, 100, {0, 512}, 1024, "2018-04-01T14:12:44Z"},
         nullptr},
        {"CutShortTakesTheWholeRecordsThere",
         with([](edf_spec& s) { s.data_bytes = 4 * 1024 + 1023; }),
         edf_expected{true, 4, edf_record_count::cut, 1023, {0, 512}, 1024, "2018-04-01T14:12:44Z"},
         nullptr},
        {"RecordsThatDoNotFillTheFile", with([](edf_spec& s) {
             // A stated count that fits is not raised to what the file could hold: 3 records are
             // read, and the other two and the odd byte, 2049 bytes, are extra.
             s.records = "3";
             s.data_bytes = 5 * 1024 + 1;
         }),
         edf_expected{true,
                      3,
                      edf_record_count::stated,
                      2 * 1024 + 1,
                      {0, 512},
                      1024,
                      "2018-04-01T14:12:44Z"},
         nullptr},
        {"NumbersAsWritersWriteThem", with([](edf_spec& s) {
             // A decimal point, a plus sign, a decimal comma, leading zeros and exponents all read
             // as numbers, even where a whole number is needed, as long as the value is whole.
             s.header_bytes = "768.0";
             s.records = "+10";
             s.duration = "1,0";
             s.signal_count = "02";
             s.signals[0].samples = "0000256";
             s.signals[0].physical_minimum = "-3,277E3";
             s.signals[1].samples = "2.56E2";
             s.signals[1].digital_minimum = "-32768.0";
             // Given outright, because the fixture's own count would take "2.56E2" as 2 samples
             // and arrive at 5160 bytes instead of 10240.
             s.data_bytes = 10240;
         }),
         two_signals, nullptr},
        {"FieldsPaddedWithNulBytes", with([](edf_spec& s) {
             // The explicit length keeps the NUL bytes in the string; built from the literal alone
             // it would stop at the first one. The fixture then fills the rest of the field with
             // spaces, so the reader meets both kinds of padding.
             s.records = std::string("10\0\0\0", 5);
             s.signals[0].samples = std::string("256\0", 4);
         }),
         two_signals, nullptr},
        {"NoValidStartDate", with([](edf_spec& s) {
             // Both sources of a date are spoilt here, the date field and the recording field. A
             // missing start time is no reason to refuse the file.
             s.date = "32.13.18";
             s.recording = "X";
         }),
         edf_expected{true, 10, edf_record_count::stated, 0, {0, 512}, 1024, ""}, nullptr},
        {"ControlCharactersInLabelsKept",
         with([](edf_spec& s) { s.signals[0].label = "F\x01p\x1b[1m"; }), two_signals, nullptr},
    };
}

std::vector<edf_case> edf_refused_cases() {
    return {
        {"Bdf", with([](edf_spec& s) {
             // The literal is split because B is a hexadecimal digit and would otherwise be read
             // as part of the \xFF escape.
             s.version =
                 "\xFF"
                 "BIOSEMI";
             s.reserved = "24BIT";
         }),
         std::nullopt, "it is a BDF file of 24-bit samples, not EDF's 16-bit ones"},
        {"OtherVersion", with([](edf_spec& s) { s.version = "1\x02"; }), std::nullopt,
         "its version field is \"1?\", not EDF's \"0\""},
        {"Discontinuous", with([](edf_spec& s) { s.reserved = "EDF+D"; }), std::nullopt,
         "it is EDF+D: its data records are not contiguous in time"},
        {"SignalCountNotANumber", with([](edf_spec& s) { s.signal_count = "two"; }), std::nullopt,
         "its signal count \"two\" is not a number"},
        {"NoSignals", with([](edf_spec& s) { s.signal_count = "0"; }), std::nullopt,
         "it states 0 signals"},
        {"NegativeSignals", with([](edf_spec& s) { s.signal_count = "-2"; }), std::nullopt,
         "it states -2 signals"},
        {"HeaderSizeDisagrees", with([](edf_spec& s) { s.header_bytes = "1024"; }), std::nullopt,
         "its header size field says \"1024\" bytes, where the header of 2 signals takes 768"},
        {"RecordCountNotANumber", with([](edf_spec& s) {
             // The data size is given because the fixture cannot convert "ten". With no data at
             // all, the row also shows that the count is judged before the file is found to hold
             // no whole record.
             s.records = "ten";
             s.data_bytes = 0;
         }),
         std::nullopt, "its data record count \"ten\" is not a number"},
        {"NoRecords", with([](edf_spec& s) { s.records = "0"; }), std::nullopt,
         "it states 0 data records"},
        {"NegativeRecords", with([](edf_spec& s) {
             s.records = "-2";
             s.data_bytes = 0;
         }),
         std::nullopt, "it states -2 data records"},
        {"DurationNotANumber", with([](edf_spec& s) { s.duration = "1s"; }), std::nullopt,
         "its data record duration \"1s\" is not a number"},
        {"DurationZero", with([](edf_spec& s) { s.duration = "0"; }), std::nullopt,
         "it states data records of \"0\" seconds, which hold no time"},
        {"DurationNegative", with([](edf_spec& s) { s.duration = "-1"; }), std::nullopt,
         "it states data records of \"-1\" seconds, which hold no time"},
        {"SamplesPerRecordNone", with([](edf_spec& s) {
             s.signals[1].samples = "0";
             s.data_bytes = 5120;
         }),
         std::nullopt,
         "signal 2 (\"EEG Fp2\"): its samples per data record \"0\" are not a count of at least 1"},
        {"SamplesPerRecordNotANumber", with([](edf_spec& s) {
             s.signals[1].samples = "x";
             s.data_bytes = 5120;
         }),
         std::nullopt,
         "signal 2 (\"EEG Fp2\"): its samples per data record \"x\" are not a count of at least 1"},
        {"PhysicalMinimumNotANumber",
         with([](edf_spec& s) { s.signals[0].physical_minimum = "-"; }), std::nullopt,
         "signal 1 (\"EEG Fp1\"): its physical minimum \"-\" is not a number"},
        {"DigitalMaximumNotAnInteger",
         with([](edf_spec& s) { s.signals[1].digital_maximum = "32767.5"; }), std::nullopt,
         "signal 2 (\"EEG Fp2\"): its digital maximum \"32767.5\" is not an integer"},
        {"AnnotationsAlone", with([](edf_spec& s) { s.signals = {annotations()}; }), std::nullopt,
         "it holds annotations alone, no signal of samples"},
        {"RecordPastTheFile", with([](edf_spec& s) { s.data_bytes = 1023; }), std::nullopt,
         "one data record takes 1024 bytes, more than the 1023 after its header: the file holds no "
         "whole record"},
        {"SamplesPerRecordPastCounting", with([](edf_spec& s) {
             // 9.2E18 would still fit a signed 64-bit integer, yet it is refused as a count. The
             // 9E15 used further down passes this check and fails only when the record is summed.
             s.signals[0].samples = "9.2E18";
             s.data_bytes = 4096;
         }),
         std::nullopt,
         "signal 1 (\"EEG Fp1\"): its samples per data record \"9.2E18\" are not a count of at "
         "least 1"},
        {"HugeSamplesPerRecord", with([](edf_spec& s) {
             // The size is worked out before it is compared with the file: 99999999 × 2 + 256 × 2
             // = 200000510 bytes.
             s.signals[0].samples = "99999999";
             s.data_bytes = 4096;
         }),
         std::nullopt,
         "one data record takes 200000510 bytes, more than the 4096 after its header: the file "
         "holds no whole record"},
        {"RecordSizeOverflows", with([](edf_spec& s) {
             // One signal takes 1.8E16 bytes, which fits, but 2100 of them come to 3.78E19, past
             // the 1.8E19 or so that 64 bits hold. The sum must be caught as it overflows, or a
             // wrapped total could look like a small record.
             s.signals.assign(2100, signal_spec{"S", "9E15"});
             s.data_bytes = 4096;
         }),
         std::nullopt, "one data record would take more bytes than a 64-bit count holds"},
    };
}

// Checks one row of either table. The message is compared whole, so any change to the reader's
// wording has to be made in the rows too.
void check_edf_case(const edf_case& c) {
    auto r = read_spec(c.spec);
    if (c.refusal) {
        ASSERT_TRUE(std::holds_alternative<format_error>(r));
        EXPECT_EQ(std::get<format_error>(r).message, c.refusal);
        // Zero tells a refusal of the contents from a failure to read them, which carries the
        // errno value instead.
        EXPECT_EQ(std::get<format_error>(r).read_error, 0);
        return;
    }
    // The message after << is evaluated only when the assertion fails, so std::get does not throw
    // for a header that was read.
    ASSERT_TRUE(std::holds_alternative<edf_recording>(r)) << std::get<format_error>(r).message;
    const edf_recording& e = std::get<edf_recording>(r);
    const edf_expected& x = *c.expected;
    EXPECT_EQ(e.edf_plus, x.edf_plus);
    // Computed from the number of signals rather than the spec's text, which may be written as
    // "768.0".
    EXPECT_EQ(e.header_bytes, 256 * (c.spec.signals.size() + 1));
    EXPECT_EQ(e.records, x.records);
    EXPECT_EQ(e.count, x.count);
    EXPECT_EQ(e.extra_bytes, x.extra_bytes);
    EXPECT_EQ(e.record_bytes, x.record_bytes);
    // This has to stop the check on a mismatch, because the loop indexes both the expected offsets
    // and the spec's signals by the same position.
    ASSERT_EQ(e.signals.size(), x.record_offsets.size());
    for (std::size_t i = 0; i < e.signals.size(); ++i) {
        EXPECT_EQ(e.signals[i].record_offset, x.record_offsets[i]) << i;
        EXPECT_EQ(e.signals[i].label, c.spec.signals[i].label);
        EXPECT_EQ(e.signals[i].annotations, c.spec.signals[i].label == "EDF Annotations");
    }
    EXPECT_EQ(e.start_time ? iso8601_utc(*e.start_time) : "", x.start);
    // Holds for the whole accepted table, whose rows write the duration as "1" or "1,0". A row
    // with another duration would need a field of its own in edf_expected.
    EXPECT_EQ(e.record_duration, 1.0);
}

// Initialised in the order written: the rows first, then the bool, whose initialiser registers
// them before the tests run.
const std::vector<edf_case> edf_accepted = edf_accepted_cases();
const bool edf_accepted_registered = testing::register_rows(
    "Variants/EdfHeader", "GivesWhereEachSignalIs", edf_accepted, check_edf_case);
const std::vector<edf_case> edf_refused = edf_refused_cases();
const bool edf_refused_registered = testing::register_rows(
    "Refusals/EdfHeader", "NamesWhatTheFileHolds", edf_refused, check_edf_case);

TEST(EdfHeader, SignalFieldsAsWritten) {
    edf_spec s;
    // The spaces around the label and the unit are to be trimmed. With 100 samples of two bytes,
    // the annotations signal starts at byte 200 of the record.
    s.signals = {signal_spec{"  EEG Fz ", "100", " uV ", "-500", "500.5", "-2048", "2047"},
                 annotations("20")};
    const edf_recording e = std::get<edf_recording>(read_spec(s));
    const edf_signal_header& fz = e.signals[0];
    EXPECT_EQ(fz.label, "EEG Fz");
    EXPECT_EQ(fz.unit, "uV");
    EXPECT_EQ(fz.transducer, "AgAgCl electrode");
    EXPECT_EQ(fz.prefiltering, "HP:0.1Hz LP:75Hz");
    EXPECT_EQ(fz.physical_minimum, -500.0);
    EXPECT_EQ(fz.physical_maximum, 500.5);
    EXPECT_EQ(fz.digital_minimum, -2048);
    EXPECT_EQ(fz.digital_maximum, 2047);
    EXPECT_EQ(fz.samples_per_record, 100u);
    EXPECT_EQ(e.signals[1].samples_per_record, 20u);
    EXPECT_EQ(e.signals[1].record_offset, 200u);
    EXPECT_EQ(e.record_duration_text, "1");
    EXPECT_EQ(e.stated_records, 10);
}

// Bytes past ASCII are Latin-1, as MNE reads them: 0xB5 is µ, and UTF-8's
// bytes are two Latin-1 characters each.
TEST(EdfHeader, LabelsAndUnitsPastAsciiReadAsLatin1) {
    edf_spec s;
    // 0xE9 becomes the two UTF-8 bytes C3 A9. In the second label C3 and A9 are taken as separate
    // characters and give two bytes each, even though together they were already valid UTF-8. The
    // unit \x9b is split from "1m" because 1 is a hexadecimal digit.
    s.signals = {signal_spec{"Fp1 \xe9", "100", "\xb5V", "-500", "500", "-2048", "2047"},
                 signal_spec{"C\xc3\xa9", "100", "\x9b" "1m", "-500", "500", "-2048", "2047"}};
    const edf_recording e = std::get<edf_recording>(read_spec(s));
    EXPECT_EQ(e.signals[0].label, "Fp1 \xc3\xa9");
    EXPECT_EQ(e.signals[0].unit, "\xc2\xb5V");
    EXPECT_EQ(e.signals[1].label, "C\xc3\x83\xc2\xa9");
    EXPECT_EQ(e.signals[1].unit, "\xc2\x9b" "1m");
}

// The most signals the count field can state, each its own header entry.
TEST(EdfHeader, NineThousandNineHundredNinetyNineSignals) {
    edf_spec s;
    s.signals.assign(9999, signal_spec{"S", "1"});
    s.records = "2";
    const edf_recording e = std::get<edf_recording>(read_spec(s));
    ASSERT_EQ(e.signals.size(), 9999u);
    EXPECT_EQ(e.header_bytes, 2560000u);
    EXPECT_EQ(e.signals[9998].record_offset, 2 * 9998u);
    EXPECT_EQ(e.records, 2u);
    const edf_channels c = std::get<edf_channels>(edf_channel_choice(e));
    EXPECT_EQ(c.signals.size(), 9999u);
    // The header size field still fits 9999 signals, so the message also shows that the count is
    // refused before the two are compared.
    s.signal_count = "1E4";  // past what the field holds in digits
    EXPECT_EQ(std::get<format_error>(read_spec(s)).message, "it states 10000 signals");
}

TEST(EdfHeader, ShortFilesReadFailuresAndAFileThatChanges) {
    const bytes header = header_of(edf_spec{});
    // The source holds the full header in each of these first two calls. The refusals therefore
    // come from the file size passed in, not from a read that fell short.
    auto tiny = read_edf_header(memory_header_source(header), 255);
    EXPECT_EQ(std::get<format_error>(tiny).message,
              "it holds 255 bytes, fewer than EDF's header of 256");
    // 700 bytes are enough for the first 256, which state the signal count, and only then is it
    // known that 768 are needed.
    auto cut = read_edf_header(memory_header_source(header), 700);
    EXPECT_EQ(std::get<format_error>(cut).message,
              "it holds 700 bytes, fewer than the 768 of the header of its 2 signals");

    // Serves the read at offset 0 and fails any later one, so the error falls on the signals' part
    // of the header, which starts at byte 256.
    const header_source failing = [&](std::uint8_t* buffer, std::size_t n,
                                      std::uint64_t at) -> io_result {
        if (at > 0) return {0, EIO};
        return memory_header_source(header)(buffer, n, at);
    };
    auto failed = read_edf_header(failing, header.size() + 10240);
    EXPECT_EQ(std::get<format_error>(failed).read_error, EIO);
    EXPECT_EQ(std::get<format_error>(failed).message, "its header could not be read at byte 256");

    // The size passed in promises 768 + 10240 = 11008 bytes, but the input ends after 300. Such an
    // early end is reported as a file that changed, not as one that was too short from the start.
    memory_input shrunk(bytes(header.begin(), header.begin() + 300));
    auto changed = read_edf_header(input_header_source(shrunk), header.size() + 10240);
    EXPECT_EQ(std::get<format_error>(changed).message,
              "it ended at or before byte 300, short of the 11008 bytes it had: it changed while "
              "it was read");
}

// Only the ordinary signals are channels, numbered from 1 without the
// annotations; they must share one rate.
TEST(EdfChannels, OneRateAmongTheChosenSignals) {
    edf_spec s;
    // Signals 0 and 2 to 6 of the file become channels 1 to 6, as the annotations at index 1 are
    // passed over. The message groups them by rate in the order each rate first appears.
    s.signals = {signal_spec{"A"},        annotations(),    signal_spec{"B"},
                 signal_spec{"C", "128"}, signal_spec{"D"}, signal_spec{"E", "1"},
                 signal_spec{"F", "128"}};
    const edf_recording e = std::get<edf_recording>(read_spec(s));
    EXPECT_EQ(std::get<format_error>(edf_channel_choice(e)).message,
              "its signals have different sampling rates: 256 Hz (signals 1, 2, 4), 128 Hz (signals "
              "3, 6), 1 Hz (signal 5)");
    // A choice counts from 0 among the ordinary signals, while the result holds indexes into all
    // the signals: 3 is D, at index 4. The order asked for is kept, and so is a repeated channel.
    const std::uint32_t same_rate[] = {3, 0, 1, 3};
    const edf_channels c = std::get<edf_channels>(edf_channel_choice(e, same_rate));
    EXPECT_EQ(c.signals, (std::vector<std::size_t>{4, 0, 2, 4}));
    EXPECT_EQ(c.samples_per_record, 256u);
    EXPECT_EQ(c.sampling_frequency, 256.0);
    // The groups follow the order of the choice, so 128 Hz comes first here, but the numbers
    // inside a group are ascending: 3 before 6, although 6 was chosen first.
    const std::uint32_t mixed[] = {5, 0, 2};
    EXPECT_EQ(
        std::get<format_error>(edf_channel_choice(e, mixed)).message,
        "its signals have different sampling rates: 128 Hz (signals 3, 6), 256 Hz (signal 1)");
    // One past the last valid choice, 5. Messages number from 1, hence "signal 7".
    const std::uint32_t past[] = {6};
    EXPECT_EQ(std::get<format_error>(edf_channel_choice(e, past)).message,
              "it has no signal 7: it holds 6 signals");
    edf_spec instant;
    // 1E-320 is above zero and passes as a duration, but 256 / 1E-320 is about 2.6E322, past the
    // largest double.
    instant.duration = "1E-320";
    EXPECT_EQ(
        std::get<format_error>(edf_channel_choice(std::get<edf_recording>(read_spec(instant))))
            .message,
        "its rate, 256 samples in data records of 1E-320 seconds, is past what a double holds");
    // Repeats count towards the limit: this is one channel chosen 65536 times.
    std::vector<std::uint32_t> too_many(65536, 0);
    EXPECT_EQ(std::get<format_error>(edf_channel_choice(e, too_many)).message,
              "65536 channels are more than the 65535 a QVS file holds");
}

// The quotient of the numbers as written, rounded once: 100 / 0.3 is
// 333.3333333333333, where 100 divided by the double nearest 0.3 gives
// 333.33333333333337.
// The samples of a last record before its "Recording ends", as the
// annotations signal states it, or none.
struct end_case {
    // The annotations are those of one data record, whose first list gives the record's own start.
    // Onsets count from the start of the recording, so that start must be subtracted: +12.52 in a
    // record starting at +12.5 is 0.02 s into it.
    const char* name;
    std::string annotations;
    std::uint64_t samples;
    double duration;
    std::optional<std::uint64_t> before;
};
// Joined on as a string of its own, since a NUL inside a literal would end the text there when it
// is converted to std::string.
const std::string nul(1, '\0');
// The result counts the samples whose time lies before the end. In a record of 10 samples over 1
// s, an end at 0.25 gives 3: those at 0, 0.1 and 0.2. In the first row 0.011111111111 / 0.025 × 9
// is just under 4 and must still give 4, not 3. An end at the record's start, past its end or in
// the time-keeping list gives none, as does an onset without a sign or a text without its closing
// \x14.
const end_case end_cases[] = {
    {"FourOfNine", "+0.000000000000\x14\x14" + nul + "+0.011111111111\x14Recording ends\x14" + nul + nul,
     9, 0.025, 4},
    {"LaterRecord", "+12.5\x14\x14" + nul + "+12.52\x14Recording ends\x14" + nul, 10, 0.05, 4},
    {"InTheTimeKeepingList", "+3\x14\x14Recording ends\x14" + nul, 10, 1, std::nullopt},
    {"WholeRecord", "+0\x14\x14" + nul + "+1\x14Recording ends\x14" + nul, 10, 1, 10},
    {"WithADurationAndOtherTexts", "+0\x14\x14" + nul + "+0.3\x15" "0\x14Note\x14Recording ends\x14" + nul,
     10, 1, 3},
    {"EndBetweenSamplesCountsTheOneBefore", "+0\x14\x14" + nul + "+0.25\x14Recording ends\x14" + nul, 10, 1, 3},
    {"NoEnd", "+0\x14\x14" + nul + "+0.5\x14Stimulus\x14" + nul, 10, 1, std::nullopt},
    {"EndPastTheRecord", "+0\x14\x14" + nul + "+1.5\x14Recording ends\x14" + nul, 10, 1, std::nullopt},
    {"EndAtTheRecordsStart", "+5\x14\x14" + nul + "+5\x14Recording ends\x14" + nul, 10, 1, std::nullopt},
    {"MalformedOnset", "+0\x14\x14" + nul + "0.5\x14Recording ends\x14" + nul, 10, 1, std::nullopt},
    {"CutShort", "+0\x14\x14" + nul + "+0.5\x14Recording e", 10, 1, std::nullopt},
    {"Empty", "", 10, 1, std::nullopt},
};
const bool end_registered = testing::register_rows(
    "Annotations/EdfRecordingEnds", "GivesTheSamplesBeforeIt", end_cases, [](const end_case& c) {
        EXPECT_EQ(edf_samples_before_end(c.annotations, c.samples, c.duration), c.before);
    });

TEST(EdfChannels, SamplingFrequencyIsTheExactQuotient) {
    struct Case {
        std::uint64_t samples;
        const char* duration;
        double frequency;
    };
    // The durations are text because a double would already have rounded them. 9.59375 is 307/32,
    // which a double holds exactly, so for those rows plain division gives the expected value.
    const Case cases[] = {
        {256, "1", 256.0},
        {100, "0.3", 333.3333333333333},
        {7, "0.3", 23.333333333333332},
        {256, "0.479", 534.4467640918581},
        {1, "9.59375", 1 / 9.59375},
        {25, "9.59375", 25 / 9.59375},
        {3, "0,479", 6.263048016701461},
        {1000, "1E-3", 1e6},
        {1, "60", 1 / 60.0},
        {5, " 0.1000 ", 50.0},
        {5, "1e-30", 5e30},  // the numbers pass what a double holds exactly
        // Trailing zeros count for nothing: 86363261 × 10^8 ÷ 8217 fits 53
        // bits, and is rounded once.
        {86363261, "82170e-9", 1051031532189.3635},
        {92471247, "+70e-8", 132101781428571.42},
    };
    for (const Case& c : cases) {
        // Compared for equality, without a tolerance, because the last bit of the quotient is what
        // this test is about.
        EXPECT_EQ(edf_sampling_frequency(c.samples, c.duration), c.frequency)
            << c.samples << " / " << c.duration;
    }
}

TEST(EdfCalibration, ScaleAndOffsetFromThePhysicalAndDigitalRanges) {
    struct Case {
        double pmin, pmax;
        std::int64_t dmin, dmax;
        std::optional<channel_calibration> c;
    };
    // The scale is the physical span over the digital span, and the offset is the physical minimum
    // less the scale times the digital minimum. In the first row 6553.5 / 65535 = 0.1. Either
    // range may run backwards, which makes the scale negative. Equal digital limits would divide
    // by zero and give none, while equal physical limits give a scale of 0.
    const Case cases[] = {
        {-3276.8, 3276.7, -32768, 32767, channel_calibration{0.1, -3276.8 + 0.1 * 32768}},
        {0, 65535, 0, 65535, channel_calibration{1, 0}},
        {-500, 500, -2048, 2047, channel_calibration{1000.0 / 4095, -500 + 1000.0 / 4095 * 2048}},
        {500, -500, -2048, 2047,
         channel_calibration{-1000.0 / 4095, 500 - 1000.0 / 4095 * 2048}},  // inverted
        {-1, 1, 32767, -32768, channel_calibration{-2.0 / 65535, -1 + 2.0 / 65535 * 32767}},
        {5, 5, -32768, 32767, channel_calibration{0, 5}},  // a constant signal
        {-1, 1, 100, 100, std::nullopt},                   // no digital range
        {-1e308, 1e308, -1, 1, std::nullopt},              // a scale past a double
    };
    for (const Case& c : cases) {
        edf_signal_header s;
        s.physical_minimum = c.pmin;
        s.physical_maximum = c.pmax;
        s.digital_minimum = c.dmin;
        s.digital_maximum = c.dmax;
        const std::optional<channel_calibration> got = edf_header_calibration(s);
        ASSERT_EQ(got.has_value(), c.c.has_value()) << c.pmin << " " << c.pmax;
        if (!got) continue;
        EXPECT_DOUBLE_EQ(got->scale, c.c->scale);
        // The tolerance grows with the offset but does not fall below 1e-9, since the first row's
        // offset is near zero and a purely relative bound would ask for too much.
        EXPECT_NEAR(got->offset, c.c->offset, 1e-9 * std::max(1.0, std::fabs(c.c->offset)));
        // The ends of the digital range give the ends of the physical one.
        EXPECT_NEAR(got->scale * static_cast<double>(c.dmin) + got->offset, c.pmin,
                    1e-9 * std::fabs(c.pmax - c.pmin) + 1e-12);
        EXPECT_NEAR(got->scale * static_cast<double>(c.dmax) + got->offset, c.pmax,
                    1e-9 * std::fabs(c.pmax - c.pmin) + 1e-12);
    }
}

TEST(EdfStartTime, DateTimeAndTheRecordingFieldsStartdate) {
    struct Case {
        const char* date;
        const char* time;
        const char* recording;
        const char* start;
    };
    // A Startdate in the recording field wins over the date field. If it has the right form but
    // names no real day, as 31-FEB does, there is no start time and no falling back. If it does
    // not have that form, as with a lower-case "startdate" or "APRIL", the date field is used.
    // 01.01.85 counts as unknown only beside a Startdate that gives no date.
    const Case cases[] = {
        {"01.04.18", "14.12.44", "X", "2018-04-01T14:12:44Z"},
        {"31.12.85", "23.59.59", "", "1985-12-31T23:59:59Z"},  // 85 to 99: 1985 to 1999
        {"01.01.99", "00.00.00", "", "1999-01-01T00:00:00Z"},
        {"01.01.00", "00.00.00", "", "2000-01-01T00:00:00Z"},  // the rest: 2000 to 2084
        {"31.12.84", "12.00.00", "", "2084-12-31T12:00:00Z"},
        {"29.02.20", "01.02.03", "", "2020-02-29T01:02:03Z"},
        {" 1. 4.18", " 9. 5. 7", "", "2018-04-01T09:05:07Z"},
        // EDF+: the recording field's date holds the year in full.
        {"13.07.yy", "12.05.48", "Startdate 13-JUL-2100 X X X", "2100-07-13T12:05:48Z"},
        {"02.06.15", "10.41.57", "Startdate 02-JUN-2015 X X ...\\20150602104157.EEG",
         "2015-06-02T10:41:57Z"},
        {"01.04.18", "14.12.44", "Startdate 1-apr-2018 X", "2018-04-01T14:12:44Z"},
        {"01.04.18", "14.12.44", "Startdate 02-APR-1918 X X X", "1918-04-02T14:12:44Z"},
        {"01.04.18", "14.12.44", "Startdate X X X X", "2018-04-01T14:12:44Z"},
        // A date not known: the placeholder EDF+ writers put in the header.
        {"01.01.85", "10.00.00", "Startdate X X X X", ""},
        {"01.01.85", "10.00.00", "Startdate X", ""},
        {"01.01.85", "10.00.00", "", "1985-01-01T10:00:00Z"},
        {"01.04.18", "14.12.44", "Startdate 31-FEB-2018 X X X", ""},
        {"01.04.18", "14.12.44", "startdate 02-APR-2019 X X X", "2018-04-01T14:12:44Z"},
        {"01.04.18", "14.12.44", "Startdate 02-APRIL-2019", "2018-04-01T14:12:44Z"},
        // No valid date or time: none.
        {"13.07.yy", "12.05.48", "X", ""},
        {"29.02.19", "00.00.00", "", ""},
        {"31.04.18", "00.00.00", "", ""},
        {"01.13.18", "00.00.00", "", ""},
        {"00.01.18", "00.00.00", "", ""},
        {"01.01.18", "24.00.00", "", ""},
        {"01.01.18", "00.60.00", "", ""},
        {"01.01.18", "00.00.60", "", ""},
        {"01.01.18", "00:00:00", "", ""},
        {"  .  .  ", "  .  .  ", "", ""},
        {"01.01.18", "1.2.3.4", "", ""},
        {"001.1.18", "00.00.00", "", ""},
    };
    for (const Case& c : cases) {
        const std::optional<std::int64_t> t = edf_start_time(c.date, c.time, c.recording);
        // The rows have no names, so a failure prints the three fields it was given.
        EXPECT_EQ(t ? iso8601_utc(*t) : "", c.start)
            << c.date << " " << c.time << " " << c.recording;
    }
}

TEST(EdfHeader, RecognisedByItsFirstBytes) {
    EXPECT_TRUE(looks_like_edf(header_of(edf_spec{})));
    // A BDF header counts as recognised, so that it can go on to the header reader, which refuses
    // it with a message saying what it is.
    EXPECT_TRUE(looks_like_edf(header_of(with([](edf_spec& s) {
        s.version =
            "\xFF"
            "BIOSEMI";
    }))));
    EXPECT_FALSE(looks_like_edf(header_of(with([](edf_spec& s) { s.version = "1"; }))));
    // These bytes agree with the start of a valid version field, but three are too few to tell.
    EXPECT_FALSE(looks_like_edf(bytes{'0', ' ', ' '}));
}

}  // namespace
}  // namespace qvswrap
