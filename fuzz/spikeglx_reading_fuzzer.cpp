// Feeds arbitrary text to the SpikeGLX metadata reader with a data file of
// the size the input starts with. Checks what every recording must hold
// (sidecar_fuzz.h), and that a start is only ever a local one.
#include "formats/spikeglx.h"
#include "sidecar_fuzz.h"

FUZZ_TARGET(spikeglx_reading) {
    using namespace qvswrap;
    const fuzzing::sidecar_input in = fuzzing::split_input(data, size);
    const auto r = read_spikeglx({"run.imec0.ap.meta", in.text, in.data_size});
    fuzzing::check_recording(r, in.data_size);
    if (const auto* rec = std::get_if<described_recording>(&r)) {
        FUZZ_CHECK(!rec->start_time);
        FUZZ_CHECK(rec->data_file == "run.imec0.ap.bin");
        FUZZ_CHECK(rec->format == sample_format::signed_16);
    }
    return 0;
}
