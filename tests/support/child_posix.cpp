#include "child_posix.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

#include "scratch.h"

namespace testing_support {

ChildOutcome run_child(const std::string& program, const std::vector<std::string>& arguments,
                       const std::filesystem::path& working_dir, const ChildSetup& setup) {
    const ScratchDir capture;
    const std::string out_path = capture.file("stdout");
    const std::string err_path = capture.file("stderr");
    const std::string folder = working_dir.string();
    std::vector<std::string> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("cannot fork");
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 ||
            chdir(folder.c_str()) != 0) {
            _exit(90);
        }
        for (const int s : {SIGXFSZ, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) signal(s, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        const rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        if (setup.file_size_limit) {
            const rlimit cap{*setup.file_size_limit, *setup.file_size_limit};
            if (setrlimit(RLIMIT_FSIZE, &cap) != 0) _exit(91);
        }
        execv(program.c_str(), argv.data());
        _exit(92);
    }
    if (setup.signal != 0) {
        std::this_thread::sleep_for(setup.signal_after);
        kill(pid, setup.signal);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) throw std::runtime_error("lost " + program);
    ChildOutcome outcome;
    if (WIFEXITED(status)) outcome.exit_status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) outcome.ended_by = WTERMSIG(status);
    outcome.standard_output = read_text(out_path);
    outcome.standard_error = read_text(err_path);
    return outcome;
}

}  // namespace testing_support
