// The one main every tool shares: argc and argv become a call of the tool's
// command, a function from arguments and streams to an exit status.
#pragma once

#include <iosfwd>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tapejoin {

using Command = int (*)(std::span<const std::string> arguments, std::ostream& out, std::ostream& err);

// The arguments after the program's own name.
std::vector<std::string> arguments_of(int argc, char** argv);

// Runs `command` on the process's arguments and streams. Standard output that
// cannot be written in full is reported on standard error as
// "<tool>: cannot write standard output" with exit status `output_failed_status`.
int run_main(int argc, char** argv, std::string_view tool, Command command, int output_failed_status);

}  // namespace tapejoin
