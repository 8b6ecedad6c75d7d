// Cassette images for tests: files one after another, the two-file image
// several suites share with its layout counted by hand, and that image
// damaged in the ways a real tape is, with the faults each damage must give.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cassette_reader.h"
#include "hex.h"

namespace testing_support {

struct ProgramOnTape {
    Bytes data;
    std::string name;
    std::uint16_t load_address = 0;
    std::uint16_t exec_address = 0;
};

// The programs as cassette files, one after another.
Bytes cassette_image(std::initializer_list<ProgramOnTape> programs);

// ALPHA, 300 bytes loaded at 0x0E00 and run at 0x0E01, then BETA, 10 bytes
// loaded at 0x2000 and run at 0x2002. Offsets of each block's sync byte:
namespace two_files {
inline constexpr std::size_t ALPHA_NAMEFILE = 512;
inline constexpr std::size_t ALPHA_NAMEFILE_END = 531;
inline constexpr std::size_t ALPHA_FIRST_DATA = 1043;   // 255 bytes
inline constexpr std::size_t ALPHA_SECOND_DATA = 1310;  // 45 bytes
inline constexpr std::size_t ALPHA_END_OF_FILE = 1367;
inline constexpr std::size_t BETA_START = 1372;  // ALPHA's final leader byte is at 1371
inline constexpr std::size_t BETA_NAMEFILE = 1884;
inline constexpr std::size_t BETA_DATA = 2415;
inline constexpr std::size_t BETA_END_OF_FILE = 2437;
inline constexpr std::size_t IMAGE_SIZE = 2442;
}  // namespace two_files

Bytes two_file_image();

// A data file with gaps, by hand: 128 leader bytes and the namefile block (gap
// flag FF), then two data blocks and the end-of-file block, each behind 16
// leader bytes; no last leader byte. Sync bytes at 128, 163, 185 and 206; 210 bytes.
Bytes gapped_file_image();

// `image` as the bits it stands for on tape, least significant first, after
// `shift` bits of `filler`, in whole bytes: the last one's spare bits are 0.
Bytes shifted_by_bits(const Bytes& image, unsigned shift, bool filler = false);

// Damage done to an image.
Bytes flipped(Bytes image, std::size_t at, std::uint8_t mask = 0x01);
Bytes cut(Bytes image, std::size_t size);
Bytes inserted(Bytes image, std::size_t at, const Bytes& extra);
Bytes erased(Bytes image, std::size_t at, std::size_t count);

struct ExpectedFault {
    tapejoin::FaultKind kind;
    std::uint64_t offset;
    std::optional<std::size_t> file;
};

struct DamageCase {
    const char* title;
    Bytes image;
    std::vector<ExpectedFault> faults;  // in the order they are found
    std::vector<std::uint64_t> file_offsets;
};

inline void PrintTo(const DamageCase& damage, std::ostream* os) {
    *os << damage.title;
}

// Every kind of fault, most of them in the two-file image.
std::vector<DamageCase> damage_cases();

// The case's title as a test name: letters and digits kept, the rest '_'.
std::string test_name(const char* title);

// tapelist's line for the fault, its wording written out here by hand.
std::string expected_fault_line(const ExpectedFault& fault);

}  // namespace testing_support
