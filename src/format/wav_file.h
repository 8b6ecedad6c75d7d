// The WAV container around the signal's samples: the RIFF header, the pad byte
// after an odd data chunk, and the largest data chunk a file can hold.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "wav_signal.h"

namespace tapejoin {

inline constexpr std::size_t WAV_HEADER_SIZE = 44;

// RIFF sizes are 32 bits; the data chunk and its pad must fit under them.
inline constexpr std::uint64_t MAX_WAV_DATA = std::numeric_limits<std::uint32_t>::max() - WAV_HEADER_SIZE;

// An odd data chunk is followed by one zero byte, which the RIFF size counts.
constexpr std::size_t wav_pad_size(std::uint64_t data_bytes) {
    return data_bytes % 2 == 0 ? 0 : 1;
}
inline constexpr std::uint8_t WAV_PAD_BYTE = 0x00;

// The 44-byte RIFF header of a mono PCM WAV file holding `data_bytes` of samples.
std::array<std::uint8_t, WAV_HEADER_SIZE> wav_header(SampleFormat format, std::uint32_t data_bytes);

}  // namespace tapejoin
