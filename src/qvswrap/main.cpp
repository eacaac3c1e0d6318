// qvswrap: adds a QVS header to a raw data file of 16-bit samples.
#include <cerrno>
#include <string>
#include <vector>

#include "base/interrupts.h"
#include "base/platform.h"
#include "base/posix_file.h"
#include "qvswrap/qvswrap_run.h"

int main(int argc, char** argv) {
    using qvswrap::standard_handle;
    using qvswrap::standard_stream;
    const qvswrap::missing_standard_streams missing =
        qvswrap::open_missing_standard_descriptors();
    qvswrap::install_interrupt_handlers();
    std::vector<std::string> arguments = qvswrap::program_arguments(argc, argv);
    qvswrap::posix_file standard_input(standard_handle(standard_stream::input));
    qvswrap::fd_text_output standard_output(standard_handle(standard_stream::output));
    // Closed at the start: what goes there is lost, and the run says so.
    if (missing.output) standard_output.mark_failed(EBADF);
    // The progress line is for a person watching, never for a file or a pipe.
    qvswrap::fd_text_output standard_error(standard_handle(standard_stream::error));
    const bool watched = qvswrap::is_terminal(standard_handle(standard_stream::error));
    int status = qvswrap::run(arguments, standard_input, standard_output,
                              watched ? &standard_error : nullptr, &standard_error);
    standard_output.flush();
    standard_error.flush();
    return status;
}
