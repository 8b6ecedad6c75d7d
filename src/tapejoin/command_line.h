// One run of tapejoin: the walk over the arguments, the save step, the
// messages and the exit status.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bin_image.h"
#include "cassette_format.h"
#include "file_io.h"

namespace tapejoin {

inline constexpr std::uint8_t GOT_CAS = 1;  // a cassette image name was accepted
inline constexpr std::uint8_t GOT_BIN = 2;  // a BIN file was loaded

inline constexpr int EXIT_SAVED = 0;
inline constexpr int EXIT_NOT_SAVED = 1;

// Everything one run knows. A test can make a fresh one per run.
struct RunState {
    bool quiet = false;
    bool no_header = false;
    std::uint8_t names_given = 0;
    std::string cas_file_name;
    std::string tape_name = "DEFAULT";
    ProgramImage program;
    // Every BIN file the walk loaded, which the tape must not be written into:
    // a later load replaces the program, but an earlier file is still an input.
    std::vector<FileIdentity> bin_sources;
};

// The text behind the argument's last '.', or "ERROR" when it has none.
std::string get_extension(std::string_view argument);

// Walks the arguments (the tool's own path excluded) left to right. Returns
// false when the usage text was written or a BIN file failed to load.
bool parse_arguments(RunState& state, std::span<const std::string> arguments, std::ostream& out);

// Derives the cassette parameters, announces the image and appends one
// cassette file to it. Returns false when nothing was saved.
bool save_cassette(const RunState& state, std::ostream& out);

// The whole run; returns the exit status.
int run_tapejoin(RunState& state, std::span<const std::string> arguments, std::ostream& out);

}  // namespace tapejoin
