// The parts of the output file's life that are the same on every system:
// keeping the file, and arming and disarming its removal on an interrupt.
// Opening, locking, emptying and removing are in output_file_posix.cpp and
// output_file_win32.cpp.
#include "base/output_file.h"

#include "base/interrupts.h"

namespace qvswrap {

output_file::~output_file() { discard(); }

int output_file::keep() {
    if (!file_) return 0;
    const int error = file_->close();
    file_.reset();
    if (error != 0) return error;  // incomplete: discard() removes it
    disarm_removal();
    removable_ = false;
    return 0;
}

void output_file::arm_removal() {
    remove_output_on_interrupt(removal_path_.c_str());
    armed_ = true;
}

void output_file::disarm_removal() {
    if (armed_) keep_output_on_interrupt();
    armed_ = false;
}

}  // namespace qvswrap
