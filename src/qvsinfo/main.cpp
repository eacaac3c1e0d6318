// qvsinfo: reads QVS files back, checks them, summarises and draws them. A
// closed standard output is reported, and the picture is written whole.
#include "base/system_files.h"
#include "qvsinfo/qvsinfo_run.h"

int main(int argc, char** argv) { return qvswrap::run_program(argc, argv, qvswrap::run_qvsinfo); }
