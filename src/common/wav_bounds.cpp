#include "wav_bounds.h"

#include "cassette_format.h"
#include "wav_file.h"

namespace tapejoin {

std::uint64_t largest_image_in_a_wav(SampleFormat format) {
    const BitCycles cycles(format);
    const std::uint64_t fixed = 2 * cycles.half_second_of_silence().size();
    const std::uint64_t per_byte = BITS_PER_BYTE * cycles.cycle(true).size();
    return fixed >= MAX_WAV_DATA ? 0 : (MAX_WAV_DATA - fixed) / per_byte;
}

std::uint64_t largest_image_in_any_wav() {
    return largest_image_in_a_wav(SampleFormat{MIN_SAMPLE_RATE, 8});
}

}  // namespace tapejoin
