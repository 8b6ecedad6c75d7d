// Renders a cassette image as the signal a Color Computer reads through its
// cassette port: the image's bytes as they are, leader runs included, with
// half a second of silence where a real tape has it.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <span>

#include "cassette_reader.h"
#include "wav_signal.h"

namespace tapejoin {

// What a first reading found: enough to know the rendered length before a
// sample is made. Half a second of silence stands at the start, right after
// every namefile block, before the leader run of every data and end-of-file
// block of a file with gaps, and at the end, never twice at one place; one
// that follows a block's last byte comes after one more 1 cycle, so that the
// block's last bit ends on an edge as the machine's own recordings do. Only
// counts are kept, so memory stays flat whatever the image holds; the second
// reading finds the same places again.
struct AudioPlan {
    std::uint64_t image_size = 0;
    std::uint64_t one_bits = 0;
    std::uint64_t zero_bits = 0;
    std::uint64_t silences = 0;
    std::uint64_t closing_cycles = 0;  // 1 cycles that are no byte of the image
    std::uint64_t faults = 0;
    std::uint64_t files = 0;  // cassette files begun (namefile blocks read)
    bool read_failed = false;
    bool copy_failed = false;  // `copy` refused bytes
};

// Reads the image once, telling `fault_found` about each fault as it is found.
// When `copy` is given every byte of the image goes to it too, in order (for
// input that cannot be read twice); reading stops being copied once it refuses.
AudioPlan plan_audio(std::istream& image, const std::function<void(const Fault&)>& fault_found,
                     const std::function<bool(std::span<const std::uint8_t>)>& copy = {});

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

// Reads the image from `image` (from its start) a second time and sends its signal to `sink`.
RenderResult render_audio(std::istream& image, const BitCycles& cycles, SampleSink& sink);

}  // namespace tapejoin
