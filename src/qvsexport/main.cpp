// qvsexport: writes the samples of a QVS file out as raw, WAV, EDF+ or CSV.
#include <span>
#include <string>

#include "base/system_files.h"
#include "qvsexport/qvsexport_run.h"

int main(int argc, char** argv) {
    return qvswrap::run_program(
        argc, argv, [](std::span<const std::string> arguments, qvswrap::system_files& system) {
            // The progress line is for a person watching, never for a file or
            // a pipe.
            const bool watched = system.is_terminal(qvswrap::standard_stream::error);
            return qvswrap::run_qvsexport(arguments, system.standard_output(),
                                          system.standard_error(),
                                          watched ? &system.standard_error() : nullptr);
        });
}
