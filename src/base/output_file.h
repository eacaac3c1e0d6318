// The file a run writes, for its whole life. A regular file (or a name
// where none is yet) is never written itself: the run writes a new
// temporary file next to it, named ".NAME.qvswrap-XXXXXX", and only a
// complete file is renamed over the name, so an existing file stays as it
// was until then, whatever ends the run. Where a rename cannot replace the
// target (a device, a FIFO, a file whose folder the user may not write, one
// in a sticky folder that is another user's, one a file system is mounted
// on) the target is written in place, once every check has passed; the
// tools ask in_place_cause() first. The target is
// compared with the files it must not be and locked against a second run;
// the temporary file is removed when the run fails or is interrupted, and
// one that a killed run left is removed by the next run on the same target.
// A kept file is on the disk: flushed before it takes the name, and its
// folder after. A symbolic link is never replaced: the file it points to
// is. Failures come back as errno values; the tools say what they mean.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "base/system_file.h"

namespace qvswrap {

// The start of the name of every new file written for the target `name`
// beside it, to which six random letters or digits are added: ".NAME.qvswrap-"
// where that fits a folder entry of `longest` bytes; else NAME is cut (at a
// whole UTF-8 character) and followed by "~" and sixteen hexadecimal digits
// of a hash of the whole name, so that long names that start alike do not
// share their new files' names.
std::string temporary_prefix(std::string_view name, std::size_t longest);
// The letters and digits of the random part, six of them.
inline constexpr std::string_view temporary_letters =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
inline constexpr std::size_t temporary_random_length = 6;
// Whether `entry` is the name of a new file that starts with `prefix`.
bool is_temporary_name(std::string_view entry, std::string_view prefix);

// What tells whether a new file beside an existing regular one can be
// renamed over it.
struct replacement_facts {
    bool folder_takes_files = true;  // the user may make a file in the folder
    bool folder_sticky = false;      // only a file's owner or the folder's may rename it
    bool user_owns_folder = false;
    bool user_owns_file = false;
    bool privileged = false;         // may rename anyone's file (the superuser)
    bool same_mount = true;          // the file is on its folder's mount, not mounted on its name
};
// Why the new file could not replace it, in the order a rename finds out.
in_place_cause replacement_obstacle(const replacement_facts& facts);

// in_place_cause_of() of the system's files: told from the names alone,
// nothing made or changed.
in_place_cause in_place_cause_of_path(const std::string& path);

class output_file {
public:
    output_file() = default;
    // A file neither kept nor discarded is discarded.
    ~output_file();
    output_file(const output_file&) = delete;
    output_file& operator=(const output_file&) = delete;

    // Opens the target `path` (through any links) without changing it, and
    // creates the temporary file beside it, locked at once and removed on an
    // interrupt from the moment it exists, with the owner and group of the
    // file it replaces where the user may give it them; or opens the target
    // itself where it is to be written in place. An open that waits (a FIFO
    // without a reader) can be interrupted. A name that leads to no file in
    // a folder (/proc/self/fd/N of a removed file) is ENOENT. 0 or errno.
    int open(const std::string& path);

    // Takes the exclusive lock of an existing regular target, a write lock
    // that only a user who may write the file can take, held until the file
    // is kept or discarded; says who holds it when another does. Once taken,
    // the temporary files of the target that no run holds any more are
    // removed.
    output_lock lock();

    // Readies the file for writing from its start: a regular target written
    // in place is emptied now, and removed on failure or interrupt from here
    // on. 0 or errno.
    int begin_writing();

    // Makes the written file the target: the temporary file gets the mode,
    // ACL and extended attributes of the file it replaces, is flushed to the
    // disk and renamed over the target (a target that another run created
    // meanwhile is not replaced: EEXIST), and the folder is flushed; a file
    // written in place is flushed. 0 or the errno of the step that failed;
    // the temporary file is then still there for discard(), unless only the
    // folder's flush failed.
    int keep();
    // Closes and removes the temporary file, or a regular target written in
    // place that this run emptied; 0, or the errno of a removal that failed
    // (the file is then left behind).
    int discard();

    // The file written: the temporary file, or the target in place.
    system_file& file() { return *file_; }
    // The file the name stands for: the existing target, else the file
    // written.
    system_file& target() { return existing_ ? *existing_ : *file_; }
    // What of the replaced file's owner and group the new file lacks.
    owners_not_kept lost_owners() const { return lost_owners_; }
    // Why an existing regular target is written in place; none where a new
    // file is written, and for a FIFO or a device.
    in_place_cause in_place() const { return in_place_; }

private:
    // What taking the write lock of a file came to.
    enum class lock_outcome { taken, held_by_run, held_by_program, unsupported };
    static lock_outcome lock_whole(system_file& file);
    // Whether the target's name still stands for `file`.
    bool target_still_named(const system_file& file) const;
    // Whether another run writes a new file for the missing target beside
    // this one's.
    bool another_run_writes() const;
    // Removes the target's temporary files that no run holds.
    void remove_abandoned_files() const;

    // Makes the existing regular target the file written.
    void write_in_place();
    void arm_removal();
    void disarm_removal();
    // keep() of a file written in place: flushed, closed, and no longer
    // removed.
    int keep_in_place();
    int remove_written();
    void release_folder();

    std::unique_ptr<system_file> file_;
    std::unique_ptr<system_file> existing_;  // the target, when a new file replaces it
    native_handle folder_{};    // the target's folder, open (POSIX)
    bool folder_open_ = false;
    std::string folder_path_;   // the target's folder, as named
    std::string target_name_;   // the target's name in its folder
    std::string written_name_;  // the name of the file written, in that folder
    bool replacing_ = false;    // a temporary file is written, to be renamed
    bool regular_ = false;      // the file written is a regular file
    bool removable_ = false;    // created or emptied by this run
    bool armed_ = false;        // the interrupt handlers would remove it
    owners_not_kept lost_owners_;
    in_place_cause in_place_ = in_place_cause::none;
};

}  // namespace qvswrap
