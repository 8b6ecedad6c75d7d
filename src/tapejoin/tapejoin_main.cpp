#include <iostream>

#include "command_line.h"
#include "file_io.h"
#include "tool_main.h"

namespace {
// Static, so that the 64 KiB image starts as zero pages: compilers that can
// build the state at compile time put it there, and none clears it at run time.
tapejoin::RunState state;
}  // namespace

// tapejoin writes nothing to standard error, so a failed standard output
// cannot be reported there; the exit status says whether the image was saved.
int main(int argc, char** argv) {
    tapejoin::guard_output_signals();
    const int status = tapejoin::run_tapejoin(state, tapejoin::arguments_of(argc, argv), std::cout);
    std::cout.flush();
    return status;
}
