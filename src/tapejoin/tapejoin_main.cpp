#include <iostream>
#include <span>
#include <string>

#include "command_line.h"
#include "tool_main.h"

namespace {
// Static, so that the 64 KiB image starts as zero pages: compilers that can
// build the state at compile time put it there, and none clears it at run time.
tapejoin::RunState state;

// tapejoin's own messages all go to standard output; standard error carries
// only the shared main's word that standard output could not take them.
int run(std::span<const std::string> arguments, std::ostream& out, std::ostream& /*err*/) {
    return tapejoin::run_tapejoin(state, arguments, out);
}
}  // namespace

// A standard output that could not be written ends the run with status 1,
// the image saved or not: a makefile must not take the run for a clean one.
int main(int argc, char** argv) {
    return tapejoin::run_main(argc, argv, "tapejoin", run, tapejoin::EXIT_NOT_SAVED);
}
