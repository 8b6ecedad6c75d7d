// The cassette signal as PCM samples: one full sine cycle per bit, 2,400 Hz
// for a 1 and 1,200 Hz for a 0, least significant bit first, and silence.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tape_signal.h"

namespace tapejoin {

inline constexpr unsigned MIN_SAMPLE_RATE = 9600;
inline constexpr unsigned MAX_SAMPLE_RATE = 96000;
inline constexpr unsigned DEFAULT_SAMPLE_RATE = 44100;
inline constexpr double SIGNAL_LEVEL = 0.8;  // of full scale

struct SampleFormat {
    unsigned rate = DEFAULT_SAMPLE_RATE;
    unsigned bits = 8;  // 8: unsigned samples around 0x80; 16: signed samples around 0
    [[nodiscard]] unsigned bytes_per_sample() const { return bits / 8; }
};

// The bytes of each bit's cycle and of silence, made once per format. Every
// cycle has a whole number of samples, so each starts at the same phase.
class BitCycles {
public:
    explicit BitCycles(SampleFormat format);

    [[nodiscard]] const std::vector<std::uint8_t>& cycle(bool bit) const { return bit ? one_ : zero_; }
    // Half a second of zero signal (0x80 for 8-bit samples, 0 for 16-bit).
    [[nodiscard]] const std::vector<std::uint8_t>& half_second_of_silence() const { return silence_; }

private:
    std::vector<std::uint8_t> one_;
    std::vector<std::uint8_t> zero_;
    std::vector<std::uint8_t> silence_;
};

}  // namespace tapejoin
