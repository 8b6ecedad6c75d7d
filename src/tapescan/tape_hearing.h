// What tapescan hears: a recording decoded, or a cassette image read as the
// bit stream it stands for, framed into the bytes of a new image, with each
// block's place in the input kept for the report.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <span>
#include <utility>
#include <vector>

#include "tape_decoder.h"
#include "wav_reader.h"

namespace tapejoin {

// A point of the new image whose place in the input is known.
struct Landmark {
    std::uint64_t offset = 0;
    double at = 0;  // seconds into a recording; bits into a reframed image
    bool starts_stretch = false;
};

// Collects the new image's bytes and the blocks heard.
class HeardTape : public HeardSink {
public:
    void bytes_heard(std::span<const std::uint8_t> bytes) override;
    void block_heard(const HeardBlock& block) override;
    void stretch_started(std::uint64_t offset, double seconds) override;

    [[nodiscard]] const std::vector<std::uint8_t>& image() const { return image_; }
    // The bytes, leaving the tape without them.
    std::vector<std::uint8_t> take_image() { return std::move(image_); }
    [[nodiscard]] const std::vector<HeardBlock>& blocks() const { return blocks_; }

    // Where the byte at `offset` of the new image stands in the input, from
    // the nearest landmark before it; `units_per_byte` is the input's length
    // of one byte where no later landmark of the same stretch tells it.
    [[nodiscard]] double place_of(std::uint64_t offset, double units_per_byte) const;

private:
    void mark(Landmark landmark);

    std::vector<std::uint8_t> image_;
    std::vector<HeardBlock> blocks_;
    std::vector<Landmark> landmarks_;
};

// A byte of the signal at its nominal speed: four 1,200 Hz and four 2,400 Hz cycles.
inline constexpr double NOMINAL_BYTE_SECONDS = 4.0 / 1200.0 + 4.0 / 2400.0;
inline constexpr double BITS_PER_BYTE = 8.0;

// Decodes the WAV recording on `in` into `tape`.
WavReading hear_recording(std::istream& in, ChannelChoice channel, HeardTape& tape);

// Reads the cassette image on `in` as bits, least significant first, and
// frames them again into `tape`; false when the stream reported an error.
bool reframe_image(std::istream& in, HeardTape& tape);

}  // namespace tapejoin
