// qvswrap: adds a QVS header to a raw data file of 16-bit samples.
#include "qvswrap/qvswrap_main.h"

int main(int argc, char** argv) { return qvswrap::qvswrap_main(argc, argv); }
