// A self-updating line on a terminal while the data section is copied, for
// runs that take longer than a second: percent, speed and time left, or for
// a stream of unknown length, the amount copied and the speed.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/byte_stream.h"
#include "qvs/data_copy.h"

namespace qvswrap {

// The line's text after `seconds` of copying `done` of `total` bytes (no
// total for a stream), such as "Copying: 37%, 812.3 MiB/s, 0:03 left".
std::string progress_line(std::uint64_t done, std::optional<std::uint64_t> total,
                          double seconds);

class progress_meter : public copy_observer {
public:
    // `clock` gives seconds from any fixed start; it only has to go forward.
    explicit progress_meter(text_output& terminal, std::function<double()> clock = {});
    ~progress_meter() override { finish(); }
    progress_meter(const progress_meter&) = delete;
    progress_meter& operator=(const progress_meter&) = delete;

    void start(std::optional<std::uint64_t> total_bytes);
    // Counts bytes copied; redraws the line now and then once a second has
    // passed since start().
    void add(std::uint64_t bytes);
    void copied(std::uint64_t bytes) override { add(bytes); }
    // Clears the line if it was shown; the terminal is as before start().
    void finish();

private:
    text_output& terminal_;
    std::function<double()> clock_;
    std::optional<std::uint64_t> total_;
    std::uint64_t done_ = 0;
    double started_ = 0.0;
    double drawn_at_ = 0.0;
    std::size_t shown_width_ = 0;  // 0: nothing on the line
};

}  // namespace qvswrap
