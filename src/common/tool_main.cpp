#include "tool_main.h"

#include <cstdio>
#include <iostream>

#include "file_io.h"

namespace tapejoin {

std::vector<std::string> arguments_of(int argc, char** argv) {
    return {argv + (argc > 0 ? 1 : 0), argv + argc};
}

int run_main(int argc, char** argv, std::string_view tool, Command command, int output_failed_status) {
    // Before any output, standard output included: a file-size limit then
    // fails a write instead of ending the tool, and signals remove half-made files.
    guard_output_signals();
    const std::vector<std::string> arguments = arguments_of(argc, argv);
    int status = command(arguments, std::cout, std::cerr);
    // The stream's own state, then the C stream beneath it: a write error may
    // only show once the last bytes leave the buffer.
    const bool flushed = static_cast<bool>(std::cout.flush());
    if (!flushed || std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        std::cerr << tool << ": cannot write standard output\n";
        status = output_failed_status;
    }
    return status;
}

}  // namespace tapejoin
