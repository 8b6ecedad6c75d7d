// A test-side reader of cassette images, written apart from the writer: it
// splits an image into leader runs and blocks, checks every checksum, and
// groups the blocks into cassette files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "hex.h"

namespace testing_support {

struct TapeBlock {
    std::size_t offset = 0;        // of the sync byte
    std::size_t leader_before = 0; // 0x55 bytes directly before it
    std::uint8_t type = 0;
    Bytes data;
};

struct TapeFile {
    std::string name;              // the 8-byte field as stored
    std::uint8_t file_type = 0;
    std::uint16_t exec_address = 0;
    std::uint16_t load_address = 0;
    std::vector<TapeBlock> blocks; // namefile, data blocks, end-of-file
    Bytes data;                    // the data blocks joined
};

struct TapeReading {
    std::vector<TapeFile> files;
    std::vector<std::string> faults; // empty when every block is sound and every file whole
};

// Expects the image to hold only whole cassette files of the shape tapejoin
// writes: leader, namefile block, data blocks, end-of-file block, and the one
// leader byte that ends the image (a later file's leader run absorbs the others).
TapeReading read_tape(const Bytes& image);

}  // namespace testing_support
