// The parts of the output file's life that are the same on every system.
// Opening, locking, keeping and removing are in output_file_posix.cpp and
// output_file_win32.cpp.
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
