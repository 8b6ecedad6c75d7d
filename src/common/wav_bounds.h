// How long an image can be and still go back to sound: every byte takes at
// least eight of the shorter 1 cycles, and a WAV file holds at most 4 GiB of
// samples. tapewav refuses an image past it; tapescan makes none past it.
#pragma once

#include <cstdint>

#include "wav_signal.h"

namespace tapejoin {

// The largest image whose audio fits in one WAV file of `format`, the
// silence at its start and end included.
std::uint64_t largest_image_in_a_wav(SampleFormat format);

// The largest image a WAV file of any format tapewav writes can hold: at its
// lowest rate, in 8 bits.
std::uint64_t largest_image_in_any_wav();

}  // namespace tapejoin
