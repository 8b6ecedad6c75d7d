// Renders a cassette image as the signal a Color Computer reads through its
// cassette port: the image's bytes as they are, leader runs included, with
// half a second of silence where a real tape has it.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <span>
#include <vector>

#include "cassette_reader.h"
#include "wav_signal.h"

namespace tapejoin {

// Where the silences stand and what the reader found, from a first reading.
struct AudioPlan {
    // Image offsets before whose byte half a second of silence stands, in
    // order, each once: the start (0), right after every namefile block, before
    // the leader run of every data and end-of-file block of a file with gaps,
    // and the end (the image's size).
    std::vector<std::uint64_t> silences;
    std::vector<Fault> faults;
    // How many of the image's bits are ones and zeros: with the silences they
    // give the rendered length before a sample is made.
    std::uint64_t one_bits = 0;
    std::uint64_t zero_bits = 0;
    bool read_failed = false;
};

AudioPlan plan_audio(std::istream& image);

// The number of sample bytes render_audio will produce for `plan`.
std::uint64_t rendered_size(const AudioPlan& plan, const BitCycles& cycles);

// Receives the rendered samples in order.
class SampleSink {
public:
    SampleSink() = default;
    SampleSink(const SampleSink&) = delete;
    SampleSink(SampleSink&&) = delete;
    SampleSink& operator=(const SampleSink&) = delete;
    SampleSink& operator=(SampleSink&&) = delete;
    virtual ~SampleSink() = default;
    // False when the bytes could not be taken; rendering then stops.
    virtual bool take(std::span<const std::uint8_t> samples) = 0;
};

struct RenderResult {
    bool read_whole = false;  // the image was read to its end
    bool sink_took_all = false;
    std::uint64_t sample_bytes = 0;
};

// Reads the image from `image` a second time and sends its signal to `sink`.
RenderResult render_audio(std::istream& image, const AudioPlan& plan, const BitCycles& cycles,
                          SampleSink& sink);

}  // namespace tapejoin
