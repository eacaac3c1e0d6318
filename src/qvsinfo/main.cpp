// qvsinfo: reads QVS files back, checks them, summarises and draws them. A
// closed standard output is reported, and the picture is written whole.
#include "qvsinfo/qvsinfo_main.h"

int main(int argc, char** argv) { return qvswrap::qvsinfo_main(argc, argv); }
