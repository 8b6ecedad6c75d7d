#include "tapescan_command.h"
#include "tool_main.h"

int main(int argc, char** argv) {
    return tapejoin::run_main(argc, argv, "tapescan", tapejoin::run_tapescan, tapejoin::TAPESCAN_TROUBLE);
}
