// The cassette reader's findings as plain values: an image split into blocks,
// every checksum checked, the blocks grouped into cassette files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "hex.h"

namespace testing_support {

struct TapeBlock {
    std::size_t offset = 0;         // of the sync byte
    std::size_t leader_before = 0;  // 0x55 bytes directly before it
    std::uint8_t type = 0;
    Bytes data;
};

struct TapeFile {
    std::string name;  // the 8-byte field as stored
    std::uint8_t file_type = 0;
    std::uint16_t exec_address = 0;
    std::uint16_t load_address = 0;
    std::vector<TapeBlock> blocks;  // namefile, data blocks, end-of-file
    Bytes data;                     // the data blocks joined
};

struct TapeReading {
    std::vector<TapeFile> files;
    std::vector<std::string> faults;  // empty when every block is sound and every file whole
};

// Every fault the reader finds, and, for an image that holds files, one more
// when it does not end in the single leader byte tapejoin writes last.
TapeReading read_tape(const Bytes& image);

}  // namespace testing_support
