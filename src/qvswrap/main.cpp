// qvswrap: adds a QVS header to a raw data file of 16-bit samples.
#include <string>
#include <vector>

#include "base/interrupts.h"
#include "base/platform.h"
#include "base/system_files.h"
#include "qvswrap/qvswrap_run.h"

int main(int argc, char** argv) {
    const qvswrap::missing_standard_streams missing =
        qvswrap::open_missing_standard_descriptors();
    qvswrap::install_interrupt_handlers();
    std::vector<std::string> arguments = qvswrap::program_arguments(argc, argv);
    qvswrap::system_files system(missing);
    return qvswrap::run(arguments, system);
}
