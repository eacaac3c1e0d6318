// qvsinfo: reads QVS files back, checks them, summarises and draws them.
#include <string>
#include <vector>

#include "base/interrupts.h"
#include "base/platform.h"
#include "base/system_files.h"
#include "qvsinfo/qvsinfo_run.h"

int main(int argc, char** argv) {
    const qvswrap::missing_standard_streams missing =
        qvswrap::open_missing_standard_descriptors();
    // Also ignores SIGPIPE: a closed standard output is reported, and the
    // picture is written whole.
    qvswrap::install_interrupt_handlers();
    std::vector<std::string> arguments = qvswrap::program_arguments(argc, argv);
    qvswrap::system_files system(missing);
    return qvswrap::run_qvsinfo(arguments, system);
}
