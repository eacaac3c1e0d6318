// Byte streams for the raw data file, the QVS file and the console. The
// conversion only sees these interfaces, so tests can put streams in memory
// or make a read or write come back short, interrupted or failed.
#pragma once

#include <condition_variable>
#include <functional>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

namespace qvswrap {

// What one system call did: `count` bytes moved, or the errno value in `error`.
struct io_result {
    std::size_t count = 0;
    int error = 0;
};

class byte_input {
public:
    virtual ~byte_input() = default;
    // Up to n bytes; a count of 0 without an error is the end of the input.
    // May return fewer than asked, or fail with EINTR.
    virtual io_result read_some(void* buffer, std::size_t n) = 0;
    // Moves to an absolute byte position; 0 or an errno value.
    virtual int seek_to(std::int64_t position) = 0;
    // Up to n bytes from an absolute byte position, the input left standing
    // where it was: another thread may read so while the input is read or
    // transferred. May return fewer than asked, or fail with EINTR; fails
    // with EOPNOTSUPP where the input cannot (a pipe, a stream in memory).
    virtual io_result read_some_at(void* buffer, std::size_t n, std::uint64_t position);
};

class byte_output {
public:
    virtual ~byte_output() = default;
    // Up to n bytes; may return fewer than asked, or fail with EINTR.
    virtual io_result write_some(const void* data, std::size_t n) = 0;
    virtual int seek_to(std::int64_t position) = 0;

    // Moves up to n bytes of `input`, from where it stands, to this output
    // inside the system, without passing them through the program. May move
    // fewer than asked; 0 bytes may mean the end of the input. Fails with
    // EOPNOTSUPP where this pair of streams cannot do it, and then the caller
    // reads and writes itself.
    virtual io_result transfer_from(byte_input& input, std::size_t n);
    // Whether transfer_from can move the bytes of `input` inside the system
    // (it may still come to fail there, and the caller then copies itself).
    virtual bool transfers_from(byte_input& input);
    // Cuts off the last n bytes before the current position, so that the
    // output ends and stands there; 0 or an errno value.
    virtual int drop_tail(std::uint64_t n);
    // n more bytes will follow the current position: where the output can,
    // it sets the space aside now (the file's size stays as it is). 0, also
    // where the output cannot do it at all; an errno value when the space or
    // the file-size limit cannot hold the n bytes.
    virtual int reserve(std::uint64_t n);
    // Gives back space reserved past the current position that was not used,
    // and ends the output there; 0 or the errno value of a failure (where the
    // reserve made the file longer, it would then keep bytes past its end).
    virtual int release_reserve();
};

// Reads until n bytes have come or the input ends, retrying short reads and
// EINTR; `count` is what was read, also when `error` is set.
io_result read_full(byte_input& input, void* buffer, std::size_t n);
// The same from an absolute byte position, by read_some_at.
io_result read_full_at(byte_input& input, void* buffer, std::size_t n, std::uint64_t position);
// Whether `input` reads at positions: a positioned read of nothing at
// `position` is not refused as unsupported (EOPNOTSUPP: a stream in memory,
// a file on Windows). Any other failure is the reads' own, met when they
// are made.
bool reads_at_positions(byte_input& input, std::uint64_t position);
// Writes all n bytes, retrying short writes and EINTR; 0 or an errno value.
int write_all(byte_output& output, const void* data, std::size_t n);

// Writes blocks to an output on a thread of its own, so that making the
// next block (reading and converting it) and writing this one overlap: the
// write's copy into the page cache then costs no time on a second core.
// The interrupt signals stay with the thread that made it.
class write_behind {
public:
    explicit write_behind(byte_output& output);
    ~write_behind();
    write_behind(const write_behind&) = delete;
    write_behind& operator=(const write_behind&) = delete;

    // Waits until the block handed over before is written, then hands over
    // this one, whose bytes must stay as they are until the next call.
    // 0, or the errno value of the first write that failed (nothing more is
    // written after it).
    int hand_over(const void* data, std::size_t n);
    // Waits until every block handed over is written; 0 or the first error.
    int finish();

private:
    void run();
    int wait_idle(std::unique_lock<std::mutex>& lock);

    byte_output& output_;
    std::mutex mutex_;
    std::condition_variable changed_;
    const void* data_ = nullptr;
    std::size_t size_ = 0;
    bool pending_ = false;  // a block is handed over and not written yet
    bool stopping_ = false;
    int error_ = 0;
    std::thread thread_;
};

// Reads an input ahead on a thread of its own, block after block, so that
// the caller's work on one block and the read's copy of the next overlap.
// For files, whose reads end: a read of a pipe could keep it waiting.
class read_ahead {
public:
    // `total` bytes, or to the input's end, in blocks of `block_bytes` (a
    // multiple of 2), from where the input stands. `after_read`, where
    // given, makes from each block's bytes (the count read) up to
    // block_bytes of its own, on the reading thread, before the caller gets
    // the block.
    using block_work =
        std::function<void(const std::uint8_t* bytes, std::size_t count, std::uint8_t* made)>;
    read_ahead(byte_input& input, std::uint64_t total, std::size_t block_bytes,
               block_work after_read = {});
    ~read_ahead();
    read_ahead(const read_ahead&) = delete;
    read_ahead& operator=(const read_ahead&) = delete;

    struct block {
        std::uint16_t* samples = nullptr;  // the bytes, as 16-bit samples
        io_result read;  // as read_full's: fewer bytes only at the end or an error
        const std::uint8_t* made = nullptr;  // what after_read made of them
    };
    // Waits for the next block, whose bytes stay until the next call. After
    // the last, or a block that came short or failed: a count of 0.
    block next();

private:
    struct slot {
        std::vector<std::uint16_t> samples;
        std::vector<std::uint8_t> made;  // after_read's, where given
        io_result read;
        bool full = false;
    };
    void run();
    io_result read_block(slot& s, bool& last);

    byte_input& input_;
    std::uint64_t left_;
    const std::size_t block_bytes_;
    block_work after_read_;
    slot slots_[2];
    int taken_ = -1;  // the slot the caller has, -1 before the first
    bool ended_ = false;  // the reads are over (the last came, short or failed)
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    std::thread thread_;
};

// Text for a person: a console, or a string in tests. Kept until flush() where
// many short lines should cost one system call.
class text_output {
public:
    virtual ~text_output() = default;
    virtual void write(std::string_view text) = 0;
    virtual void flush() = 0;
    // The errno value of the first write that failed, 0 while all the text
    // flushed so far reached its place.
    virtual int failure() const { return 0; }
};

}  // namespace qvswrap
