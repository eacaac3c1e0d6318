// Feeds arbitrary bytes to the layout probe as a raw file's data, read in the
// stretches it asks for, with a declared layout taken from the first bytes.
// Checks what every guess must hold: at most four candidates with counts of 1
// to 65535 and scores of 0 to 1, a reason with confidence none and a guess
// otherwise, a score for the declared layout only where it was measured, and
// the same answer a second time.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "fuzz_check.h"
#include "qvsinfo/layout_probe.h"

namespace {

using namespace qvswrap;

layout_guess probe(const std::uint8_t* data, std::size_t size,
                   std::optional<layout_candidate> declared) {
    std::vector<probe_chunk> chunks;
    for (const probe_read& r : probe_reads(size)) {
        FUZZ_CHECK(r.offset + r.length <= size);
        chunks.push_back({r.offset, {data + r.offset, r.length}});
    }
    return probe_layout(chunks, size, declared);
}

}  // namespace

FUZZ_TARGET(layout_probe) {
    std::optional<layout_candidate> declared;
    if (size >= 2) {
        const auto channels = static_cast<std::uint32_t>(data[0] | data[1] << 8);
        if (channels > 0) declared = layout_candidate{channels, data[0] % 2 ? 's' : 'u', 0};
    }
    const layout_guess g = probe(data, size, declared);
    FUZZ_CHECK(g.candidates.size() <= 4);
    for (const layout_candidate& c : g.candidates) {
        FUZZ_CHECK(c.channels >= 1 && c.channels <= 65535);
        FUZZ_CHECK(c.sample_format == 'u' || c.sample_format == 's');
        FUZZ_CHECK(c.score >= 0.0 && c.score <= 1.0);
    }
    FUZZ_CHECK((g.confidence == probe_confidence::none) == !g.no_basis.empty());
    if (g.confidence != probe_confidence::none) FUZZ_CHECK(!g.candidates.empty());
    if (g.declared_score) FUZZ_CHECK(*g.declared_score >= 0.0 && *g.declared_score <= 1.0);
    if (g.close_multiple) {
        FUZZ_CHECK(!g.candidates.empty());
        FUZZ_CHECK(*g.close_multiple % g.candidates[0].channels == 0);
    }

    const layout_guess again = probe(data, size, declared);
    FUZZ_CHECK(again.confidence == g.confidence);
    FUZZ_CHECK(again.candidates.size() == g.candidates.size());
    for (std::size_t k = 0; k < g.candidates.size(); ++k) {
        FUZZ_CHECK(again.candidates[k].channels == g.candidates[k].channels);
        FUZZ_CHECK(again.candidates[k].score == g.candidates[k].score);
    }
    return 0;
}
