// The whole program, from main()'s arguments to its exit status; main.cpp
// is this call alone, so that it compiles without the library's headers.
#pragma once

namespace qvswrap {

int qvsexport_main(int argc, char** argv);

}  // namespace qvswrap
