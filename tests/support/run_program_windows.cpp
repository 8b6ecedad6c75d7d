#include <windows.h>

#include <stdexcept>

#include "run_program.h"
#include "scratch.h"

namespace testing_support {
namespace {

// Quotes one word so that the C runtime's command-line parser gives it back as it was.
std::string quoted(const std::string& word) {
    if (!word.empty() && word.find_first_of(" \t\"") == std::string::npos) return word;
    std::string text = "\"";
    std::size_t backslashes = 0;
    for (const char c : word) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            text.append(2 * backslashes + 1, '\\');
        } else {
            text.append(backslashes, '\\');
        }
        backslashes = 0;
        text += c;
    }
    text.append(2 * backslashes, '\\');
    text += '"';
    return text;
}

HANDLE inheritable(const std::string& path, DWORD access, DWORD disposition) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    return CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, disposition,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

ProgramResult run_program(const std::string& program, const std::vector<std::string>& arguments,
                          const std::filesystem::path& working_dir, Output output) {
    const ScratchDir capture;
    const std::string out_path = capture.file("stdout");
    const std::string err_path = capture.file("stderr");
    ProgramResult result;
    {
        const HANDLE in = inheritable("NUL", GENERIC_READ, OPEN_EXISTING);
        const HANDLE out = inheritable(out_path, GENERIC_WRITE, CREATE_ALWAYS);
        const HANDLE err = inheritable(err_path, GENERIC_WRITE, CREATE_ALWAYS);
        std::string command_line = quoted(program);
        for (const auto& argument : arguments) command_line.append(" ").append(quoted(argument));

        STARTUPINFOA startup{};
        startup.cb = sizeof(startup);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = in;
        startup.hStdOutput = out;
        startup.hStdError = err;
        PROCESS_INFORMATION process{};
        const std::string folder = working_dir.string();
        if (!CreateProcessA(nullptr, command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, folder.c_str(),
                            &startup, &process)) {
            throw std::runtime_error("cannot start " + program);
        }
        WaitForSingleObject(process.hProcess, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(process.hProcess, &code);
        result.exit_status = static_cast<int>(code);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        CloseHandle(in);
        CloseHandle(out);
        CloseHandle(err);
    }
    if (output == Output::kept) {
        result.standard_output = read_text(out_path);
        result.standard_error = read_text(err_path);
    }
    return result;
}

}  // namespace testing_support
