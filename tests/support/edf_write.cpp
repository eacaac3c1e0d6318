// Writes EDF+ files with EDFlib (which writes EDF+ alone), a writer this
// project did not write, for the header reader to be checked against: and beside each, the
// digital samples it wrote as frames (one sample of every signal after
// another, little-endian 16-bit), where the signals share one rate.
// usage: edf_write KIND FILE.edf FRAMES.raw
//   KIND: edfplus (EDF+C, 3 signals of 256 Hz in uV, an annotation),
//         millivolts (2 signals of 100 Hz in mV of 12 bits, records of 0.5 s),
//         fraction (EDF+C, records of 0.479 s: 256 / 0.479 Hz),
//         many (EDF+C, 64 signals, more annotation signals),
//         mixed (EDF+C, signals of 256 and 128 Hz: no frames written)
#include <edflib.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct plan {
    std::vector<int> samples_per_record;
    int records = 5;
    int duration = 100000;  // in units of 10 µs
    const char* unit = "uV";
    double physical_minimum = -3276.8;
    double physical_maximum = 3276.7;
    int digital_minimum = -32768;
    int digital_maximum = 32767;
    int annotation_signals = 1;
};

// Sample i of signal s: spread over the digital range, never the same run
// twice, so that a signal or record read from the wrong place shows.
short sample(const plan& p, int s, long long i) {
    const long long span = static_cast<long long>(p.digital_maximum) - p.digital_minimum + 1;
    return static_cast<short>(p.digital_minimum + (i * 7919 + s * 104729 + (i * i) % 977) % span);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: edf_write KIND FILE.edf FRAMES.raw\n");
        return 2;
    }
    const std::string kind = argv[1];
    plan p;
    if (kind == "edfplus") {
        p.samples_per_record = {256, 256, 256};
    } else if (kind == "millivolts") {
        p.samples_per_record = {50, 50};
        p.duration = 50000;
        p.records = 7;
        p.unit = "mV";
        p.physical_minimum = -500;
        p.physical_maximum = 500;
        p.digital_minimum = -2048;
        p.digital_maximum = 2047;
    } else if (kind == "fraction") {
        p.samples_per_record = {256, 256};
        p.duration = 47900;
    } else if (kind == "many") {
        p.samples_per_record.assign(64, 10);
        p.annotation_signals = 3;
        p.records = 3;
    } else if (kind == "mixed") {
        p.samples_per_record = {256, 128, 256};
    } else {
        std::fprintf(stderr, "unknown kind %s\n", kind.c_str());
        return 2;
    }
    const int signals = static_cast<int>(p.samples_per_record.size());
    const int h = edfopen_file_writeonly(argv[2], EDFLIB_FILETYPE_EDFPLUS, signals);
    if (h < 0) {
        std::fprintf(stderr, "edfopen_file_writeonly: %d\n", h);
        return 1;
    }
    bool ok = edf_set_datarecord_duration(h, p.duration) == 0 &&
              edf_set_startdatetime(h, 2018, 4, 1, 14, 12, 44) == 0 &&
              edf_set_number_of_annotation_signals(h, p.annotation_signals) == 0;
    for (int s = 0; s < signals; ++s) {
        const std::string label = "EEG S" + std::to_string(s + 1);
        ok =
            ok &&
            edf_set_samplefrequency(h, s, p.samples_per_record[static_cast<std::size_t>(s)]) == 0 &&
            edf_set_physical_maximum(h, s, p.physical_maximum) == 0 &&
            edf_set_physical_minimum(h, s, p.physical_minimum) == 0 &&
            edf_set_digital_maximum(h, s, p.digital_maximum) == 0 &&
            edf_set_digital_minimum(h, s, p.digital_minimum) == 0 &&
            edf_set_label(h, s, label.c_str()) == 0 &&
            edf_set_physical_dimension(h, s, p.unit) == 0;
    }
    bool one_rate = true;
    for (int n : p.samples_per_record) one_rate = one_rate && n == p.samples_per_record[0];
    std::vector<short> frames;
    for (int r = 0; ok && r < p.records; ++r) {
        for (int s = 0; ok && s < signals; ++s) {
            const int n = p.samples_per_record[static_cast<std::size_t>(s)];
            std::vector<short> record(static_cast<std::size_t>(n));
            for (int i = 0; i < n; ++i)
                record[static_cast<std::size_t>(i)] =
                    sample(p, s, static_cast<long long>(r) * n + i);
            ok = edfwrite_digital_short_samples(h, record.data()) == 0;
        }
    }
    if (one_rate) {
        const int n = p.samples_per_record[0];
        for (long long i = 0; i < static_cast<long long>(p.records) * n; ++i) {
            for (int s = 0; s < signals; ++s) frames.push_back(sample(p, s, i));
        }
    }
    ok = ok && edfwrite_annotation_latin1(h, 12000, -1, "lights off") == 0;
    ok = edfclose_file(h) == 0 && ok;
    std::FILE* out = std::fopen(argv[3], "wb");
    if (out == nullptr) return 1;
    for (short v : frames) {
        const auto u = static_cast<unsigned short>(v);
        const unsigned char le[2] = {static_cast<unsigned char>(u & 0xFF),
                                     static_cast<unsigned char>(u >> 8)};
        std::fwrite(le, 1, 2, out);
    }
    ok = std::fclose(out) == 0 && ok;
    if (!ok) std::fprintf(stderr, "EDFlib refused a step\n");
    return ok ? 0 : 1;
}
