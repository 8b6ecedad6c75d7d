// Runs a built tool as a shell would start it, under a file-size limit or
// with a signal sent at a chosen moment (POSIX only).
#pragma once

#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

struct ChildSetup {
    // RLIMIT_FSIZE in bytes. SIGXFSZ is left at its default action, which ends
    // the process unless the tool itself takes care.
    std::optional<rlim_t> file_size_limit;
    // A signal sent `signal_after` after the child was started.
    int signal = 0;
    std::chrono::microseconds signal_after{0};
};

struct ChildOutcome {
    int exit_status = -1;  // when it exited
    int ended_by = 0;      // the signal that ended it, when one did
    std::string standard_output;
    std::string standard_error;
};

// Runs `program` with `arguments` in `working_dir`; standard input is empty.
ChildOutcome run_child(const std::string& program, const std::vector<std::string>& arguments,
                       const std::filesystem::path& working_dir, const ChildSetup& setup);

}  // namespace testing_support
