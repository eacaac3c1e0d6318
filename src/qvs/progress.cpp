/*
 * Draws and clears a one-line progress display that overwrites itself with carriage returns. The
 * meter adds up bytes, asks its clock whether a redraw is due, and has progress_line make the
 * text. The widest line drawn so far is the shared state: it tells whether anything is on screen
 * and how much must be blanked.
 */
#include "qvs/progress.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "base/interrupts.h"
#include "base/number_text.h"
#include "base/time_text.h"

namespace qvswrap {

namespace {

constexpr double quiet_seconds = 1.0;     // short runs show nothing
constexpr double redraw_seconds = 0.25;

double steady_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

std::string progress_line(std::uint64_t done, std::optional<std::uint64_t> total,
                          double seconds) {
    constexpr double mib = 1024.0 * 1024.0;
    const double rate = seconds > 0.0 ? static_cast<double>(done) / seconds : 0.0;
    const std::string speed = fixed_text(rate / mib) + " MiB/s";
    if (!total) return "Copying: " + fixed_text(static_cast<double>(done) / mib) + " MiB, " + speed;
    // The first case also covers a total of 0, which must not be divided by. Otherwise the
    // percentage is cut, not rounded.
    const std::uint64_t percent =
        done >= *total ? 100
                       : static_cast<std::uint64_t>(static_cast<double>(done) * 100.0 /
                                                    static_cast<double>(*total));
    std::string line = "Copying: " + format_int(percent) + "%, " + speed;
    // Beyond the total, the unsigned subtraction would wrap. With 50 of 200 MiB done in 2 seconds,
    // the rate is 25 MiB/s and 6 seconds are left.
    if (rate > 0.0 && done <= *total) {
        auto left =
            static_cast<std::uint64_t>(std::ceil(static_cast<double>(*total - done) / rate));
        line += ", " + clock_text(left) + " left";
    }
    return line;
}

progress_meter::progress_meter(text_output& terminal, std::function<double()> clock)
    : terminal_(terminal), clock_(clock ? std::move(clock) : steady_seconds) {}

void progress_meter::start(std::optional<std::uint64_t> total_bytes) {
    total_ = total_bytes;
    done_ = 0;
    started_ = clock_();
}

void progress_meter::add(std::uint64_t bytes) {
    done_ += bytes;
    const double now = clock_();
    if (now - started_ < quiet_seconds) return;
    // The first draw has no earlier one to wait for.
    if (shown_width_ > 0 && now - drawn_at_ < redraw_seconds) return;
    drawn_at_ = now;
    std::string line = progress_line(done_, total_, now - started_);
    // Blanks cover the rest of a longer line drawn before.
    std::string text = "\r" + line;
    if (line.size() < shown_width_) text.append(shown_width_ - line.size(), ' ');
    // Never shrinks between draws, so finish() blanks the longest line too.
    shown_width_ = std::max(shown_width_, line.size());
    // Marked open before it is drawn: an interrupt right after the draw
    // must still end the line, or the shell's prompt starts inside it.
    line_open_on_interrupt(true);
    terminal_.write(text);
    terminal_.flush();
}

void progress_meter::finish() {
    if (shown_width_ == 0) return;
    // One return, shown_width_ blanks, one return: the cursor ends at column 0.
    std::string text(shown_width_ + 2, ' ');
    text.front() = text.back() = '\r';
    terminal_.write(text);
    terminal_.flush();
    shown_width_ = 0;
    line_open_on_interrupt(false);
}

}  // namespace qvswrap
