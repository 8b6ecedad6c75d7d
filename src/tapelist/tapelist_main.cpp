#include "tapelist_command.h"
#include "tool_main.h"

int main(int argc, char** argv) {
    return tapejoin::run_main(argc, argv, "tapelist", tapejoin::run_tapelist, tapejoin::TAPELIST_TROUBLE);
}
