#include <iostream>
#include <string>
#include <vector>

#include "tapewav_command.h"

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    int status = tapejoin::run_tapewav(arguments, std::cout, std::cerr);
    if (!std::cout.flush()) {
        std::cerr << "tapewav: cannot write standard output\n";
        status = tapejoin::TAPEWAV_TROUBLE;
    }
    return status;
}
