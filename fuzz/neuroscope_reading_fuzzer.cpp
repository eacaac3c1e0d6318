// Feeds arbitrary text to the NeuroScope parameter file reader (and so to
// the XML reader) with a data file of the size the input starts with.
// Checks what every recording must hold (sidecar_fuzz.h), and that every
// channel shares one calibration or one reason for none.
#include "formats/neuroscope.h"
#include "formats/xml_reading.h"
#include "sidecar_fuzz.h"

FUZZ_TARGET(neuroscope_reading) {
    using namespace qvswrap;
    const fuzzing::sidecar_input in = fuzzing::split_input(data, size);
    const auto xml = read_xml(in.text);
    if (const auto* refusal = std::get_if<format_error>(&xml)) FUZZ_CHECK(!refusal->message.empty());
    const auto r = read_neuroscope({"session.xml", in.text, in.data_size});
    fuzzing::check_recording(r, in.data_size);
    if (const auto* rec = std::get_if<described_recording>(&r)) {
        FUZZ_CHECK(std::holds_alternative<xml_element>(xml));
        for (const described_channel& c : rec->channels) {
            FUZZ_CHECK(c.calibration.has_value() == rec->channels[0].calibration.has_value());
            FUZZ_CHECK(c.no_calibration == rec->channels[0].no_calibration);
        }
    }
    return 0;
}
