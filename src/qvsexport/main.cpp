// qvsexport: writes the samples of a QVS file out as raw, WAV, EDF+ or CSV.
#include "qvsexport/qvsexport_main.h"

int main(int argc, char** argv) { return qvswrap::qvsexport_main(argc, argv); }
