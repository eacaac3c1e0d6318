// The parts of the output file's life that are the same on every system.
// Opening, keeping and removing, and the system calls of locking, are in
// output_file_posix.cpp and output_file_win32.cpp.
#include "base/output_file.h"

#include "base/interrupts.h"

namespace qvswrap {

output_file::~output_file() { discard(); }

int output_file::discard() {
    int error = removable_ ? remove_written() : 0;
    disarm_removal();
    removable_ = false;
    file_.reset();
    existing_.reset();
    release_folder();
    return error;
}

bool output_file::lock() {
    system_file* target = existing_ ? existing_.get() : regular_ ? file_.get() : nullptr;
    if (target == nullptr) return true;
    const lock_outcome outcome = lock_whole(*target);
    // A missing target: the new file is locked instead, and another run's
    // locked new file beside it means that run writes the same target.
    // (keep() will not replace a target that another run made meanwhile.)
    if (replacing_ && !existing_) return outcome != lock_outcome::taken || !another_run_writes();
    // A run that failed may have removed the file between our open and our
    // lock: what we hold is then no longer the file by that name.
    if (outcome == lock_outcome::taken && target_still_named(*target)) return true;
    if (outcome == lock_outcome::unsupported) return true;  // no locks here: go on without
    // Another run's file: nothing of it is removed from here. Our own new
    // file beside it goes.
    if (!replacing_) {
        disarm_removal();
        removable_ = false;
    }
    return false;
}

int output_file::keep_in_place() {
    const int error = file_->close();
    file_.reset();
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
