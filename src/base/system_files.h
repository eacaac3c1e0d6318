// The file system and console of the system the tools run on: files on
// disk by their names, and the process's own standard streams.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_system.h"
#include "base/interrupts.h"
#include "base/platform.h"
#include "base/system_file.h"

namespace qvswrap {

class system_files : public file_system {
public:
    // `missing`: the standard streams that were closed when the program
    // started; text for a closed standard output is lost, which the tools
    // report as its failure.
    explicit system_files(const missing_standard_streams& missing = {});
    // Flushes standard output and error.
    ~system_files() override;

    opened_input open_input(const std::string& path) override;
    std::unique_ptr<output_target> new_output() override;
    path_kind kind_of_path(const std::string& path) override;
    bool is_pipe(const std::string& path) override;
    std::string regular_file_start(const std::string& path, std::size_t n) override;
    std::string regular_file_start(standard_stream stream, std::size_t n) override;
    file_identity identity_of(const std::string& path) override;
    in_place_cause in_place_cause_of(const std::string& path) override;
    file_identity identity_of(standard_stream stream) override;

    byte_input& standard_input() override { return input_; }
    text_output& standard_output() override { return output_; }
    byte_output& standard_output_bytes() override { return output_bytes_; }
    text_output& standard_error() override { return error_; }
    bool is_terminal(standard_stream stream) override;

private:
    system_file input_;
    fd_text_output output_;
    system_file output_bytes_;  // the same descriptor, borrowed
    fd_text_output error_;
};

// Every tool's exit statuses.
constexpr int exit_success = 0;
constexpr int exit_failure = 1;      // a file cannot be read, converted or written
constexpr int exit_usage_error = 2;  // the command line is not understood

// The end of a run that wrote to standard output: it is flushed, and text
// that could not be written (a reader that went away, a full disk, a stream
// closed at start) turns `status` into a failure, with the line
// "PROGRAM: cannot write to standard output: REASON" on standard error;
// never a silent end. Returns the status.
int finish_output(std::string_view program, text_output& out, text_output& err, int status);

// What every tool's main() does: the standard streams that were closed at
// start are opened on the null device (interrupts.h), the interrupt
// handlers are installed (which also ignore SIGPIPE: a reader of standard
// output that goes away is a failed write, reported), and `run` is called
// with the command line and the system's files; its status is the
// program's. Standard output and error are flushed last.
template <class Run>
int run_program(int argc, char** argv, Run run) {
    const missing_standard_streams missing = open_missing_standard_descriptors();
    install_interrupt_handlers();
    const std::vector<std::string> arguments = program_arguments(argc, argv);
    system_files system(missing);
    return run(std::span<const std::string>(arguments), system);
}

}  // namespace qvswrap
