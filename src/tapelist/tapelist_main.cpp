#include <iostream>
#include <string>
#include <vector>

#include "tapelist_command.h"

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    int status = tapejoin::run_tapelist(arguments, std::cout, std::cerr);
    if (!std::cout.flush()) {
        std::cerr << "tapelist: cannot write standard output\n";
        status = tapejoin::TAPELIST_TROUBLE;
    }
    return status;
}
