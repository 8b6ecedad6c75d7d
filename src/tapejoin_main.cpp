#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "command_line.h"

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    const auto state = std::make_unique<tapejoin::RunState>();
    const int status = tapejoin::run_tapejoin(*state, arguments, std::cout);
    std::cout.flush();
    return status;
}
