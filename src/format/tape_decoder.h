// Hearing a tape: a recording's samples become bits, and bits become the bytes
// of a cassette image, aligned by the leader and the sync byte after it.
#pragma once

#include <cstdint>
#include <span>

#include "bit_framer.h"

namespace tapejoin {

// Turns a recording into bits and hands them to its own BitFramer.
class TapeDecoder {
public:
    TapeDecoder(double sample_rate, HeardSink& sink);
    // Mono samples at any level and offset, in pieces of any size.
    void take(std::span<const float> samples);
    // The end of the recording: the last bit and block go out.
    void finish();

private:
    BitFramer framer_;
    double rate_;
};

}  // namespace tapejoin
