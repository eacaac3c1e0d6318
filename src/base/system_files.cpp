/*
 * Backs the file_system interface with the real files and standard streams of the process.
 * Questions about a path or a stream go to free functions of this namespace, a stream being turned
 * into its handle first. Output to a path runs through disk_output, which hands each call to the
 * output_file it owns. Text output is buffered, so finish_output flushes it before judging whether
 * the run succeeded.
 */
#include "base/system_files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/file_names.h"
#include "base/output_file.h"
#include "base/platform.h"

namespace qvswrap {

namespace {

// The output file's life as output_file keeps it on disk.
class disk_output : public output_target {
public:
    int open(const std::string& path) override { return file_.open(path); }
    output_lock lock() override { return file_.lock(); }
    int begin_writing() override { return file_.begin_writing(); }
    int keep() override { return file_.keep(); }
    int discard() override { return file_.discard(); }
    open_file& file() override { return file_.file(); }
    open_file& target() override { return file_.target(); }
    owners_not_kept lost_owners() const override { return file_.lost_owners(); }
    in_place_cause written_in_place() const override { return file_.in_place(); }

private:
    output_file file_;
};

}  // namespace

int finish_output(std::string_view program, text_output& out, text_output& err, int status) {
    out.flush();
    // Buffered text may meet its write error only in the flush above, so asking earlier could miss
    // it.
    if (int e = out.failure()) {
        err.write(std::string(program) + ": cannot write to standard output: " + std::strerror(e) +
                  "\n");
        // The larger status wins: 0 becomes 1, while a usage error of 2 stays 2.
        status = std::max(status, exit_failure);
    }
    err.flush();
    return status;
}

system_files::system_files(const missing_standard_streams& missing)
    : input_(standard_handle(standard_stream::input)),
      output_(standard_handle(standard_stream::output)),
      output_bytes_(standard_handle(standard_stream::output)),
      error_(standard_handle(standard_stream::error)) {
    // In run_program a missing stream already stands open on the null device, where writes
    // succeed, so the loss has to be recorded here.
    if (missing.output) output_.mark_failed(EBADF);
}

system_files::~system_files() {
    output_.flush();
    error_.flush();
    // The destructor of system_file closes the handle it still holds; letting go first leaves
    // standard output open.
    output_bytes_.release();
}

opened_input system_files::open_input(const std::string& path) {
    // The qualified name reaches the free function; unqualified, it would find this member and
    // call itself without end.
    return qvswrap::open_input(path);
}

std::unique_ptr<output_target> system_files::new_output() {
    return std::make_unique<disk_output>();
}

path_kind system_files::kind_of_path(const std::string& path) {
    return qvswrap::kind_of_path(path);
}

bool system_files::is_pipe(const std::string& path) { return qvswrap::is_pipe(path); }

std::string system_files::regular_file_start(const std::string& path, std::size_t n) {
    return qvswrap::regular_file_start(path, n);
}

std::string system_files::regular_file_start(standard_stream stream, std::size_t n) {
    return qvswrap::regular_file_start(standard_handle(stream), n);
}

in_place_cause system_files::in_place_cause_of(const std::string& path) {
    return in_place_cause_of_path(path);
}

file_identity system_files::identity_of(const std::string& path) {
    return qvswrap::identity_of(path);
}

file_identity system_files::identity_of(standard_stream stream) {
    return qvswrap::identity_of(standard_handle(stream));
}

bool system_files::is_terminal(standard_stream stream) {
    return qvswrap::is_terminal(standard_handle(stream));
}

}  // namespace qvswrap
