// Any argument list (the input split at NUL bytes) through the walk and the
// save, in a scratch folder. Whatever the words, the run ends with 0 or 1, and
// each image is either untouched or holds one more whole cassette file: one
// more in exactly one image when the status is 0, none anywhere when it is 1.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cassette_writer.h"
#include "command_line.h"
#include "support/scratch.h"
#include "support/tape_blocks.h"

namespace fs = std::filesystem;
using testing_support::Bytes;

namespace {

void require(bool holds, const char* what) {
    if (!holds) {
        static_cast<void>(std::fprintf(stderr, "broken: %s\n", what));
        std::abort();
    }
}

constexpr std::size_t kMaxArguments = 12;

const fs::path& scratch() {
    static const fs::path path =
        fs::temp_directory_path() / ("tapejoin-fuzz-args-" + std::to_string(getpid()));
    return path;
}

Bytes seed_image() {
    tapejoin::ByteSink out;
    const Bytes data = {0x39};
    tapejoin::write_cassette_file(out, data, "SEED", 0x0E00, 1, 0x0E00);
    return out;
}

// The files every run starts from.
std::map<std::string, Bytes> starting_files() {
    return {
        {"a.cas", seed_image()},
        {"B.CAS", {}},
        {"p.bin", {0x00, 0x00, 0x04, 0x06, 0x00, 0x12, 0x34, 0x56, 0x78, 0xFF, 0x00, 0x00, 0x06, 0x02}},
        {"e.bin", {}},
        {"one", {0x9C}},
    };
}

std::map<std::string, Bytes> files_now() {
    std::map<std::string, Bytes> files;
    for (const auto& entry : fs::directory_iterator(scratch())) {
        if (entry.is_regular_file()) {
            files[entry.path().filename().string()] = *testing_support::read_file(entry.path());
        }
    }
    return files;
}

bool is_one_whole_file(const Bytes& bytes) {
    const auto reading = testing_support::read_tape(bytes);
    return reading.faults.empty() && reading.files.size() == 1;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    fs::create_directories(scratch());
    fs::current_path(scratch());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    for (const auto& entry : fs::directory_iterator(scratch())) {
        fs::remove_all(entry.path());
    }
    const auto before = starting_files();
    for (const auto& [name, bytes] : before) {
        testing_support::write_file(scratch() / name, bytes);
    }
    fs::create_directory(scratch() / "folder.bin");

    // Words stay inside the scratch folder: separators become '_'.
    std::vector<std::string> arguments(1);
    for (std::size_t i = 0; i < size && arguments.size() <= kMaxArguments; ++i) {
        const char c = static_cast<char>(data[i]);
        if (c == '\0') {
            arguments.emplace_back();
        } else {
            arguments.back() += (c == '/' || c == '\\') ? '_' : c;
        }
    }
    if (size == 0) {
        arguments.clear();
    }

    tapejoin::RunState state;
    std::ostringstream out;
    const int status = tapejoin::run_tapejoin(state, arguments, out);
    require(status == 0 || status == 1, "exit status 0 or 1");

    int grown = 0;
    for (const auto& [name, bytes] : files_now()) {
        const auto old = before.find(name);
        const Bytes empty;
        const Bytes& was = old == before.end() ? empty : old->second;
        if (bytes == was) {
            continue;
        }
        require(bytes.size() > was.size() && std::equal(was.begin(), was.end(), bytes.begin()),
                "an image only grows at its end");
        require(
            is_one_whole_file(Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(was.size()), bytes.end())),
            "what was added is one whole cassette file");
        ++grown;
    }
    require(grown == (status == 0 ? 1 : 0), "one image grows exactly when the run succeeds");
    return 0;
}
