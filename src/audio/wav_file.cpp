#include "wav_file.h"

namespace tapejoin {
namespace {

void put_le(std::array<std::uint8_t, WAV_HEADER_SIZE>& header, std::size_t at, std::uint32_t value,
            std::size_t width) {
    put_little_endian(header.data() + at, value, width);
}

void put_tag(std::array<std::uint8_t, WAV_HEADER_SIZE>& header, std::size_t at, const char (&tag)[5]) {
    for (std::size_t i = 0; i < 4; ++i) {
        header[at + i] = static_cast<std::uint8_t>(tag[i]);
    }
}

}  // namespace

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
    put_tag(header, 0, "RIFF");
    put_le(header, 4, 36 + padded, 4);
    put_tag(header, 8, "WAVE");
    put_tag(header, 12, "fmt ");
    put_le(header, 16, static_cast<std::uint32_t>(PLAIN_FMT_SIZE), 4);
    put_le(header, 20, FORMAT_PCM, 2);
    put_le(header, 22, 1, 2);  // mono
    put_le(header, 24, format.rate, 4);
    put_le(header, 28, format.rate * format.bytes_per_sample(), 4);
    put_le(header, 32, format.bytes_per_sample(), 2);
    put_le(header, 34, format.bits, 2);
    put_tag(header, 36, "data");
    put_le(header, 40, data_bytes, 4);
    return header;
}

}  // namespace tapejoin
