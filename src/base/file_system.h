// Everything the tools do with files and the console, behind one interface:
// opening the raw data and QVS files, telling which file a name or a stream
// is, the output file's life (open, lock, write beside, keep, remove) and the
// three standard streams. The system's own implementation is system_files (files
// on disk, the process's streams); tests put an in-memory one in its place
// that records what was created, emptied and removed and can fail any call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "base/byte_stream.h"

namespace qvswrap {

// Which file an open file, a name or a standard stream stands for: equal for
// the same file whatever name, link or descriptor reached it. Two device
// nodes are the same file when they name the same device (a second node made
// with mknod for a disk is that disk).
struct file_identity {
    bool known = false;   // false where it could not be told: never the same
    bool device = false;  // a block or character device, named by `volume`
    std::uint64_t volume = 0;
    std::uint64_t node = 0;
    friend bool operator==(const file_identity&, const file_identity&) = default;
};

inline bool same_file(const file_identity& a, const file_identity& b) {
    return a.known && b.known && a == b;
}

// Size of a file by moving to its end and back to the start; -1 with
// `error` set where the file cannot be repositioned.
struct measured_size {
    std::int64_t bytes = -1;
    int error = 0;
};

// An open file and what kind of file it turned out to be.
class open_file : public byte_input, public byte_output {
public:
    using byte_input::seek_to;
    virtual file_identity identity() const = 0;
    virtual bool is_regular() const = 0;
    // A regular file or a block device: it has a size and can be read twice.
    // Anything else (a pipe, a socket, a terminal, a character device) is
    // read once, as a stream, and so is a regular file that cannot be
    // measured by moving to its end but can be read (one that the kernel
    // makes up as it is read, such as /proc/self/status).
    virtual bool has_size() const = 0;
    // Whether the file can be moved to a position, as the block count
    // written last needs.
    virtual bool can_reposition() const = 0;
    // The null device, which takes anything written to it and keeps nothing.
    virtual bool is_null_device() const = 0;
    virtual measured_size measure_size() = 0;
};

// The raw data file or a QVS file, opened for reading; `file` is null and
// `error` the errno value when it could not be (EISDIR for a directory).
struct opened_input {
    std::unique_ptr<open_file> file;
    int error = 0;
};

// Who holds the lock of an output that a run could not take.
enum class output_lock {
    taken,                    // or none was needed (a device, a FIFO)
    held_by_another_run,      // another run of these tools writes it
    held_by_another_program,  // some other program holds a lock on it (a reader)
};

// Why an output is not written, after "Cannot write NAME: ", when its lock
// is held: "another run is writing it" or "another program holds a lock on
// it".
std::string lock_refusal(output_lock held);

// Why an existing regular file could only be written in place: no new file
// made beside it could take its name.
enum class in_place_cause {
    none,            // a new file replaces it (or there is none, or it is a FIFO or a device)
    folder_refuses,  // its folder takes no new file: not the user's to write, or read-only
    sticky_folder,   // its folder is sticky, and neither the folder nor the file is the user's
    mount_point,     // a file system is mounted on its name
};

// Why such a file is not written, after "Cannot write NAME: ", naming the
// option that writes it in place all the same.
std::string in_place_refusal(in_place_cause cause);

// The owner and group of a replaced file that the new one could not be
// given (a user may give a file neither to another user nor to a group they
// are not in), as numbers.
struct owners_not_kept {
    bool owner = false;
    bool group = false;
    std::uint64_t old_owner = 0, new_owner = 0;
    std::uint64_t old_group = 0, new_group = 0;
};
// The `Warning:` line that says so, without a line end; "" when both were
// kept. `shown` is the output's name as messages show it.
std::string owners_warning(const std::string& shown, const owners_not_kept& lost);

// The file a run writes, for its whole life. An existing regular file, or a
// name where none is yet, is never written itself: the run writes a new file
// beside it, which takes the name only when kept, so that whatever ends the
// run early the file of that name stays as it was and no part of an output
// is ever found under it. (On Windows a missing target is made under its own
// name, and removed again if the run does not keep it.) A FIFO or a device is
// written in place and never removed. So is an existing regular file that no
// new file can replace (written_in_place() says why), emptied only when
// writing begins; the tools write it so only when asked to (--in-place). A symbolic
// link is never replaced: the file it points to is, or is made. The new file
// is removed when the run fails or is interrupted; nothing another run made
// is ever removed or replaced from here. A kept file is on the disk.
// Failures come back as errno values.
class output_target {
public:
    virtual ~output_target() = default;
    // Opens the target through any links, without changing it, and makes the
    // new file beside it, removed on an interrupt from the moment it exists;
    // or opens the target itself where it is written in place (a FIFO waits
    // here for its reader). 0 or errno: EISDIR for a folder, ENOENT where the
    // folder is missing.
    virtual int open(const std::string& path) = 0;
    // Takes the exclusive lock of a regular target, or for a missing one of
    // the new file; says who holds it when another does: another run, also
    // one writing a new file for the same missing target, or another
    // program. A FIFO or a device is not locked (taken).
    virtual output_lock lock() = 0;
    // Readies the file for writing from its start: a new file is empty
    // already; a regular target written in place is emptied now, and removed
    // on failure or interrupt from here on. 0 or errno.
    virtual int begin_writing() = 0;
    // Makes the written file the target: the new file reaches the disk first
    // (its data, then the old file's mode, ACL and extended attributes),
    // then takes the name, unless another run has made or replaced the file
    // of that name meanwhile (EEXIST), and the folder reaches the disk
    // after; a file written in place is flushed and closed. 0 or the errno of
    // the step that failed; the new file is then still there for discard().
    virtual int keep() = 0;
    // Closes the file and removes what this run made of it: the new file, or
    // a regular target written in place once emptied. 0 or the errno of a
    // removal that failed (the file is then left behind).
    virtual int discard() = 0;
    // The file written: the new file, or the target written in place; between
    // a successful open() and keep() or discard().
    virtual open_file& file() = 0;
    // The file the name stands for: the existing file a new one is to
    // replace, else the file written. The one to compare with other files.
    virtual open_file& target() = 0;
    // What of the replaced file's owners the new file lacks, once opened.
    virtual owners_not_kept lost_owners() const = 0;
    // Why an existing regular target is written in place, once opened: told
    // before the new file is made (a sticky folder, a mount point) or when
    // the folder refuses it; none where a new file is written, and for a FIFO
    // or a device.
    virtual in_place_cause written_in_place() const = 0;
};

// What a name stands for, following symbolic links.
enum class path_kind { missing, regular, directory, other };

// Standard input, output and error.
enum class standard_stream { input, output, error };

class file_system {
public:
    virtual ~file_system() = default;

    virtual opened_input open_input(const std::string& path) = 0;
    // An output file not yet opened; it discards what it made when it goes
    // without being kept.
    virtual std::unique_ptr<output_target> new_output() = 0;

    virtual path_kind kind_of_path(const std::string& path) = 0;
    // Whether `path` names a pipe (not a FIFO in a folder): one that a shell
    // made for `cat a |`, `<(cat a)` or standard input.
    virtual bool is_pipe(const std::string& path) = 0;
    // The first `n` bytes of the regular file at `path`, fewer when it is
    // shorter; "" when it is missing, unreadable or not a regular file (a
    // FIFO is not waited for).
    virtual std::string regular_file_start(const std::string& path, std::size_t n) = 0;
    // The same for the file a standard stream is (`>> file`).
    virtual std::string regular_file_start(standard_stream stream, std::size_t n) = 0;
    // The file a name stands for, links followed; unknown when it is missing.
    virtual file_identity identity_of(const std::string& path) = 0;
    // Why the existing regular file `path` (links followed) could only be
    // written in place, as far as can be told without making or changing
    // anything; none where it is missing, not regular, or cannot be written
    // at all (the output's open says why). The output's own
    // written_in_place(), once opened, is the last word.
    virtual in_place_cause in_place_cause_of(const std::string& path) = 0;
    // The file a standard stream is; unknown when it is closed.
    virtual file_identity identity_of(standard_stream stream) = 0;

    virtual byte_input& standard_input() = 0;
    virtual text_output& standard_output() = 0;
    // Standard output for data, such as an export: each write made at once
    // and its failure returned. A run writes either this or the text of
    // standard_output(), never both.
    virtual byte_output& standard_output_bytes() = 0;
    virtual text_output& standard_error() = 0;
    // A console or terminal a person watches, not a file or a pipe.
    virtual bool is_terminal(standard_stream stream) = 0;
};

// A file opened for reading as a file, or why it was not.
struct regular_input {
    std::unique_ptr<open_file> file;  // null when refused
    bool not_regular = false;         // refused: a FIFO, a device or a socket
    int error = 0;                    // could not be opened: the errno value
};

// Opens `path` for reading where it names a regular file. A FIFO or a device
// is refused before it is opened (a FIFO would wait for a writer, a device
// might never end), and so is a name that turns out to be one once open.
// With `pipes_read`, a pipe (`cat a |`, `<(...)`, standard input) is opened
// too, to be read once as a stream.
regular_input open_regular_input(file_system& system, const std::string& path,
                                 bool pipes_read = false);

}  // namespace qvswrap
