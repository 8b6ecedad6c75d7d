// Writes one complete cassette file in the Color Computer's tape format: leader
// runs, a namefile block, data blocks and an end-of-file block.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tapejoin {

inline constexpr std::uint8_t LEADER_BYTE = 0x55;
inline constexpr std::uint8_t SYNC_BYTE = 0x3C;
inline constexpr std::uint8_t BLOCK_NAMEFILE = 0x00;
inline constexpr std::uint8_t BLOCK_DATA = 0x01;
inline constexpr std::uint8_t BLOCK_EOF = 0xFF;

inline constexpr std::uint8_t FILE_TYPE_MACHINE_LANGUAGE = 0x02;
inline constexpr std::size_t NAME_FIELD_SIZE = 8;
inline constexpr std::size_t NAMEFILE_DATA_SIZE = 15;
inline constexpr std::size_t MAX_BLOCK_DATA = 255;
inline constexpr std::size_t BLOCK_FRAMING = 4;  // sync, type, length, checksum

// Leader runs: 512 before the namefile block and before the first data block
// (504 here plus the 8 every block gets), 8 before every later block, 1 at the end.
inline constexpr std::uint16_t LEADER_BEFORE_NAMEFILE = 512;
inline constexpr std::uint16_t LEADER_AFTER_NAMEFILE = 504;
inline constexpr std::uint16_t LEADER_BEFORE_BLOCK = 8;
inline constexpr std::uint16_t LEADER_AT_END = 1;

// Where the writer's bytes go: the whole cassette file is composed in memory
// so that it can reach the image in one write.
using ByteSink = std::vector<std::uint8_t>;

// Appends `count` copies of `value`.
void write_fill(ByteSink& out, std::uint8_t value, std::uint16_t count);

// Appends one block: sync byte, type, length, data, and the checksum (type,
// length and data summed modulo 256). `data` holds at most 255 bytes.
void write_block(ByteSink& out, std::uint8_t type, std::span<const std::uint8_t> data);

// Raises a to z to capitals in place; every other byte, locale aside, stays.
void string_to_upper(std::string& text);

// The namefile block's 8-byte name: the first 8 characters, in capitals,
// filled with spaces.
std::array<std::uint8_t, NAME_FIELD_SIZE> name_field(std::string_view name);

// Appends one whole cassette file carrying `length` program bytes. Bytes past
// the end of `data` are written as zero, as bytes past a file's end read.
void write_cassette_file(ByteSink& out, std::span<const std::uint8_t> data, std::string_view name,
                         std::uint16_t load_address, std::uint32_t length, std::uint16_t exec_address);

// How many bytes write_cassette_file appends for `length` program bytes.
std::size_t cassette_file_size(std::uint32_t length);

}  // namespace tapejoin
