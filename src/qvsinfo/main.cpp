// qvsinfo: reads QVS files back, checks them, summarises and draws them.
#include <cerrno>
#include <string>
#include <vector>

#include "base/interrupts.h"
#include "base/platform.h"
#include "base/posix_file.h"
#include "qvsinfo/qvsinfo_run.h"

int main(int argc, char** argv) {
    using qvswrap::standard_handle;
    using qvswrap::standard_stream;
    const qvswrap::missing_standard_streams missing =
        qvswrap::open_missing_standard_descriptors();
    // Also ignores SIGPIPE: a closed standard output is reported, and the
    // picture is written whole.
    qvswrap::install_interrupt_handlers();
    std::vector<std::string> arguments = qvswrap::program_arguments(argc, argv);
    qvswrap::fd_text_output standard_output(standard_handle(standard_stream::output));
    // Closed at the start: what goes there is lost, and the run says so.
    if (missing.output) standard_output.mark_failed(EBADF);
    qvswrap::fd_text_output standard_error(standard_handle(standard_stream::error));
    int status = qvswrap::run_qvsinfo(arguments, standard_output, standard_error);
    standard_output.flush();
    standard_error.flush();
    return status;
}
