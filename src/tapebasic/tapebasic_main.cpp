#include "tapebasic_command.h"
#include "tool_main.h"

int main(int argc, char** argv) {
    return tapejoin::run_main(argc, argv, "tapebasic", tapejoin::run_tapebasic, tapejoin::TAPEBASIC_TROUBLE);
}
