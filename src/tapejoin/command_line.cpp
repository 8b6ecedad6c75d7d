#include "command_line.h"

#include <algorithm>
#include <ostream>

#include "cassette_writer.h"
#include "file_io.h"

namespace tapejoin {
namespace {

constexpr std::string_view USAGE_TEXT =
    "\nTAPEJOIN v0.0\n"
    "Used to add a BIN file to a CAS file.\n\n"
    "Usage: TAPEJOIN filename.cas filename.bin [-nh] [-q]\n"
    "Options:\n\t-q\t\tQuiet Mode.\n"
    "\t-nh\t\tBIN has No Header.\n"
    "e.g.\nTAPEJOIN file.cas file.bin\n"
    "(will add the BIN file to the CAS file)\n";

bool is_cassette_image_name(std::string_view argument) {
    std::string extension = get_extension(argument);
    string_to_lower(extension);
    return extension == "cas";
}

constexpr std::string_view QUIET_OPTION = "q";
constexpr std::string_view NO_HEADER_OPTION = "nh";

void apply_option(RunState& state, std::string_view option) {
    if (option == QUIET_OPTION) {
        state.quiet = true;
    } else if (option == NO_HEADER_OPTION) {
        state.no_header = true;
    }
    // Any other option is ignored without a word.
}

// -nh applies to the whole run wherever it stands, and a BIN file is checked
// as it loads (a header's length must lie within the file), so loading looks
// ahead for it. (Not std::ranges: the web page's C++ library has none of its algorithms.)
bool run_has_no_header(std::span<const std::string> arguments) {
    return std::any_of(arguments.begin(), arguments.end(), [](const std::string& argument) {
        return argument.starts_with('-') && std::string_view(argument).substr(1) == NO_HEADER_OPTION;
    });
}

bool both_names_given(const RunState& state) {
    return (state.names_given & (GOT_CAS | GOT_BIN)) == (GOT_CAS | GOT_BIN);
}

}  // namespace

std::string get_extension(std::string_view argument) {
    const auto dot = argument.rfind('.');
    if (dot == std::string_view::npos) {
        return "ERROR";
    }
    return std::string(argument.substr(dot + 1));
}

bool parse_arguments(RunState& state, std::span<const std::string> arguments, std::ostream& out) {
    if (arguments.empty()) {
        out << USAGE_TEXT;
        return false;
    }
    state.quiet = false;
    state.no_header = false;
    state.names_given = 0;
    state.bin_sources.clear();
    const bool no_header = run_has_no_header(arguments);
    for (const std::string& argument : arguments) {
        if (argument.starts_with('-')) {
            apply_option(state, std::string_view(argument).substr(1));
        } else if (both_names_given(state)) {
            state.tape_name = argument;
        } else if (is_cassette_image_name(argument)) {
            state.cas_file_name = argument;
            state.names_given |= GOT_CAS;
        } else if (load_bin(state.program, argument, state.quiet, no_header, out)) {
            state.names_given |= GOT_BIN;
            if (const auto identity = InputFile(argument).identity()) {
                state.bin_sources.push_back(*identity);
            }
        } else {
            out << "Couldn't load " << argument << '\n';
            return false;
        }
    }
    return true;
}

bool save_cassette(const RunState& state, std::ostream& out) {
    const TapeParams params = derive_tape_params(state.program, state.no_header);
    out << "Savename: " << state.cas_file_name << '\n';
    ByteSink cassette_file;
    write_cassette_file(cassette_file, params.data, state.tape_name, params.load_address, params.length,
                        params.exec_address);
    if (append_whole(state.cas_file_name, cassette_file, state.bin_sources) != AppendResult::appended) {
        out << "FAIL: Couldn't save " << state.cas_file_name << '\n';
        return false;
    }
    return true;
}

int run_tapejoin(RunState& state, std::span<const std::string> arguments, std::ostream& out) {
    const bool walked = parse_arguments(state, arguments, out);
    if (state.names_given == 0) {
        out << "No legal filename!\n";
        return EXIT_NOT_SAVED;
    }
    if (!walked) {
        out << "Some sort of parameter error....\n";
        return EXIT_NOT_SAVED;
    }
    return save_cassette(state, out) ? EXIT_SAVED : EXIT_NOT_SAVED;
}

}  // namespace tapejoin
