// A test-side reader of the WAV files tapewav writes, written from the signal's
// description alone: it checks the RIFF header, finds each sine cycle by its
// positive and negative lobes, tells a 1 from a 0 by the cycle's length, and
// notes every stretch of silence, and the lone 1 cycle that may stand before one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "hex.h"

namespace testing_support {

struct Silence {
    std::size_t before_byte = 0;  // the decoded byte it stands before
    std::size_t samples = 0;
    // One 1 cycle, no byte's, stood right before it: the closing edge of the block before.
    bool after_closing_cycle = false;
};

struct DecodedWav {
    std::string problem;  // empty when the header and the signal made sense
    unsigned rate = 0;
    unsigned bits = 0;
    std::size_t samples = 0;
    Bytes bytes;
    std::vector<Silence> silences;
};

DecodedWav decode_wav(const Bytes& file);

}  // namespace testing_support
