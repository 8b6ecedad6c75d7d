#include "wav_file.h"

#include <algorithm>

namespace tapejoin {
namespace {

void put_le(std::array<std::uint8_t, WAV_HEADER_SIZE>& header, std::size_t at, std::uint32_t value,
            std::size_t width) {
    put_little_endian(header.data() + at, value, width);
}

void put_tag(std::array<std::uint8_t, WAV_HEADER_SIZE>& header, std::size_t at, std::string_view tag) {
    std::transform(tag.begin(), tag.end(), header.begin() + static_cast<std::ptrdiff_t>(at),
                   [](char c) { return static_cast<std::uint8_t>(c); });
}

// Where the tools' header puts each part: the fmt chunk straight after the RIFF header, then the data chunk.
constexpr std::size_t FMT_CHUNK_AT = RIFF_HEADER_SIZE;
constexpr std::size_t FMT_AT = FMT_CHUNK_AT + CHUNK_HEADER_SIZE;
constexpr std::size_t DATA_CHUNK_AT = FMT_AT + PLAIN_FMT_SIZE;

}  // namespace

bool tag_at(const std::uint8_t* at, std::string_view tag) {
    return std::equal(tag.begin(), tag.end(), at,
                      [](char c, std::uint8_t byte) { return static_cast<std::uint8_t>(c) == byte; });
}

bool starts_as_riff(std::span<const std::uint8_t> head) {
    return head.size() >= RIFF_TAG.size() && tag_at(head.data(), RIFF_TAG);
}

bool starts_as_wave(std::span<const std::uint8_t> head) {
    return head.size() >= RIFF_HEADER_SIZE && starts_as_riff(head) &&
           tag_at(head.data() + RIFF_FORM_AT, WAVE_TAG);
}

void put_little_endian(std::uint8_t* at, std::uint32_t value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) {
        at[i] = static_cast<std::uint8_t>((value >> (8 * i)) & 0xFFU);
    }
}

std::uint16_t little_endian_16(const std::uint8_t* at) {
    return static_cast<std::uint16_t>(at[0] | (static_cast<unsigned>(at[1]) << 8U));
}

std::uint32_t little_endian_32(const std::uint8_t* at) {
    return static_cast<std::uint32_t>(at[0]) | (static_cast<std::uint32_t>(at[1]) << 8U) |
           (static_cast<std::uint32_t>(at[2]) << 16U) | (static_cast<std::uint32_t>(at[3]) << 24U);
}

std::array<std::uint8_t, WAV_HEADER_SIZE> wav_header(SampleFormat format, std::uint32_t data_bytes) {
    const auto padded = static_cast<std::uint32_t>(data_bytes + wav_pad_size(data_bytes));
    std::array<std::uint8_t, WAV_HEADER_SIZE> header{};
    put_tag(header, 0, RIFF_TAG);
    put_le(header, CHUNK_SIZE_AT, static_cast<std::uint32_t>(WAV_HEADER_SIZE - CHUNK_HEADER_SIZE) + padded,
           4);
    put_tag(header, RIFF_FORM_AT, WAVE_TAG);
    put_tag(header, FMT_CHUNK_AT, FMT_TAG);
    put_le(header, FMT_CHUNK_AT + CHUNK_SIZE_AT, static_cast<std::uint32_t>(PLAIN_FMT_SIZE), 4);
    put_le(header, FMT_AT + FMT_TAG_AT, FORMAT_PCM, 2);
    put_le(header, FMT_AT + FMT_CHANNELS_AT, 1, 2);  // mono
    put_le(header, FMT_AT + FMT_RATE_AT, format.rate, 4);
    put_le(header, FMT_AT + FMT_BYTE_RATE_AT, format.rate * format.bytes_per_sample(), 4);
    put_le(header, FMT_AT + FMT_BLOCK_ALIGN_AT, format.bytes_per_sample(), 2);
    put_le(header, FMT_AT + FMT_BITS_AT, format.bits, 2);
    put_tag(header, DATA_CHUNK_AT, DATA_TAG);
    put_le(header, DATA_CHUNK_AT + CHUNK_SIZE_AT, data_bytes, 4);
    return header;
}

}  // namespace tapejoin
