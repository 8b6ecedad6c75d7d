#include "wav_file.h"

namespace tapejoin {
namespace {

// RIFF's numbers are little-endian.
void put_le(std::array<std::uint8_t, WAV_HEADER_SIZE>& header, std::size_t at, std::uint32_t value,
            std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) {
        header[at + i] = static_cast<std::uint8_t>((value >> (8 * i)) & 0xFFU);
    }
}

void put_tag(std::array<std::uint8_t, WAV_HEADER_SIZE>& header, std::size_t at, const char (&tag)[5]) {
    for (std::size_t i = 0; i < 4; ++i) {
        header[at + i] = static_cast<std::uint8_t>(tag[i]);
    }
}

}  // namespace

std::array<std::uint8_t, WAV_HEADER_SIZE> wav_header(SampleFormat format, std::uint32_t data_bytes) {
    const auto padded = static_cast<std::uint32_t>(data_bytes + wav_pad_size(data_bytes));
    std::array<std::uint8_t, WAV_HEADER_SIZE> header{};
    put_tag(header, 0, "RIFF");
    put_le(header, 4, 36 + padded, 4);
    put_tag(header, 8, "WAVE");
    put_tag(header, 12, "fmt ");
    put_le(header, 16, 16, 4);  // the PCM format chunk's size
    put_le(header, 20, 1, 2);   // PCM
    put_le(header, 22, 1, 2);   // mono
    put_le(header, 24, format.rate, 4);
    put_le(header, 28, format.rate * format.bytes_per_sample(), 4);
    put_le(header, 32, format.bytes_per_sample(), 2);
    put_le(header, 34, format.bits, 2);
    put_tag(header, 36, "data");
    put_le(header, 40, data_bytes, 4);
    return header;
}

}  // namespace tapejoin
