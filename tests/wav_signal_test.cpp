// The signal's bit cycles: one sine cycle a bit, a whole number of samples
// each, all from the same phase, at four fifths of full scale.
#include "wav_signal.h"

#include <gtest/gtest.h>

#include "support/hex.h"

using namespace tapejoin;
using testing_support::Bytes;
using testing_support::hex;
using testing_support::repeat;

TEST(BitCycles, StartAtTheSamePhaseAtEightyPercent) {
    const BitCycles cycles(SampleFormat{9600, 8});
    // Four samples of a 2,400 Hz cycle at 9,600 Hz: 0, +peak, 0, -peak; 0.8 x 127 = 101.6.
    EXPECT_EQ(cycles.cycle(true), hex("80 E6 80 1A"));
    EXPECT_EQ(cycles.cycle(false).size(), 8U);
    EXPECT_EQ(cycles.cycle(false)[0], 0x80);
    EXPECT_EQ(cycles.cycle(false)[2], 0xE6);
    EXPECT_EQ(cycles.half_second_of_silence(), repeat(0x80, 4800));

    const BitCycles wide(SampleFormat{48000, 16});
    EXPECT_EQ(wide.cycle(true).size(), 40U);  // 20 samples of 2 bytes
    EXPECT_EQ(Bytes(wide.cycle(true).begin() + 10, wide.cycle(true).begin() + 12), hex("66 66"));  // 26214
    EXPECT_EQ(wide.half_second_of_silence(), repeat(0x00, 48000));
}

namespace {

struct ToneCase {
    unsigned rate;
    std::size_t one_samples;
    std::size_t zero_samples;
};

class Tones : public ::testing::TestWithParam<ToneCase> {};

void PrintTo(const ToneCase& c, std::ostream* os) {
    *os << c.rate << " Hz";
}

}  // namespace

// The figures README's table gives: a cycle is the rate over the tone, rounded.
TEST_P(Tones, AreTheRatesOverTheToneRounded) {
    const BitCycles cycles(SampleFormat{GetParam().rate, 8});
    EXPECT_EQ(cycles.cycle(true).size(), GetParam().one_samples);
    EXPECT_EQ(cycles.cycle(false).size(), GetParam().zero_samples);
}

INSTANTIATE_TEST_SUITE_P(Rates, Tones,
                         ::testing::Values(ToneCase{9600, 4, 8}, ToneCase{11025, 5, 9},
                                           ToneCase{22050, 9, 18}, ToneCase{44100, 18, 37},
                                           ToneCase{48000, 20, 40}, ToneCase{96000, 40, 80}),
                         [](const auto& info) { return std::to_string(info.param.rate) + "Hz"; });
