// qvswrap: adds a QVS header to a raw data file of 16-bit samples.
#include <string>
#include <vector>

#include <unistd.h>

#include "base/interrupts.h"
#include "base/posix_file.h"
#include "qvswrap/qvswrap_run.h"

int main(int argc, char** argv) {
    qvswrap::open_missing_standard_descriptors();
    qvswrap::install_interrupt_handlers();
    std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    qvswrap::posix_file standard_input(STDIN_FILENO);
    qvswrap::fd_text_output standard_output(STDOUT_FILENO);
    // The progress line is for a person watching, never for a file or a pipe.
    qvswrap::fd_text_output standard_error(STDERR_FILENO);
    const bool watched = ::isatty(STDERR_FILENO) == 1;
    int status = qvswrap::run(arguments, standard_input, standard_output,
                              watched ? &standard_error : nullptr);
    standard_output.flush();
    return status;
}
