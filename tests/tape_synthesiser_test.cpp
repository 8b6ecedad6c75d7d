// The scorecard's synthesiser says what it does: the tones' cycles, the level,
// the hiss's power, and WAV files that read back as the samples they hold.
#include "support/tape_synthesiser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>

#include "support/hex.h"
#include "wav_reader.h"

using testing_support::Bytes;
using testing_support::Deck;
using testing_support::hex;
using testing_support::join;
using testing_support::repeat;

namespace {

// Two leader bytes and a sync byte: 1 0 1 0 ... then 0 0 1 1 1 1 0 0.
const Bytes kBytes = join({repeat(0x55, 2), hex("3C")});

}  // namespace

TEST(TapeSynthesiser, EachBitIsOneSineCycleOfItsTone) {
    Deck deck;
    deck.rate = 48000;  // 2,400 and 1,200 Hz are 20 and 40 samples
    deck.width = testing_support::SampleWidth::f32;
    deck.silence_seconds = 0.01;
    const auto recording = testing_support::play(kBytes, deck);
    const std::size_t silence = 480;
    // Where the first cycle falls between samples may add one.
    ASSERT_NEAR(static_cast<double>(recording.samples.size()), 2 * silence + 8 * (20 + 40) + 4 * 20 + 4 * 40,
                1);
    // Rising zero crossings mark the cycles; their spacing is each bit's tone.
    std::vector<std::size_t> rises;
    for (std::size_t n = 1; n < recording.samples.size(); ++n) {
        if (recording.samples[n - 1] <= 0 && recording.samples[n] > 0) rises.push_back(n);
    }
    ASSERT_EQ(rises.size(), 24U);
    const std::string bits =
        "1010101010101010"
        "00111100";
    for (std::size_t i = 0; i + 1 < rises.size(); ++i) {
        EXPECT_NEAR(static_cast<double>(rises[i + 1] - rises[i]), bits[i] == '1' ? 20 : 40, 1) << "bit " << i;
    }
    float peak = 0;
    for (const float v : recording.samples) peak = std::max(peak, std::abs(v));
    EXPECT_NEAR(peak, 0.5, 0.01);  // -6 dBFS
}

TEST(TapeSynthesiser, HissHasThePowerAsked) {
    Deck deck;
    deck.snr_db = 10;
    deck.width = testing_support::SampleWidth::f32;
    deck.silence_seconds = 1;
    const auto silence = testing_support::play({}, deck);  // hiss alone
    double power = 0;
    for (const float v : silence.samples) power += static_cast<double>(v) * v;
    power /= static_cast<double>(silence.samples.size());
    const double tones = 0.5 * 0.5 / 2;  // a sine's power at a peak of 0.5
    EXPECT_NEAR(10 * std::log10(tones / power), 10, 0.2);
}

class SynthesisedWav : public ::testing::TestWithParam<testing_support::SampleWidth> {};

TEST_P(SynthesisedWav, ReadsBackAsItsSamples) {
    Deck deck;
    deck.width = GetParam();
    deck.channels = 2;
    deck.snr_db = 20;
    deck.dc_offset = 0.2;
    deck.silence_seconds = 0.01;
    const auto recording = testing_support::play(kBytes, deck);
    const Bytes file = testing_support::wav_file(recording, deck.width);
    std::istringstream in(std::string(file.begin(), file.end()));
    struct Left : tapejoin::WavSampleSink {
        std::vector<float> samples;
        void samples_read(std::span<const float> mono) override {
            samples.insert(samples.end(), mono.begin(), mono.end());
        }
    } left;
    const auto reading = tapejoin::read_wav(in, tapejoin::ChannelChoice::left, left);
    ASSERT_EQ(reading.outcome, tapejoin::WavOutcome::read_whole) << reading.problem;
    EXPECT_EQ(reading.format.rate, 44100U);
    EXPECT_EQ(reading.format.channels, 2U);
    ASSERT_EQ(left.samples.size(), recording.samples.size() / 2);
    for (std::size_t n = 0; n < left.samples.size(); ++n) {
        ASSERT_NEAR(left.samples[n], recording.samples[2 * n], 1e-6) << "sample " << n;
    }
}

INSTANTIATE_TEST_SUITE_P(Widths, SynthesisedWav,
                         ::testing::Values(testing_support::SampleWidth::u8,
                                           testing_support::SampleWidth::s16,
                                           testing_support::SampleWidth::s24,
                                           testing_support::SampleWidth::f32),
                         [](const auto& info) {
                             std::string name = testing_support::width_name(info.param);
                             name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                             return name;
                         });
