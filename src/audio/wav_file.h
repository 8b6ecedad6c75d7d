// The WAV container around the signal's samples: the RIFF layout, its
// little-endian numbers, the pad byte after an odd chunk, and the largest data
// chunk a file can hold.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string_view>

#include "wav_signal.h"

namespace tapejoin {

// A 12-byte header ("RIFF", the size of what follows, "WAVE"), then chunks:
// an 8-byte header (a four-character tag and the size) and the chunk's bytes.
// The RIFF header starts as a chunk header does, so its size counts what follows it.
inline constexpr std::size_t RIFF_HEADER_SIZE = 12;
inline constexpr std::size_t RIFF_FORM_AT = 8;
inline constexpr std::size_t CHUNK_HEADER_SIZE = 8;
inline constexpr std::size_t CHUNK_SIZE_AT = 4;
inline constexpr std::string_view RIFF_TAG = "RIFF";
inline constexpr std::string_view WAVE_TAG = "WAVE";
inline constexpr std::string_view FMT_TAG = "fmt ";
inline constexpr std::string_view DATA_TAG = "data";

// The format chunk's fields, from its first byte: the sixteen of plain PCM,
// then those of the extensible layout.
inline constexpr std::size_t PLAIN_FMT_SIZE = 16;
inline constexpr std::size_t EXTENSIBLE_FMT_SIZE = 40;
inline constexpr std::size_t FMT_TAG_AT = 0;
inline constexpr std::size_t FMT_CHANNELS_AT = 2;
inline constexpr std::size_t FMT_RATE_AT = 4;
inline constexpr std::size_t FMT_BYTE_RATE_AT = 8;
inline constexpr std::size_t FMT_BLOCK_ALIGN_AT = 12;
inline constexpr std::size_t FMT_BITS_AT = 14;
inline constexpr std::size_t FMT_EXTENSION_SIZE_AT = 16;  // the bytes of the extension after this field
inline constexpr std::size_t FMT_VALID_BITS_AT = 18;
inline constexpr std::size_t FMT_SUBFORMAT_AT = 24;  // a GUID, the plain format tag its first two bytes
inline constexpr std::uint16_t FORMAT_PCM = 0x0001;

// What the tools write: the RIFF header, the format chunk and the data chunk's header.
inline constexpr std::size_t WAV_HEADER_SIZE =
    RIFF_HEADER_SIZE + CHUNK_HEADER_SIZE + PLAIN_FMT_SIZE + CHUNK_HEADER_SIZE;

// RIFF sizes are 32 bits; the data chunk and its pad must fit under them.
inline constexpr std::uint64_t MAX_WAV_DATA = std::numeric_limits<std::uint32_t>::max() - WAV_HEADER_SIZE;

// An odd chunk is followed by one zero byte, which the RIFF size counts.
constexpr std::size_t wav_pad_size(std::uint64_t chunk_bytes) {
    return chunk_bytes % 2 == 0 ? 0 : 1;
}
inline constexpr std::uint8_t WAV_PAD_BYTE = 0x00;

// The four-character tag `tag` stands at `at`.
bool tag_at(const std::uint8_t* at, std::string_view tag);

// The bytes begin as a RIFF file does, or as a RIFF WAVE file does.
bool starts_as_riff(std::span<const std::uint8_t> head);
bool starts_as_wave(std::span<const std::uint8_t> head);

// RIFF's numbers are little-endian, `width` bytes of them.
void put_little_endian(std::uint8_t* at, std::uint32_t value, std::size_t width);
std::uint16_t little_endian_16(const std::uint8_t* at);
std::uint32_t little_endian_32(const std::uint8_t* at);

// The 44-byte RIFF header of a mono PCM WAV file holding `data_bytes` of samples.
std::array<std::uint8_t, WAV_HEADER_SIZE> wav_header(SampleFormat format, std::uint32_t data_bytes);

}  // namespace tapejoin
