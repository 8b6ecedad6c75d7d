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

namespace {

// Rising zero crossings: one a cycle, their spacing each cycle's length.
std::vector<std::size_t> rises_of(const std::vector<float>& samples) {
    std::vector<std::size_t> rises;
    for (std::size_t n = 1; n < samples.size(); ++n) {
        if (samples[n - 1] <= 0 && samples[n] > 0) rises.push_back(n);
    }
    return rises;
}

double rms(const std::vector<float>& samples, std::size_t from, std::size_t to) {
    double power = 0;
    for (std::size_t n = from; n < to; ++n) power += static_cast<double>(samples[n]) * samples[n];
    return std::sqrt(power / static_cast<double>(to - from));
}

// Every cycle a whole number of samples, and a block's last bit straight into the silence after it.
Deck exact_deck() {
    Deck deck;
    deck.rate = 48000;  // 2,400 and 1,200 Hz are 20 and 40 samples
    deck.width = testing_support::SampleWidth::f32;
    deck.silence_seconds = 0.01;
    deck.closing_cycle = false;
    return deck;
}

struct PauseCase {
    std::string name;
    double pause_seconds;
    double stretch;
    double long_cycle_samples;  // the last cycle of the leader's second-to-last byte
};

void PrintTo(const PauseCase& c, std::ostream* os) {
    *os << c.name;
}

class MachinePause : public ::testing::TestWithParam<PauseCase> {};

}  // namespace

// A namefile for "AAAAAAAA", a data file, its checksum 19.
const char* const kNamefile = "3C 00 0F 41 41 41 41 41 41 41 41 02 00 00 00 00 00 00 19";

// Three leader bytes and a namefile: the machine's pause falls before the last
// 0x55, after the 16th bit.
TEST_P(MachinePause, LengthensTheCycleBeforeTheLastLeaderByte) {
    Deck deck = exact_deck();
    deck.pause_before_block_seconds = GetParam().pause_seconds;
    deck.cycle_before_block_stretch = GetParam().stretch;
    const auto recording = testing_support::play(join({hex("55 55 55"), hex(kNamefile)}), deck);
    const auto rises = rises_of(recording.samples);
    ASSERT_EQ(rises.size(), 8U * 22);
    const std::string leader = "1010101010101010";
    for (std::size_t i = 0; i + 1 < 24; ++i) {
        const double want = i == 15 ? GetParam().long_cycle_samples : leader[i % 16] == '1' ? 20 : 40;
        EXPECT_NEAR(static_cast<double>(rises[i + 1] - rises[i]), want, 1) << "bit " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Habits, MachinePause,
                         ::testing::Values(PauseCase{"none", 0, 1, 40},
                                           PauseCase{"flat_1ms", 0.001, 1, 40 + 48},
                                           PauseCase{"flat_0_3ms", 0.0003, 1, 40 + 14.4},
                                           PauseCase{"cycle_1_5x", 0, 1.5, 60},
                                           PauseCase{"cycle_3x", 0, 3, 120}),
                         [](const auto& info) { return info.param.name; });

// The pause moved to the sync byte itself: the long gap comes after the last
// 0x55's last cycle; held, the line stays where a sine from its trough ends
// each cycle, near its trough, not at zero.
TEST(TapeSynthesiser, PausesAtTheSyncByteAndHoldsTheLineWhenAsked) {
    for (const bool held : {false, true}) {
        Deck deck = exact_deck();
        deck.pause_before_block_seconds = 0.001;  // 48 samples
        deck.pause_at_sync_byte = true;
        deck.pause_holds_level = held;
        deck.wave_start = 0.75;
        const auto recording = testing_support::play(join({hex("55 55 55"), hex(kNamefile)}), deck);
        const std::size_t sync_starts = recording.byte_starts[3];
        const double peak = std::pow(10, -6.0 / 20);
        const float first = recording.samples[sync_starts - 48];
        if (held) {
            EXPECT_EQ(first, recording.samples[sync_starts - 49]);  // the cycle's last sample
            EXPECT_LT(first, -0.85 * peak);
        } else {
            EXPECT_EQ(first, 0.0F);
        }
        for (std::size_t n = sync_starts - 48; n < sync_starts; ++n) {
            EXPECT_EQ(recording.samples[n], first) << "sample " << n << ", held " << held;
        }
        // Before the pause, the last 0x55 is played whole: four cycles of a 1, four of a 0.
        EXPECT_NEAR(static_cast<double>(sync_starts - 48 - recording.byte_starts[2]), 4 * 20 + 4 * 40, 1);
    }
}

TEST(TapeSynthesiser, PauseFollowsAPreviousBlockWhenOneLeaderByteSeparatesThem) {
    // After the namefile and its silence, two data blocks (one byte AA, checksum
    // AC, whose last bit is a one) with one 0x55 between them: the pause stands
    // right after the first one's checksum, whose one is never stretched.
    const Bytes image = join({hex("55 55"), hex(kNamefile), hex("55 55 3C 01 01 AA AC 55 3C 01 01 AA AC")});
    struct Case {
        double pause_seconds;
        double stretch;
        std::vector<std::size_t> long_cycles;  // bit 7 of the first leader byte of each stretch; of AC
    };
    for (const Case& c : {Case{0.001, 1, {7, 168 + 7, 168 + 55}}, Case{0, 3, {7, 168 + 7}}}) {
        Deck deck = exact_deck();
        deck.pause_before_block_seconds = c.pause_seconds;
        deck.cycle_before_block_stretch = c.stretch;
        const auto rises = rises_of(testing_support::play(image, deck).samples);
        ASSERT_EQ(rises.size(), 8U * (21 + 13));
        std::vector<std::size_t> long_ones;  // longer than a zero's cycle, shorter than the silence
        for (std::size_t i = 0; i + 1 < rises.size(); ++i) {
            if (rises[i + 1] - rises[i] > 60 && rises[i + 1] - rises[i] < 200) long_ones.push_back(i);
        }
        EXPECT_EQ(long_ones, c.long_cycles) << "stretch " << c.stretch;
        EXPECT_NEAR(static_cast<double>(rises[168 + 56] - rises[168 + 55]), c.pause_seconds * 48000 + 20, 1);
    }
}

// The machine's 0x55 after a block gives its last bit a closing edge: one
// more 1 cycle before the silence; a motor stopped at once gives none.
TEST(TapeSynthesiser, ClosesABlockBeforeASilenceWithOneMoreCycleOnlyWhenAsked) {
    for (const bool closing : {false, true}) {
        Deck deck = exact_deck();
        deck.closing_cycle = closing;
        const auto recording = testing_support::play(join({hex("55 55 55"), hex(kNamefile)}), deck);
        const auto rises = rises_of(recording.samples);
        ASSERT_EQ(rises.size(), 8U * 22 + (closing ? 1 : 0)) << closing;
        // The checksum 19's last bit is a 0: 40 samples to the closing cycle's rise.
        if (closing) {
            EXPECT_NEAR(static_cast<double>(rises.back() - rises[rises.size() - 2]), 40, 1);
        }
    }
}

TEST(TapeSynthesiser, SlipsLeaveOutOneCycleInEachSpan) {
    Deck deck = exact_deck();
    deck.slip_every_seconds = 0.05;
    const Bytes leader = repeat(0x55, 200);  // 1,600 cycles, 48,000 samples: 20 spans
    const auto recording = testing_support::play(leader, deck);
    EXPECT_GE(recording.dropouts.size(), 19U);
    EXPECT_LE(recording.dropouts.size(), 21U);
    EXPECT_EQ(rises_of(recording.samples).size(), 1600 - recording.dropouts.size());
}

TEST(TapeSynthesiser, LeavesOutTheCyclesOfTheBitsAsked) {
    // FF 00 with its fourth 1 and its fifth 0 left out: seven cycles of a 1
    // (20 samples), then seven of a 0 (40 samples), the last one's end unseen.
    Deck deck = exact_deck();
    deck.slipped_bits = {3, 12};
    const auto recording = testing_support::play(hex("FF 00"), deck);
    const auto rises = rises_of(recording.samples);
    ASSERT_EQ(rises.size(), 14U);
    std::vector<std::size_t> lengths;
    for (std::size_t i = 1; i < rises.size(); ++i) lengths.push_back(rises[i] - rises[i - 1]);
    EXPECT_EQ(lengths, (std::vector<std::size_t>{20, 20, 20, 20, 20, 20, 20, 40, 40, 40, 40, 40, 40}));
    EXPECT_EQ(recording.dropouts.size(), 2U);
}

struct FilterCase {
    std::string name;
    void (*set)(Deck&);
    double hz;    // the tone played
    double gain;  // from the filter's textbook response at that frequency
};

void PrintTo(const FilterCase& c, std::ostream* os) {
    *os << c.name;
}

class DeckFilter : public ::testing::TestWithParam<FilterCase> {};

// A steady tone's level after the filter, against the tone played without it.
TEST_P(DeckFilter, PassesEachToneAtItsResponse) {
    Deck deck = exact_deck();
    deck.zero_hz = GetParam().hz;
    const Bytes tone(200, 0x00);
    const auto plain = testing_support::play(tone, deck);
    GetParam().set(deck);
    const auto filtered = testing_support::play(tone, deck);
    ASSERT_EQ(filtered.samples.size(), plain.samples.size());
    const std::size_t from = plain.samples.size() / 4;
    const std::size_t to = plain.samples.size() * 3 / 4;
    EXPECT_NEAR(rms(filtered.samples, from, to) / rms(plain.samples, from, to), GetParam().gain, 0.02);
}

// Butterworth of two poles: 1 / sqrt(1 + r^4) below, r^2 / sqrt(1 + r^4) above, r = f / fc.
INSTANTIATE_TEST_SUITE_P(
    Responses, DeckFilter,
    ::testing::Values(
        FilterCase{"lowpass_1000Hz_at_1000Hz", [](Deck& d) { d.lowpass_hz = 1000; }, 1000, 0.7071},
        FilterCase{"lowpass_1000Hz_at_2400Hz", [](Deck& d) { d.lowpass_hz = 1000; }, 2400, 0.1710},
        FilterCase{"highpass_800Hz_at_1200Hz", [](Deck& d) { d.highpass_hz = 800; }, 1200, 0.9138},
        FilterCase{"highpass_800Hz_at_400Hz", [](Deck& d) { d.highpass_hz = 800; }, 400, 0.2425},
        FilterCase{"highpass_950Hz_at_1200Hz", [](Deck& d) { d.highpass_hz = 950; }, 1200, 0.8473},
        FilterCase{"highpass_950Hz_at_2400Hz", [](Deck& d) { d.highpass_hz = 950; }, 2400, 0.9879},
        FilterCase{"allpass_6_at_1700Hz", [](Deck& d) { d.allpass_stages = 6; }, 2400, 1.0},
        FilterCase{"allpass_2_at_1200Hz",
                   [](Deck& d) {
                       d.allpass_stages = 2;
                       d.allpass_hz = 1200;
                   },
                   1200, 1.0}),
    [](const auto& info) { return info.param.name; });

TEST(TapeSynthesiser, AllPassStageLagsAQuarterCycleAtItsFrequency) {
    Deck deck = exact_deck();
    deck.zero_hz = 1600;  // 30 samples a cycle
    deck.allpass_hz = 1600;
    const Bytes tone(100, 0x00);
    const auto plain = rises_of(testing_support::play(tone, deck).samples);
    for (const unsigned stages : {1U, 2U}) {
        deck.allpass_stages = stages;
        const auto late = rises_of(testing_support::play(tone, deck).samples);
        // A rise in the middle, against the nearest rise played without the filter.
        const std::size_t at = late[late.size() / 2];
        const auto after = *std::lower_bound(plain.begin(), plain.end(), at - 30 * stages / 4 - 3);
        EXPECT_NEAR(static_cast<double>(at) - static_cast<double>(after), 7.5 * stages, 1) << stages;
    }
}

TEST(TapeSynthesiser, WhistleAndDitherHaveTheLevelAsked) {
    Deck deck = exact_deck();
    deck.rate = 44100;
    deck.silence_seconds = 1;
    deck.whistle_db = -20;  // against the tones' peak of 0.5
    const auto whistle = testing_support::play({}, deck);
    EXPECT_NEAR(rms(whistle.samples, 0, whistle.samples.size()), 0.05 / std::sqrt(2.0), 0.001);
    EXPECT_NEAR(static_cast<double>(rises_of(whistle.samples).size()) * 44100 / whistle.samples.size(), 15625,
                20);

    deck.whistle_db = -300;
    deck.dither_dbfs = -90;
    const auto dither = testing_support::play({}, deck);
    const double peak = std::pow(10, -90.0 / 20);
    float largest = 0;
    for (const float v : dither.samples) largest = std::max(largest, std::abs(v));
    EXPECT_LE(largest, peak);
    EXPECT_GT(largest, 0.9 * peak);
    // Triangular noise of peak p has the power p^2 / 6.
    EXPECT_NEAR(rms(dither.samples, 0, dither.samples.size()), peak / std::sqrt(6.0), 0.05 * peak);
}
