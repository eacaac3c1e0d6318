// Feeds arbitrary text to the Open Ephys structure.oebin reader with a
// data file of the size the input starts with, with no stream named and
// with the one the text after a "--next--" line names. Checks what every
// recording must hold (sidecar_fuzz.h) and that its data file is the
// chosen stream's continuous.dat under a plain folder name.
#include "formats/open_ephys.h"
#include "sidecar_fuzz.h"

FUZZ_TARGET(open_ephys_reading) {
    using namespace qvswrap;
    const fuzzing::sidecar_input in = fuzzing::split_input(data, size);
    for (const std::optional<std::string_view> wanted : {std::optional<std::string_view>(), in.second}) {
        const auto r = read_open_ephys({"structure.oebin", in.text, in.data_size}, wanted);
        fuzzing::check_recording(r, in.data_size);
        const auto chosen = open_ephys_choose_stream(in.text, wanted);
        if (const auto* rec = std::get_if<described_recording>(&r)) {
            const auto& s = std::get<open_ephys_stream>(chosen);
            FUZZ_CHECK(rec->data_file == s.data_file);
            FUZZ_CHECK(!data_name_refusal("folder_name", s.name));
            FUZZ_CHECK(s.data_file == "continuous/" + s.name + "/continuous.dat");
        }
    }
    return 0;
}
