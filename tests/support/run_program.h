// Runs a built executable with an exact argument list, as a user's shell would.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace testing_support {

struct ProgramResult {
    int exit_status = -1;
    std::string standard_output;
    std::string standard_error;
    long max_resident_kib = 0;  // the child's peak memory, where the platform tells it
};

// Runs `program` with `arguments` in the folder `working_dir`; standard input is empty.
ProgramResult run_program(const std::string& program, const std::vector<std::string>& arguments,
                          const std::filesystem::path& working_dir);

}  // namespace testing_support
