// The Color Computer's cassette format in one place: the order of a byte's
// bits, the bytes that frame a block, the block and file types, the namefile block's layout, the checksum,
// and the length a whole cassette file takes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tapejoin {

// A byte goes to tape as its eight bits, least significant first.
inline constexpr unsigned BITS_PER_BYTE = 8;
// The bit of `byte` that goes to tape `index`-th.
constexpr bool tape_bit(std::uint8_t byte, unsigned index) {
    return ((byte >> index) & 1U) != 0;
}

inline constexpr std::uint8_t LEADER_BYTE = 0x55;
inline constexpr std::uint8_t SYNC_BYTE = 0x3C;

// Block types.
inline constexpr std::uint8_t BLOCK_NAMEFILE = 0x00;
inline constexpr std::uint8_t BLOCK_DATA = 0x01;
inline constexpr std::uint8_t BLOCK_EOF = 0xFF;

// The file type a namefile block names. A damaged tape may hold any byte
// there, so the field itself stays a byte and is compared through file_type_byte.
enum class FileType : std::uint8_t {
    basic = 0x00,
    data = 0x01,
    machine_language = 0x02,
};

constexpr std::uint8_t file_type_byte(FileType type) {
    return static_cast<std::uint8_t>(type);
}

inline constexpr std::size_t MAX_BLOCK_DATA = 255;
inline constexpr std::size_t BLOCK_HEADER_SIZE = 3;                  // sync, type, length
inline constexpr std::size_t BLOCK_FRAMING = BLOCK_HEADER_SIZE + 1;  // and the checksum after the data

// Leader runs: 512 before the namefile block and before the first data block
// (504 there plus the 8 every block gets), 8 before every later block, 1 at the end.
inline constexpr std::uint16_t LEADER_BEFORE_NAMEFILE = 512;
inline constexpr std::uint16_t LEADER_AFTER_NAMEFILE = 504;
inline constexpr std::uint16_t LEADER_BEFORE_BLOCK = 8;
inline constexpr std::uint16_t LEADER_AT_END = 1;
// A file with gaps stops the motor after every block; the machine writes its
// leader count of 0x55 bytes (128 on the Color Computer) each time it starts it again.
inline constexpr std::uint16_t LEADER_AFTER_GAP = 128;
inline constexpr std::uint8_t FLAG_SET = 0xFF;  // the ASCII and gap flags' value when they hold

// The namefile block's data and where each field stands in it.
inline constexpr std::size_t NAME_FIELD_SIZE = 8;
inline constexpr std::size_t NAMEFILE_DATA_SIZE = 15;
inline constexpr std::size_t NAMEFILE_NAME_AT = 0;
inline constexpr std::size_t NAMEFILE_FILE_TYPE_AT = 8;
inline constexpr std::size_t NAMEFILE_ASCII_FLAG_AT = 9;
inline constexpr std::size_t NAMEFILE_GAP_FLAG_AT = 10;
inline constexpr std::size_t NAMEFILE_EXEC_AT = 11;  // the execution address stands before the load address
inline constexpr std::size_t NAMEFILE_LOAD_AT = 13;

using NameBytes = std::array<std::uint8_t, NAME_FIELD_SIZE>;
using NamefileData = std::array<std::uint8_t, NAMEFILE_DATA_SIZE>;

// What a namefile block says about its cassette file.
struct NamefileInfo {
    NameBytes name{};
    std::uint8_t file_type = 0;
    std::uint8_t ascii_flag = 0;  // 0: binary
    std::uint8_t gap_flag = 0;    // 0: continuous
    std::uint16_t exec_address = 0;
    std::uint16_t load_address = 0;
};

NamefileData encode_namefile(const NamefileInfo& info);

// A namefile block of the wrong length gives what its bytes give; missing
// bytes read as zero and extra ones are ignored.
NamefileInfo decode_namefile(std::span<const std::uint8_t> data);

// The 8-byte name field for a name: its first 8 characters, in capitals,
// filled with spaces.
NameBytes name_field(std::string_view name);

// The stored name without the spaces that fill the field.
std::span<const std::uint8_t> trimmed_name(const NameBytes& name);

// A block's checksum: type, length and data summed modulo 256. BlockChecksum
// takes the bytes as they arrive; block_checksum takes a whole block.
class BlockChecksum {
public:
    void add(std::uint8_t byte) { sum_ = static_cast<std::uint8_t>(sum_ + byte); }
    [[nodiscard]] std::uint8_t value() const { return sum_; }

private:
    std::uint8_t sum_ = 0;
};

std::uint8_t block_checksum(std::uint8_t type, std::span<const std::uint8_t> data);

// Two-byte fields are big-endian, on tape and in BIN files alike.
std::array<std::uint8_t, 2> big_endian_bytes(std::uint16_t value);
std::uint16_t big_endian_value(std::uint8_t high, std::uint8_t low);

// How many data blocks and how many bytes in all a cassette file takes for
// `length` program bytes.
std::size_t data_block_count(std::uint32_t length);
std::size_t cassette_file_size(std::uint32_t length);

// ASCII case changes in place: only A to Z and a to z change, whatever the locale.
void string_to_upper(std::string& text);
void string_to_lower(std::string& text);

}  // namespace tapejoin
