#include "wav_signal.h"

#include <array>
#include <cmath>
#include <numbers>

#include "wav_file.h"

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
    std::array<std::uint8_t, 2> bytes{};
    put_little_endian(bytes.data(), value, bytes.size());
    out.insert(out.end(), bytes.begin(), bytes.end());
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

}  // namespace

BitCycles::BitCycles(SampleFormat format)
    : one_(sine_cycle(format, ONE_BIT_HZ)), zero_(sine_cycle(format, ZERO_BIT_HZ)) {
    const unsigned half_second = (format.rate + 1) / 2;
    for (unsigned i = 0; i < half_second; ++i) {
        put_sample(silence_, format, 0.0);
    }
}

}  // namespace tapejoin
