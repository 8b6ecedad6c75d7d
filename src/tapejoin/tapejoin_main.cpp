#include <iostream>
#include <string>
#include <vector>

#include "command_line.h"

namespace {
// Static, so that the 64 KiB image starts as zero pages: compilers that can
// build the state at compile time put it there, and none clears it at run time.
tapejoin::RunState state;
}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    const int status = tapejoin::run_tapejoin(state, arguments, std::cout);
    std::cout.flush();
    return status;
}
