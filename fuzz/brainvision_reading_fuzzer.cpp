// Feeds arbitrary text to the BrainVision reader as a header (and, after a
// "--next--" line, a marker file) with a data file of the size the input
// starts with. Checks what every recording must hold (sidecar_fuzz.h), and
// that the files the header names are plain names.
#include "formats/brainvision.h"
#include "sidecar_fuzz.h"

FUZZ_TARGET(brainvision_reading) {
    using namespace qvswrap;
    const fuzzing::sidecar_input in = fuzzing::split_input(data, size);
    const sidecar_facts facts{"rec.vhdr", in.text, in.data_size};
    const auto files = brainvision_named_files(facts);
    if (const auto* f = std::get_if<brainvision_files>(&files)) {
        FUZZ_CHECK(!data_name_refusal("DataFile", f->data_file));
        FUZZ_CHECK(f->marker_file.empty() || !data_name_refusal("MarkerFile", f->marker_file));
    }
    const auto r = read_brainvision(facts, in.second);
    fuzzing::check_recording(r, in.data_size);
    if (const auto* rec = std::get_if<described_recording>(&r)) {
        FUZZ_CHECK(std::holds_alternative<brainvision_files>(files));
        FUZZ_CHECK(rec->data_file == std::get<brainvision_files>(files).data_file);
    }
    return 0;
}
