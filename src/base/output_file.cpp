// The parts of the output file's life that are the same on every system.
// Opening, keeping and removing, and the system calls of locking, are in
// output_file_posix.cpp and output_file_win32.cpp.
#include "base/output_file.h"

#include <cstdint>

#include "base/interrupts.h"
#include "base/number_text.h"

namespace qvswrap {

namespace {

constexpr std::string_view temporary_mark = ".qvswrap-";

// FNV-1a, 64 bits: names that differ anywhere differ here but by chance.
std::uint64_t name_hash(std::string_view name) {
    std::uint64_t hash = 0xcbf29ce484222325u;
    for (unsigned char c : name) {
        hash ^= c;
        hash *= 0x100000001b3u;
    }
    return hash;
}

}  // namespace

std::string temporary_prefix(std::string_view name, std::size_t longest) {
    const std::size_t around = 1 + temporary_mark.size() + temporary_random_length;
    if (name.size() + around <= longest) {
        return "." + std::string(name) + std::string(temporary_mark);
    }
    constexpr std::size_t hash_digits = 16;
    std::size_t kept = longest - around - 1 - hash_digits;
    // Not in the middle of a character: a name that is valid UTF-8 stays so.
    while (kept > 0 && (static_cast<unsigned char>(name[kept]) & 0xC0) == 0x80) --kept;
    std::string digits(hash_digits, '0');
    std::uint64_t hash = name_hash(name);
    for (std::size_t i = hash_digits; i-- > 0; hash >>= 4) digits[i] = "0123456789abcdef"[hash & 15];
    return "." + std::string(name.substr(0, kept)) + "~" + digits + std::string(temporary_mark);
}

bool is_temporary_name(std::string_view entry, std::string_view prefix) {
    if (entry.size() != prefix.size() + temporary_random_length || !entry.starts_with(prefix)) return false;
    return entry.substr(prefix.size()).find_first_not_of(temporary_letters) == std::string_view::npos;
}

std::string lock_refusal(output_lock held) {
    return held == output_lock::held_by_another_program ? "another program holds a lock on it"
                                                        : "another run is writing it";
}

std::string in_place_refusal(in_place_cause cause) {
    const std::string why =
        cause == in_place_cause::sticky_folder
            ? "it is another user's file in a sticky folder, so no new file can replace it"
        : cause == in_place_cause::mount_point
            ? "a file system is mounted on it, so no new file can replace it"
            : "its folder takes no new file to replace it with";
    return why + "; --in-place writes over it, and a failed run then leaves it cut short";
}

in_place_cause replacement_obstacle(const replacement_facts& facts) {
    if (!facts.same_mount) return in_place_cause::mount_point;
    if (!facts.folder_takes_files) return in_place_cause::folder_refuses;
    if (facts.folder_sticky && !facts.privileged && !facts.user_owns_folder &&
        !facts.user_owns_file) {
        return in_place_cause::sticky_folder;
    }
    return in_place_cause::none;
}

std::string owners_warning(const std::string& shown, const owners_not_kept& lost) {
    if (!lost.owner && !lost.group) return "";
    const std::string user_now = "user " + format_int(lost.new_owner);
    const std::string user_before = "user " + format_int(lost.old_owner);
    const std::string group_now = "group " + format_int(lost.new_group);
    const std::string group_before = "group " + format_int(lost.old_group);
    if (lost.owner && lost.group) {
        return "Warning: " + shown + " could not keep its owner and group: it belongs to " +
               user_now + " and " + group_now + " now, not " + user_before + " and " +
               group_before;
    }
    if (lost.owner) {
        return "Warning: " + shown + " could not keep its owner: it belongs to " + user_now +
               " now, not " + user_before;
    }
    return "Warning: " + shown + " could not keep its group: it belongs to " + group_now +
           " now, not " + group_before;
}

output_file::~output_file() { discard(); }

// The target is written itself, emptied only once the run goes ahead.
void output_file::write_in_place() {
    file_ = std::move(existing_);
    regular_ = true;
    written_name_ = target_name_;
}

int output_file::discard() {
    int error = removable_ ? remove_written() : 0;
    disarm_removal();
    removable_ = false;
    file_.reset();
    existing_.reset();
    release_folder();
    return error;
}

output_lock output_file::lock() {
    // A device or a FIFO is written as it comes: no lock.
    if (!regular_) return output_lock::taken;
    if (replacing_ && !existing_) {
        // A missing target: the new file was locked as it was made, and
        // another run's locked new file beside it means that run writes the
        // same target. (keep() will not replace a target that another run
        // made meanwhile.)
        if (another_run_writes()) return output_lock::held_by_another_run;
        remove_abandoned_files();
        return output_lock::taken;
    }
    system_file& target = existing_ ? *existing_ : *file_;
    const lock_outcome outcome = lock_whole(target);
    if (outcome == lock_outcome::unsupported) return output_lock::taken;  // no locks here: go on without
    // A run that failed may have removed the file between our open and our
    // lock: what we hold is then no longer the file by that name.
    if (outcome == lock_outcome::taken && target_still_named(target)) {
        if (replacing_) remove_abandoned_files();
        return output_lock::taken;
    }
    // Another's file: nothing of it is removed from here. Our own new file
    // beside it goes.
    if (!replacing_) {
        disarm_removal();
        removable_ = false;
    }
    return outcome == lock_outcome::held_by_program ? output_lock::held_by_another_program
                                                     : output_lock::held_by_another_run;
}

int output_file::keep_in_place() {
    // A device or FIFO that cannot be flushed holds nothing back to flush.
    int error = file_->sync_to_disk();
    const int closed = file_->close();
    file_.reset();
    if (error == 0) error = closed;
    if (error != 0) return error;  // incomplete: discard() removes it
    disarm_removal();
    removable_ = false;
    return 0;
}

void output_file::disarm_removal() {
    if (armed_) keep_output_on_interrupt();
    armed_ = false;
}

}  // namespace qvswrap
