// The program image: a BIN file held in a fixed 64 KiB buffer, and the cassette
// parameters derived from it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "file_io.h"

namespace tapejoin {

// The Color Computer's whole address space: no BIN file can sensibly be larger.
inline constexpr std::size_t MAX_IMAGE_SIZE = 65536;

// The BIN layout: a preamble (marker 0x00, two-byte length, two-byte load
// address), the segment's bytes, and a postamble (marker 0xFF, two zero bytes,
// two-byte execution address).
inline constexpr std::size_t PREAMBLE_SIZE = 5;
inline constexpr std::size_t POSTAMBLE_SIZE = 5;
inline constexpr std::uint8_t PREAMBLE_MARKER = 0x00;
inline constexpr std::uint8_t POSTAMBLE_MARKER = 0xFF;
// Where the two-byte fields stand, from the marker.
inline constexpr std::size_t PREAMBLE_LENGTH_AT = 1;
inline constexpr std::size_t PREAMBLE_LOAD_AT = 3;
inline constexpr std::size_t POSTAMBLE_EXEC_AT = 3;  // the file's last two bytes
inline constexpr std::size_t MAX_BIN_DATA = 0xFFFF;  // the preamble's length field is 16 bits

struct ProgramImage {
    // Bytes past the latest file's end keep what they held: zero, or what a
    // longer file loaded earlier in the same run left there.
    std::array<std::uint8_t, MAX_IMAGE_SIZE> image_buffer{};
    std::uint32_t image_size = 0;
    // The file the latest good load came from, which the tape must not be written into.
    std::optional<FileIdentity> source;
};

// What one cassette file needs to know about the program.
struct TapeParams {
    // The program bytes that lie inside image_buffer. When a header length
    // reaches past the buffer's end, `data` stops at that end and `length`
    // still counts the missing bytes, which read as zero.
    std::span<const std::uint8_t> data;
    std::uint32_t length = 0;
    std::uint16_t load_address = 0;
    std::uint16_t exec_address = 0;
};

// Loads the file named `path` (as typed) into `image`. Writes "Loaded <path>"
// first unless `quiet`. Returns false when the file cannot be opened, is
// larger than MAX_IMAGE_SIZE or its size cannot be found (the image is then
// left as it was), or when fewer bytes arrive than its size promised, the
// read fails or, unless `no_header`, its first segment (the preamble and the
// bytes its length names) runs past its end: such a file was cut short, and
// would put bytes it does not hold on the tape. The buffer may then hold some
// of its bytes; image_size is unchanged.
bool load_bin(ProgramImage& image, const std::string& path, bool quiet, bool no_header, std::ostream& out);

// Header mode reads the first segment's preamble and the file's last two
// bytes; no-header mode takes the whole image as program bytes. Nothing is
// validated: a malformed image yields whatever its bytes say.
TapeParams derive_tape_params(const ProgramImage& image, bool no_header);

// The longest program a BIN file that load_bin takes can hold: one segment
// between its preamble and postamble.
inline constexpr std::size_t MAX_BIN_PROGRAM = MAX_IMAGE_SIZE - PREAMBLE_SIZE - POSTAMBLE_SIZE;

// Writes a program in the BIN layout as its bytes arrive, to `sink`: segments
// of MAX_BIN_DATA bytes, each loaded where the one before it stops (a
// program of the whole 64 KiB takes a second segment for its last byte), the
// last one shorter, then the postamble. At most one segment is held, so a
// program of any length takes the same memory.
class BinWriter {
public:
    using Sink = std::function<bool(std::span<const std::uint8_t>)>;
    BinWriter(std::uint16_t load_address, std::uint16_t exec_address, Sink sink);

    // False once the sink has refused bytes; nothing more goes to it then.
    bool add(std::span<const std::uint8_t> data);
    // Writes the last segment (an empty one for an empty program) and the postamble.
    bool finish();

private:
    bool put_segment();

    std::uint16_t load_address_;
    std::uint16_t exec_address_;
    Sink sink_;
    std::vector<std::uint8_t> piece_;  // the segment being gathered, behind room for its preamble
    std::size_t written_ = 0;          // program bytes in the segments already written
    bool any_segment_ = false;
    bool ok_ = true;
};

// `data` in the BIN layout, as BinWriter writes it.
std::vector<std::uint8_t> bin_file_bytes(std::span<const std::uint8_t> data, std::uint16_t load_address,
                                         std::uint16_t exec_address);

}  // namespace tapejoin
