// qvsexport: writes the samples of a QVS file out as raw, WAV, EDF+ or CSV.
#include <cerrno>
#include <string>
#include <vector>

#include "base/interrupts.h"
#include "base/platform.h"
#include "base/system_file.h"
#include "qvsexport/qvsexport_run.h"

int main(int argc, char** argv) {
    using qvswrap::standard_handle;
    using qvswrap::standard_stream;
    const qvswrap::missing_standard_streams missing =
        qvswrap::open_missing_standard_descriptors();
    // Also ignores SIGPIPE: a reader of standard output that goes away is a
    // failed write, reported.
    qvswrap::install_interrupt_handlers();
    std::vector<std::string> arguments = qvswrap::program_arguments(argc, argv);
    qvswrap::fd_text_output standard_output(standard_handle(standard_stream::output));
    qvswrap::fd_text_output standard_error(standard_handle(standard_stream::error));
    // A standard output closed at start now leads to /dev/null: what is
    // meant for it would be lost.
    if (missing.output) standard_output.mark_failed(EBADF);
    // The progress line is for a person watching, never for a file or a pipe.
    const bool watched = qvswrap::is_terminal(standard_handle(standard_stream::error));
    int status = qvswrap::run_qvsexport(arguments, standard_output, standard_error,
                                        watched ? &standard_error : nullptr);
    standard_output.flush();
    standard_error.flush();
    return status;
}
