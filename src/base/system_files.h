// The file system and console of the system the tools run on: files on
// disk by their names, and the process's own standard streams.
#pragma once

#include "base/file_system.h"
#include "base/interrupts.h"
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
    file_identity identity_of(standard_stream stream) override;

    byte_input& standard_input() override { return input_; }
    text_output& standard_output() override { return output_; }
    text_output& standard_error() override { return error_; }
    bool is_terminal(standard_stream stream) override;

private:
    system_file input_;
    fd_text_output output_;
    fd_text_output error_;
};

}  // namespace qvswrap
