#include "tapewav_command.h"
#include "tool_main.h"

int main(int argc, char** argv) {
    return tapejoin::run_main(argc, argv, "tapewav", tapejoin::run_tapewav, tapejoin::TAPEWAV_TROUBLE);
}
