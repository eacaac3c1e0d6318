// qvsinfo: reads QVS files back, checks them, summarises and draws them.
#include <string>
#include <vector>

#include <unistd.h>

#include "base/interrupts.h"
#include "base/posix_file.h"
#include "qvsinfo/qvsinfo_run.h"

int main(int argc, char** argv) {
    qvswrap::open_missing_standard_descriptors();
    // Also ignores SIGPIPE: a closed standard output is reported, and the
    // picture is written whole.
    qvswrap::install_interrupt_handlers();
    std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    qvswrap::fd_text_output standard_output(STDOUT_FILENO);
    qvswrap::fd_text_output standard_error(STDERR_FILENO);
    int status = qvswrap::run_qvsinfo(arguments, standard_output, standard_error);
    standard_output.flush();
    standard_error.flush();
    return status;
}
