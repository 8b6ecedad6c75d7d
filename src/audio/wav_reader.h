// Reads a RIFF WAVE recording as mono float samples, in pieces, so memory
// stays flat whatever its length. PCM of 8 (unsigned) to 32 bits (signed),
// IEEE float of 32 and 64 bits, and the extensible layout carrying either;
// any number of channels, mixed or one picked. Nothing in the header is
// trusted beyond the bytes that are there; a stream that cannot seek (a pipe)
// reads the same as a file.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <span>
#include <string>

#include "tape_signal.h"

namespace tapejoin {

enum class ChannelChoice {
    mix,    // the mean of every channel
    left,   // the first channel
    right,  // the second; a recording with one channel has none, and is refused
};

struct WavFormat {
    unsigned rate = 0;
    unsigned channels = 0;
    unsigned bits = 0;  // of each sample's container: 8, 16, 24, 32 or 64
    bool is_float = false;
};

// Receives the format once, before any sample, then the samples in order.
class WavSampleSink {
public:
    WavSampleSink() = default;
    WavSampleSink(const WavSampleSink&) = delete;
    WavSampleSink(WavSampleSink&&) = delete;
    WavSampleSink& operator=(const WavSampleSink&) = delete;
    WavSampleSink& operator=(WavSampleSink&&) = delete;
    virtual ~WavSampleSink() = default;
    virtual void format_read(const WavFormat& /*format*/) {}
    // Full scale is -1 to +1; every value is finite.
    virtual void samples_read(std::span<const float> mono) = 0;
};

enum class WavOutcome {
    read_whole,  // every whole frame of the data went to the sink
    malformed,   // not a WAV file this reader takes; `problem` says why
    read_failed  // the stream reported an error
};

struct WavReading {
    WavOutcome outcome = WavOutcome::read_whole;
    std::string problem;  // for `malformed`: what is wrong, as a user reads it
    WavFormat format;
    std::uint64_t frames = 0;  // delivered to the sink
    // Bytes past the data chunk's end, as its header gives it, that make up
    // no chunk: a recorder that set the size too small leaves them. Not heard.
    std::uint64_t bytes_after_data = 0;
    // The bytes of further data chunks after the first: samples, but not heard.
    std::uint64_t later_data_bytes = 0;
    // Channels mixed that cancel: the first two carry a signal, but their mix
    // is far below it, as when one is the other turned over.
    bool mix_cancels = false;
};

// Reads the whole recording from `in` (opened in binary mode).
WavReading read_wav(std::istream& in, ChannelChoice channel, WavSampleSink& sink);

}  // namespace tapejoin
