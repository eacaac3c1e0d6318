// Feeds arbitrary text to the WFDB header reader with a signal file of the
// size the input starts with. Checks what every recording must hold
// (sidecar_fuzz.h), and that the signal file is the plain name the header's
// signal lines share.
#include "formats/wfdb.h"
#include "sidecar_fuzz.h"

FUZZ_TARGET(wfdb_reading) {
    using namespace qvswrap;
    const fuzzing::sidecar_input in = fuzzing::split_input(data, size);
    const sidecar_facts facts{"rec.hea", in.text, in.data_size};
    const auto file = wfdb_data_file(facts);
    if (const auto* name = std::get_if<std::string>(&file)) {
        FUZZ_CHECK(!data_name_refusal("signal file", *name));
    }
    const auto r = read_wfdb(facts);
    fuzzing::check_recording(r, in.data_size);
    if (const auto* rec = std::get_if<described_recording>(&r)) {
        FUZZ_CHECK(std::holds_alternative<std::string>(file));
        FUZZ_CHECK(rec->data_file == std::get<std::string>(file));
    }
    return 0;
}
