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

// Text as a program's standard output carries it: on Windows, where that is a
// text stream, every newline arrives as CR LF.
inline std::string console_text(const std::string& text) {
#ifdef _WIN32
    std::string crlf;
    for (const char c : text) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    return crlf;
#else
    return text;
#endif
}

enum class Output { kept, discarded };

// Runs `program` with `arguments` in the folder `working_dir`; standard input
// is empty. Discarded output (for runs that print gigabytes) is not kept.
ProgramResult run_program(const std::string& program, const std::vector<std::string>& arguments,
                          const std::filesystem::path& working_dir, Output output = Output::kept);

}  // namespace testing_support
