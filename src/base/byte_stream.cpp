/*
 * Turns partial reads and writes into whole ones, and runs writes or reads on a second thread. The
 * two threaded classes share a pattern: a mutex guards the flags that say whose turn a buffer is,
 * one condition variable wakes either side, and the blocking I/O runs with the mutex released.
 * Where no thread could be started, the same calls do the work on the caller's thread. The stream
 * base classes' defaults for optional operations close the file.
 */
#include "base/byte_stream.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "base/interrupts.h"

namespace qvswrap {

namespace {

// Calls read(bytes, count, done) until n bytes have come or the input ends,
// retrying short reads and EINTR.
template <class Read>
io_result read_until_full(void* buffer, std::size_t n, Read read) {
    auto* bytes = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < n) {
        io_result r = read(bytes + done, n - done, done);
        // Tested before the count, so an interrupted call adds nothing to done and the same range
        // is asked for again.
        if (r.error == EINTR) continue;
        if (r.error != 0) return {done, r.error};
        if (r.count == 0) break;
        done += r.count;
    }
    return {done, 0};
}

}  // namespace

io_result read_full(byte_input& input, void* buffer, std::size_t n) {
    return read_until_full(buffer, n, [&](void* to, std::size_t count, std::size_t) {
        return input.read_some(to, count);
    });
}

io_result read_full_at(byte_input& input, void* buffer, std::size_t n, std::uint64_t position) {
    return read_until_full(buffer, n, [&](void* to, std::size_t count, std::size_t done) {
        // done moves the position along after a short read: 8 bytes wanted at 100, of which 3
        // come, leave 5 to read at 103.
        return input.read_some_at(to, count, position + done);
    });
}

bool reads_at_positions(byte_input& input, std::uint64_t position) {
    unsigned char none = 0;
    return input.read_some_at(&none, 0, position).error != EOPNOTSUPP;
}

int write_all(byte_output& output, const void* data, std::size_t n) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::size_t done = 0;
    while (done < n) {
        io_result r = output.write_some(bytes + done, n - done);
        if (r.error == EINTR) continue;
        if (r.error != 0) return r.error;
        // A write that takes nothing and reports nothing would loop forever.
        if (r.count == 0) return ENOSPC;
        done += r.count;
    }
    return 0;
}

write_behind::write_behind(byte_output& output) : output_(output) {
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        // No thread to be had: every block is written when handed over.
    }
}

write_behind::~write_behind() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex, so the change cannot fall between the worker's check of its
        // condition and its wait, where the wakeup would be lost.
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

int write_behind::wait_idle(std::unique_lock<std::mutex>& lock) {
    changed_.wait(lock, [this] { return !pending_; });
    // run() stores error_ before it clears pending_, under one hold of the mutex, so the value
    // read here already covers the block just finished.
    return error_;
}

int write_behind::hand_over(const void* data, std::size_t n) {
    if (!thread_.joinable()) {
        if (error_ == 0) error_ = write_all(output_, data, n);
        return error_;
    }
    {
        std::unique_lock lock(mutex_);
        // Leaves before the new block is recorded, which is how an earlier failure stops all later
        // writes.
        if (int e = wait_idle(lock)) return e;
        data_ = data;
        size_ = n;
        pending_ = true;
    }
    changed_.notify_all();
    return 0;
}

int write_behind::finish() {
    std::unique_lock lock(mutex_);
    return wait_idle(lock);
}

void write_behind::run() {
    hold_interrupts_in_this_thread();
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return pending_ || stopping_; });
        // pending_ is tested rather than stopping_, so a block handed over just before destruction
        // is still written.
        if (!pending_) return;
        const void* data = data_;
        const std::size_t n = size_;
        // data_ and size_ cannot change during the write, since hand_over() waits while pending_
        // is set.
        lock.unlock();
        const int e = write_all(output_, data, n);
        lock.lock();
        if (error_ == 0) error_ = e;
        pending_ = false;
        changed_.notify_all();
    }
}

read_ahead::read_ahead(byte_input& input, std::uint64_t total, std::size_t block_bytes,
                       block_work after_read)
    : input_(input), left_(total), block_bytes_(block_bytes), after_read_(std::move(after_read)) {
    for (slot& s : slots_) {
        // Rounded up to whole samples: 5 bytes would take 3. Both buffers get their size before
        // the thread starts and are not resized later, so pointers given out by next() stay valid.
        s.samples.resize((block_bytes + 1) / 2);
        if (after_read_) s.made.resize(block_bytes);
    }
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        // No thread to be had: every block is read when asked for.
    }
}

read_ahead::~read_ahead() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard lock(mutex_);
        // Unlike write_behind, nothing further is done once this is seen: a read under way
        // finishes, and run() returns at its next wait.
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

// Reads the next block into `s`, on whichever thread reads; `last` when
// the reads are over then (the last came, short or failed).
io_result read_ahead::read_block(slot& s, bool& last) {
    // The minimum is taken in 64 bits, before narrowing. With a total of 10 and blocks of 4, the
    // reads are 4, 4 and 2, and the third leaves left_ at 0 and sets last.
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(left_, block_bytes_));
    const io_result r = wanted == 0 ? io_result{} : read_full(input_, s.samples.data(), wanted);
    if (after_read_ && r.count > 0) {
        after_read_(reinterpret_cast<const std::uint8_t*>(s.samples.data()), r.count, s.made.data());
    }
    left_ -= r.count;
    last = r.error != 0 || r.count < wanted || left_ == 0;
    return r;
}

void read_ahead::run() {
    hold_interrupts_in_this_thread();
    std::unique_lock lock(mutex_);
    // Slots are filled 0, 1, 0, 1, the order in which next() takes them, so blocks arrive in input
    // order.
    for (int i = 0; !ended_; i ^= 1) {
        changed_.wait(lock, [&] { return stopping_ || !slots_[i].full; });
        if (stopping_) return;
        lock.unlock();
        bool last = false;
        const io_result r = read_block(slots_[i], last);
        lock.lock();
        slots_[i].read = r;
        slots_[i].full = true;
        // Changed together with full under the mutex, so next() finds the final block before it
        // reports the end.
        ended_ = last;
        changed_.notify_all();
    }
}

read_ahead::block read_ahead::next() {
    const int i = taken_ == 0 ? 1 : 0;
    if (!thread_.joinable()) {
        if (ended_) return {slots_[i].samples.data(), {}, slots_[i].made.data()};
        taken_ = i;
        const io_result r = read_block(slots_[i], ended_);
        return {slots_[i].samples.data(), r, slots_[i].made.data()};
    }
    std::unique_lock lock(mutex_);
    if (taken_ >= 0) {
        // Frees the slot from the previous call for refilling; from here the caller's old pointers
        // may see new bytes.
        slots_[taken_].full = false;
        changed_.notify_all();
    }
    taken_ = i;
    changed_.wait(lock, [&] { return slots_[i].full || ended_; });
    if (!slots_[i].full) return {slots_[i].samples.data(), {}, slots_[i].made.data()};
    return {slots_[i].samples.data(), slots_[i].read, slots_[i].made.data()};
}

io_result byte_input::read_some_at(void*, std::size_t, std::uint64_t) { return {0, EOPNOTSUPP}; }

io_result byte_output::transfer_from(byte_input&, std::size_t) { return {0, EOPNOTSUPP}; }

bool byte_output::transfers_from(byte_input&) { return false; }

int byte_output::drop_tail(std::uint64_t) { return EOPNOTSUPP; }

int byte_output::reserve(std::uint64_t) { return 0; }

int byte_output::release_reserve() { return 0; }

}  // namespace qvswrap
