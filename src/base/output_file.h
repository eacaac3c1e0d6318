// The file a run writes, for its whole life: opened without emptying it,
// compared with the files it must not be, locked against a second run,
// emptied only once the run is sure to go ahead, and removed again when the
// run fails or is interrupted. Only a regular file that this run created or
// emptied is ever removed; a device or FIFO is written and left in place,
// and a symbolic link is never replaced: the file it points to is written.
// Failures come back as errno values; the tools say what they mean.
#pragma once

#include <memory>
#include <string>

#include "base/system_file.h"

namespace qvswrap {

class output_file {
public:
    output_file() = default;
    // A file neither kept nor discarded is discarded.
    ~output_file();
    output_file(const output_file&) = delete;
    output_file& operator=(const output_file&) = delete;

    // Opens `path` for writing, creating it (or the missing file a symbolic
    // link points to) if need be; an existing file is not emptied. A created
    // file is removed on an interrupt from the moment it exists. An open
    // that waits (a FIFO without a reader) can be interrupted. 0 or errno.
    int open(const std::string& path);

    // Takes the exclusive advisory lock of a regular file, held until the
    // file is closed; false when another run holds it. Such a file is then
    // another run's: it is never removed from here.
    bool lock();

    // Readies the file for writing from its start: a regular file that was
    // there before is emptied now, and removed on failure or interrupt from
    // here on. 0 or errno.
    int begin_writing();

    // Closes and keeps the file; 0 or the errno of a failed close.
    int keep();
    // Closes the file and removes it if this run created or emptied it; 0, or
    // the errno of a removal that failed (the file is then left behind).
    int discard();

    system_file& file() { return *file_; }
    bool created() const { return created_; }
    bool is_regular() const { return regular_; }

private:
    void arm_removal();
    void disarm_removal();

    std::unique_ptr<system_file> file_;
    std::string removal_path_;  // absolute, prepared for the signal handler
    bool created_ = false;
    bool regular_ = false;
    bool removable_ = false;    // created or emptied by this run
    bool armed_ = false;        // the interrupt handlers would remove it
};

}  // namespace qvswrap
