// qvswrap: adds a QVS header to a raw data file of 16-bit samples.
#include "base/system_files.h"
#include "qvswrap/qvswrap_run.h"

int main(int argc, char** argv) { return qvswrap::run_program(argc, argv, qvswrap::run); }
