// Writes one complete cassette file in the Color Computer's tape format: leader
// runs, a namefile block, data blocks and an end-of-file block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "cassette_format.h"

namespace tapejoin {

// Where the writer's bytes go: the whole cassette file is composed in memory
// so that it can reach the image in one write.
using ByteSink = std::vector<std::uint8_t>;

// Appends `count` copies of `value`.
void write_fill(ByteSink& out, std::uint8_t value, std::uint16_t count);

// Appends one block: sync byte, type, length, data, and the checksum.
// `data` holds at most 255 bytes.
void write_block(ByteSink& out, std::uint8_t type, std::span<const std::uint8_t> data);

// Appends one whole cassette file: `namefile`, then `data` in blocks of at
// most 255 bytes and the end-of-file block. A file with gaps (gap flag set)
// gets a leader of its own before every block after the namefile block.
void write_named_file(ByteSink& out, const NamefileInfo& namefile, std::span<const std::uint8_t> data);

// Appends one whole machine-language cassette file carrying `length` program bytes. Bytes past
// the end of `data` are written as zero, as bytes past a file's end read.
// The file's size is cassette_file_size(length).
void write_cassette_file(ByteSink& out, std::span<const std::uint8_t> data, std::string_view name,
                         std::uint16_t load_address, std::uint32_t length, std::uint16_t exec_address);

}  // namespace tapejoin
