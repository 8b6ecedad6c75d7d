// Any bytes as a BIN file, in both modes, through loading, deriving and
// writing; the cassette reader then checks what was written, and that every
// byte on the tape came from the file.
//
// Input: one byte n, then n bytes of tape name (n mod 16), then the BIN file.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>

#include "bin_image.h"
#include "cassette_writer.h"
#include "support/tape_blocks.h"

namespace {

void require(bool holds, const char* what) {
    if (!holds) {
        static_cast<void>(std::fprintf(stderr, "broken: %s\n", what));
        std::abort();
    }
}

std::string bin_path() {
    static const std::string path =
        (std::filesystem::temp_directory_path() / ("tapejoin-fuzz-" + std::to_string(getpid()) + ".bin"))
            .string();
    return path;
}

std::string expected_name_field(const std::string& name) {
    const auto field = tapejoin::name_field(name);
    return {field.begin(), field.end()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::size_t name_length = std::min<std::size_t>(data[0] % 16, size - 1);
    const std::string name(reinterpret_cast<const char*>(data + 1), name_length);
    const std::uint8_t* bin = data + 1 + name_length;
    const std::size_t bin_size = size - 1 - name_length;

    std::FILE* file = std::fopen(bin_path().c_str(), "wb");
    require(file != nullptr, "scratch file opens");
    require(std::fwrite(bin, 1, bin_size, file) == bin_size, "scratch file written");
    require(std::fclose(file) == 0, "scratch file closed");

    for (const bool no_header : {false, true}) {
        auto image = std::make_unique<tapejoin::ProgramImage>();
        std::ostringstream messages;
        const bool loaded = tapejoin::load_bin(*image, bin_path(), true, no_header, messages);
        // Header mode wants the first segment whole: the preamble and the bytes its length names.
        const std::size_t header_length =
            bin_size >= tapejoin::PREAMBLE_SIZE ? static_cast<std::size_t>(bin[1]) << 8 | bin[2] : 0;
        const bool segment_whole =
            bin_size >= tapejoin::PREAMBLE_SIZE && tapejoin::PREAMBLE_SIZE + header_length <= bin_size;
        require(loaded == (bin_size <= tapejoin::MAX_IMAGE_SIZE && (no_header || segment_whole)),
                "load accepts exactly what fits");
        if (!loaded) {
            continue;
        }
        const tapejoin::TapeParams params = tapejoin::derive_tape_params(*image, no_header);
        tapejoin::ByteSink out;
        tapejoin::write_cassette_file(out, params.data, name, params.load_address, params.length,
                                      params.exec_address);

        const std::size_t length = params.length;
        const std::size_t blocks = tapejoin::data_block_count(params.length);
        require(out.size() == tapejoin::cassette_file_size(params.length), "length rule");

        const auto reading = testing_support::read_tape(out);
        require(reading.faults.empty(), "every block framed and checksummed");
        require(reading.files.size() == 1, "one cassette file");
        const auto& tape = reading.files[0];
        require(tape.blocks.size() == blocks + 2, "namefile, data blocks, end-of-file block");
        require(tape.name == expected_name_field(name), "name field shaped");
        require(tape.file_type == tapejoin::file_type_byte(tapejoin::FileType::machine_language),
                "machine-language file");
        require(tape.load_address == params.load_address, "load address");
        require(tape.exec_address == params.exec_address, "execution address");

        const testing_support::Bytes expected(params.data.begin(), params.data.end());
        require(tape.data == expected && expected.size() == length,
                "data as derived, every byte from the file");

        if (no_header) {
            require(length == bin_size, "no-header mode takes every byte");
        } else {
            require(length == header_length, "header length from bytes 1 and 2");
        }
    }
    return 0;
}
