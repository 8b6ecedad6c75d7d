#include "wav_signal.h"

#include <cmath>
#include <numbers>

namespace tapejoin {
namespace {

constexpr double FULL_SCALE_8 = 127.0;
constexpr double FULL_SCALE_16 = 32767.0;
constexpr int SILENCE_8 = 0x80;

void put_sample(std::vector<std::uint8_t>& out, SampleFormat format, double level) {
    if (format.bits == 8) {
        out.push_back(static_cast<std::uint8_t>(SILENCE_8 + std::lround(level * FULL_SCALE_8)));
        return;
    }
    const auto value =
        static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(level * FULL_SCALE_16)));
    out.push_back(static_cast<std::uint8_t>(value & 0xFFU));  // little-endian, as RIFF wants
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

// One cycle from phase 0, rising first: a whole number of samples, the
// nearest to the frequency's own period.
std::vector<std::uint8_t> sine_cycle(SampleFormat format, unsigned hz) {
    const auto samples = static_cast<unsigned>(std::lround(static_cast<double>(format.rate) / hz));
    std::vector<std::uint8_t> cycle;
    for (unsigned n = 0; n < samples; ++n) {
        const double phase = 2.0 * std::numbers::pi * n / samples;
        put_sample(cycle, format, SIGNAL_LEVEL * std::sin(phase));
    }
    return cycle;
}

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

BitCycles::BitCycles(SampleFormat format)
    : one_(sine_cycle(format, ONE_BIT_HZ)), zero_(sine_cycle(format, ZERO_BIT_HZ)) {
    const unsigned half_second = (format.rate + 1) / 2;
    for (unsigned i = 0; i < half_second; ++i) {
        put_sample(silence_, format, 0.0);
    }
}

std::array<std::uint8_t, WAV_HEADER_SIZE> wav_header(SampleFormat format, std::uint32_t data_bytes) {
    // An odd data chunk is padded to an even size, and the RIFF size counts the pad.
    const std::uint32_t padded = data_bytes + (data_bytes % 2);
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
