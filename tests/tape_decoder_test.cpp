// TapeDecoder: pieces of any size hear the same; silence and hiss alone hear
// nothing; a dropout costs one block; the tones are measured; the lowest
// rates hear every block, in its place. The scorecard
// (scan_scorecard_test) judges it over the worn decks' conditions.
#include "tape_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "bit_framer.h"
#include "cassette_format.h"
#include "cassette_writer.h"
#include "machine_reader.h"
#include "support/heard.h"
#include "support/hex.h"
#include "support/scorecard.h"
#include "support/tape_blocks.h"
#include "support/tape_images.h"
#include "support/tape_synthesiser.h"

using namespace tapejoin;
using testing_support::Bytes;
using testing_support::Heard;
using testing_support::hex;
using testing_support::join;

namespace {

Heard decode(const std::vector<float>& samples, double rate, std::size_t piece = 4096) {
    Heard heard;
    testing_support::HeardRecorder recorder(heard);
    BitFramer framer(recorder);
    TapeDecoder decoder(rate, framer);
    for (std::size_t at = 0; at < samples.size(); at += piece) {
        decoder.take(std::span<const float>(samples).subspan(at, std::min(piece, samples.size() - at)));
    }
    decoder.finish();
    framer.finish();
    return heard;
}

}  // namespace

TEST(TapeDecoder, PiecesOfAnySizeHearTheSame) {
    testing_support::Deck deck;
    deck.snr_db = 12;
    deck.wow_depth = 0.02;
    const auto samples =
        testing_support::mono(testing_support::play(testing_support::two_file_image(), deck));
    const Heard whole = decode(samples, deck.rate, samples.size());
    ASSERT_EQ(whole.blocks.size(), 7U);
    for (const std::size_t piece : {std::size_t{1}, std::size_t{777}}) {
        const Heard pieces = decode(samples, deck.rate, piece);
        EXPECT_TRUE(pieces.bytes == whole.bytes) << "pieces of " << piece;
        ASSERT_EQ(pieces.blocks.size(), whole.blocks.size());
        for (std::size_t i = 0; i < whole.blocks.size(); ++i) {
            EXPECT_EQ(pieces.blocks[i].offset, whole.blocks[i].offset);
            EXPECT_DOUBLE_EQ(pieces.blocks[i].place, whole.blocks[i].place);
        }
    }
}

TEST(TapeDecoder, SilenceHumAndHissAloneHearNothing) {
    testing_support::Deck deck;
    deck.snr_db = 0;  // hiss as loud as the tones would be
    deck.hum_db = 0;
    deck.dc_drift = 0.3;
    deck.silence_seconds = 10;
    const auto hiss = testing_support::mono(testing_support::play({}, deck));
    const Heard heard = decode(hiss, deck.rate);
    EXPECT_TRUE(heard.bytes.empty());
    EXPECT_TRUE(heard.blocks.empty());
    EXPECT_TRUE(decode(std::vector<float>(44100, 0.0F), 44100).bytes.empty());
}

TEST(TapeDecoder, DropoutCostsTheBlockItFallsIn) {
    testing_support::Deck deck;
    deck.snr_db = 20;
    const Bytes image = testing_support::two_file_image();
    const testing_support::Recording recording = testing_support::play(image, deck);
    auto samples = testing_support::mono(recording);
    // Find the first data block by decoding once, then lose 20 ms in its middle.
    const Heard clean = decode(samples, deck.rate);
    ASSERT_TRUE(clean.bytes == image);
    const double middle = clean.blocks[1].place + 0.08;
    const auto from = static_cast<std::size_t>(middle * deck.rate);
    std::fill(samples.begin() + static_cast<std::ptrdiff_t>(from),
              samples.begin() + static_cast<std::ptrdiff_t>(from + deck.rate / 50), 0.0F);
    const Heard heard = decode(samples, deck.rate);
    ASSERT_EQ(heard.blocks.size(), 7U);
    EXPECT_TRUE(heard.blocks[1].cut_short);
    for (const std::size_t i : {0U, 2U, 3U, 4U, 5U, 6U}) EXPECT_TRUE(heard.blocks[i].checksum_matches) << i;
    // The bytes after the dropout are the image's from the next block's leader on.
    const auto tail =
        static_cast<std::ptrdiff_t>(image.size() - testing_support::two_files::ALPHA_SECOND_DATA + 8);
    EXPECT_TRUE(Bytes(heard.bytes.end() - tail, heard.bytes.end()) == Bytes(image.end() - tail, image.end()));
}

TEST(TapeDecoder, OneLeaderByteAfterSilenceIsHeard) {
    // Every block behind a single leader byte; the synthesiser puts silence
    // after the namefile, so both stretches open with their one byte.
    const Bytes name = hex("4F 4E 45 20 20 20 20 20 02 00 00 0E 00 0E 00");
    const Bytes data = hex("12 34 56");
    const Bytes image = join({hex("55 3C 00 0F"),
                              name,
                              {tapejoin::block_checksum(0x00, name)},
                              hex("55 3C 01 03"),
                              data,
                              {tapejoin::block_checksum(0x01, data)},
                              hex("55 3C FF 00 FF")});
    for (const unsigned rate : {11025U, 44100U}) {
        testing_support::Deck deck;
        deck.rate = rate;
        const Heard heard = decode(testing_support::mono(testing_support::play(image, deck)), deck.rate);
        EXPECT_EQ(heard.bytes, image) << rate << " Hz";
    }
}

TEST(TapeDecoder, TheLeaderAfterASilenceKeepsItsFirstBitWhereverTheSilenceEnds) {
    // A silence is told by 2 ms without a lobe; the leader after it may rise
    // at any sample of that span. Silences one sample longer each cover it
    // all at the lowest rate, where a 1's half is two samples, and at another.
    const Bytes image =
        testing_support::cassette_image({{testing_support::pattern(20), "ONSET", 0x0E00, 0x0E00}});
    for (const unsigned rate : {9600U, 11025U}) {
        for (unsigned extra = 0; extra < 24; ++extra) {
            testing_support::Deck deck;
            deck.rate = rate;
            deck.silence_seconds = 0.5 + extra / static_cast<double>(rate);
            const Heard heard = decode(testing_support::mono(testing_support::play(image, deck)), deck.rate);
            EXPECT_EQ(heard.bytes, image)
                << rate << " Hz, silence " << extra << " samples over half a second";
        }
    }
}

TEST(TapeDecoder, AtTheLowestRatesHearsEveryBlockWhereAHighRateDoes) {
    // A 1's cycle is two samples at 5,000 Hz; what the decoder does to hear
    // it must neither lose a block nor move one in time, whatever the pieces.
    const Bytes image = testing_support::two_file_image();
    testing_support::Deck high;
    high.rate = 44100;
    const Heard reference = decode(testing_support::mono(testing_support::play(image, high)), high.rate);
    ASSERT_EQ(reference.bytes, image);
    for (const unsigned rate : {5000U, 6000U}) {
        testing_support::Deck deck;
        deck.rate = rate;
        const auto samples = testing_support::mono(testing_support::play(image, deck));
        for (const std::size_t piece : {std::size_t{1}, std::size_t{777}, samples.size()}) {
            const Heard heard = decode(samples, deck.rate, piece);
            ASSERT_EQ(heard.blocks.size(), reference.blocks.size()) << rate << " Hz, pieces of " << piece;
            for (std::size_t i = 0; i < heard.blocks.size(); ++i) {
                // Each block whole: sync, type, length, data and checksum, as
                // the image has them (the leaders are another matter).
                const HeardBlock& block = heard.blocks[i];
                const auto wanted = static_cast<std::ptrdiff_t>(reference.blocks[i].offset);
                const std::size_t size = std::size_t{block.length} + 4;
                EXPECT_TRUE(block.checksum_matches && !block.cut_short) << rate << " Hz, block " << i;
                ASSERT_LE(block.offset + size, heard.bytes.size()) << rate << " Hz, block " << i;
                EXPECT_TRUE(std::equal(image.begin() + wanted,
                                       image.begin() + wanted + static_cast<std::ptrdiff_t>(size),
                                       heard.bytes.begin() + static_cast<std::ptrdiff_t>(block.offset)))
                    << rate << " Hz, block " << i;
                // Within a 0's cycle: the samples fall elsewhere on the cycles.
                EXPECT_NEAR(heard.blocks[i].place, reference.blocks[i].place, 1.0 / 1200)
                    << rate << " Hz, block " << i;
            }
        }
    }
}

TEST(TapeDecoder, MeasuresTheTonesOfFullBlocksWithinAFifthOfAPerCent) {
    // The filters bend the cycles just after a change of tone; a deck's speed
    // is judged from the measure, so that bend must not reach it.
    for (const unsigned rate : {48000U, 96000U}) {
        testing_support::Deck deck;
        deck.rate = rate;
        Bytes image;
        tapejoin::write_cassette_file(image, testing_support::pattern(1024, 5), "TONES", 0x0E00, 1024,
                                      0x0E00);
        const Heard heard = decode(testing_support::mono(testing_support::play(image, deck)), deck.rate);
        ASSERT_EQ(heard.bytes, image) << rate << " Hz";
        for (const auto& block : heard.blocks) {
            if (block.length < 255) continue;
            EXPECT_NEAR(block.one_hz, 2400, 2400 * 0.002) << rate << " Hz, at " << block.offset;
            EXPECT_NEAR(block.zero_hz, 1200, 1200 * 0.002) << rate << " Hz, at " << block.offset;
        }
    }
}

TEST(TapeDecoder, MeasuresTheTonesAsTheDeckPlaysThem) {
    testing_support::Deck deck;
    deck.speed = 0.9;
    deck.zero_hz = 1093;
    deck.one_hz = 2032;
    deck.inverted = true;
    const Heard heard = decode(
        testing_support::mono(testing_support::play(testing_support::two_file_image(), deck)), deck.rate);
    ASSERT_EQ(heard.blocks.size(), 7U);
    for (const auto& block : heard.blocks) {
        // A block with data has runs of one tone to measure; an empty one only its leader.
        const double within = block.length > 0 ? 0.015 : 0.03;
        EXPECT_NEAR(block.zero_hz, 1093 * 0.9, 1093 * 0.9 * within) << "at " << block.offset;
        EXPECT_NEAR(block.one_hz, 2032 * 0.9, 2032 * 0.9 * within) << "at " << block.offset;
    }
}

namespace {

// What a machine does between writing a leader and writing a block: the last
// cycle of the leader held `stretch` times its length, then the line flat for
// `pause_seconds`, before the last 0x55 ahead of each sync byte.
struct Habit {
    const char* name;
    double stretch;
    double pause_seconds;
};

void PrintTo(const Habit& habit, std::ostream* os) {
    *os << habit.name;
}

// Where a recording's cycles fall on its samples: its rate, how far into a
// sample (a share of one) the first cycle starts, and whether each cycle is a
// whole number of samples long (at 11,025 Hz the tones then come out at 2,205
// and 1,225 Hz) or its tone's own length, wherever that ends.
struct Placement {
    double rate;
    double offset = 0;
    bool whole_cycles = true;
};

// One sine cycle a bit, the habit before each block's last leader byte; after
// half a second of silence and before another.
std::vector<float> machine_recording(const Bytes& image, const Placement& placement, const Habit& habit) {
    const double rate = placement.rate;
    std::vector<float> samples;
    double at = rate / 2 + placement.offset;  // where the next cycle starts, in samples
    const auto cycle = [&samples, &at, &placement, rate](double hz) {
        const double count = placement.whole_cycles ? std::round(rate / hz) : rate / hz;
        const auto first = static_cast<std::size_t>(std::ceil(at));
        const auto end = static_cast<std::size_t>(std::ceil(at + count));
        samples.resize(end, 0.0F);
        for (std::size_t n = first; n < end; ++n) {
            samples[n] = static_cast<float>(
                0.5 * std::sin(2 * std::numbers::pi * (static_cast<double>(n) - at) / count));
        }
        at += count;
    };
    for (std::size_t byte = 0; byte < image.size(); ++byte) {
        const bool before_last_leader_byte =
            byte + 2 < image.size() && image[byte + 1] == 0x55 && image[byte + 2] == 0x3C;
        for (unsigned bit = 0; bit < 8; ++bit) {
            const bool one = ((image[byte] >> bit) & 1U) != 0;
            if (before_last_leader_byte && bit == 7) {
                cycle(1200 / habit.stretch);
                at += habit.pause_seconds * rate;
                continue;
            }
            cycle(one ? 2400 : 1200);
        }
    }
    samples.resize(static_cast<std::size_t>(std::ceil(at + rate / 2)), 0.0F);
    return samples;
}

class MachineHabitBeforeTheSync : public ::testing::TestWithParam<Habit> {};

}  // namespace

TEST_P(MachineHabitBeforeTheSync, CostsNothing) {
    // The machine's reader times the held cycle as one 0, and the pause as
    // part of it, wherever the cycles fall on the samples; so must tapescan.
    // Each rendering is one the machine loads whole, so a loss is tapescan's.
    const Bytes image = testing_support::two_file_image();
    // 11,025 Hz at four offsets, rates a little off it, the rates below and
    // some above; and cycles of the tones' own lengths.
    const std::vector<Placement> placements{{11025},
                                            {11025, 0.25},
                                            {11025, 0.5},
                                            {11025, 0.75},
                                            {10800, 0.4},
                                            {11300, 0.9},
                                            {9600},
                                            {9600, 0.5},
                                            {8000},
                                            {8000, 0.5},
                                            {22050, 0.3},
                                            {44100},
                                            {48000, 0.6},
                                            {11025, 0.3, false},
                                            {9600, 0.7, false},
                                            {8000, 0.375, false},
                                            {8000, 0.5, false}};
    for (const Placement& placement : placements) {
        const std::vector<float> samples = machine_recording(image, placement, GetParam());
        const std::string where = std::to_string(static_cast<unsigned>(placement.rate)) + " Hz, offset " +
                                  std::to_string(placement.offset) +
                                  (placement.whole_cycles ? "" : ", cycles of the tones' own lengths");
        const MachineReading machine = read_like_machine(samples, placement.rate);
        ASSERT_EQ(machine.blocks.size(), 7U) << where;
        for (const auto& block : machine.blocks) ASSERT_TRUE(block.checksum_matches) << where;
        const Heard heard = decode(samples, placement.rate);
        EXPECT_TRUE(heard.bytes == image)
            << where << ": " << heard.bytes.size() << " bytes of " << image.size();
        EXPECT_EQ(heard.blocks.size(), 7U) << where;
        for (const auto& block : heard.blocks)
            EXPECT_TRUE(block.checksum_matches && !block.cut_short) << where << ", at " << block.offset;
    }
}

INSTANTIATE_TEST_SUITE_P(PausesAndLongCycles, MachineHabitBeforeTheSync,
                         ::testing::Values(Habit{"as_written", 1, 0}, Habit{"pause_0_3ms", 1, 0.0003},
                                           Habit{"pause_0_6ms", 1, 0.0006}, Habit{"pause_1ms", 1, 0.001},
                                           Habit{"cycle_1_3x", 1.3, 0}, Habit{"cycle_2x", 2, 0},
                                           Habit{"cycle_3x", 3, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TapeDecoder, PauseAtTheSyncByteCostsNothingWhereverTheCyclesStart) {
    // A wave whose cycles start at a crest or a trough meets the machine's
    // pause at the sync byte with the line going flat inside a lobe, which
    // then runs on past the pause: the machine's reader times the cycle,
    // pause and all, as one 0, and loads every block; so must tapescan.
    const Bytes image = testing_support::two_file_image();
    for (const double wave_start : {0.0, 0.25, 0.75}) {
        for (const unsigned rate : {22050U, 48000U}) {
            for (const double pause_seconds : {0.0006, 0.001}) {
                testing_support::Deck deck;
                deck.rate = rate;
                deck.wave_start = wave_start;
                deck.pause_before_block_seconds = pause_seconds;
                deck.pause_at_sync_byte = true;
                const auto samples = testing_support::mono(testing_support::play(image, deck));
                const std::string where = "cycles from " + std::to_string(wave_start) + ", " +
                                          std::to_string(rate) + " Hz, pause " +
                                          std::to_string(pause_seconds * 1000) + " ms";
                const MachineReading machine = read_like_machine(samples, rate);
                ASSERT_EQ(machine.blocks.size(), 7U) << where;
                for (const auto& block : machine.blocks) ASSERT_TRUE(block.checksum_matches) << where;
                const Heard heard = decode(samples, rate);
                EXPECT_TRUE(heard.bytes == image)
                    << where << ": " << heard.bytes.size() << " bytes of " << image.size();
                EXPECT_EQ(heard.blocks.size(), 7U) << where;
                for (const auto& block : heard.blocks)
                    EXPECT_TRUE(block.checksum_matches && !block.cut_short)
                        << where << ", at " << block.offset;
            }
        }
    }
}

namespace {

// The line's band limits and phase shifts, applied to a recording as a deck's
// output stage or a sound card's input would: Butterworth two-pole low-pass,
// one-pole low-pass and first-order all-pass stages, by the bilinear transform.
struct BandLimit {
    const char* name;
    unsigned two_pole_low_hz = 0;
    unsigned one_pole_low_hz = 0;
    unsigned all_pass_stages = 0;
    unsigned all_pass_hz = 0;
    unsigned two_pole_high_hz = 0;
};

void two_pole(std::vector<float>& samples, double rate, double hz, bool high) {
    const double w = 2 * std::numbers::pi * hz / rate;
    const double alpha = std::sin(w) / std::numbers::sqrt2;
    const double a0 = 1 + alpha;
    const double b0 = (high ? 1 + std::cos(w) : 1 - std::cos(w)) / 2 / a0;
    const double b1 = (high ? -(1 + std::cos(w)) : 1 - std::cos(w)) / a0;
    const double a1 = -2 * std::cos(w) / a0;
    const double a2 = (1 - alpha) / a0;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (float& v : samples) {
        const double y = b0 * v + b1 * x1 + b0 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = v;
        y2 = y1;
        y1 = y;
        v = static_cast<float>(y);
    }
}

void PrintTo(const BandLimit& limit, std::ostream* os) {
    *os << limit.name;
}

void band_limit(std::vector<float>& samples, double rate, const BandLimit& limit) {
    if (limit.two_pole_low_hz > 0) two_pole(samples, rate, limit.two_pole_low_hz, false);
    if (limit.two_pole_high_hz > 0) two_pole(samples, rate, limit.two_pole_high_hz, true);
    if (limit.one_pole_low_hz > 0) {
        const double a = 1 - std::exp(-2 * std::numbers::pi * limit.one_pole_low_hz / rate);
        double y = 0;
        for (float& v : samples) v = static_cast<float>(y += a * (v - y));
    }
    const double t = std::tan(std::numbers::pi * limit.all_pass_hz / rate);
    const double c = (t - 1) / (t + 1);
    for (unsigned stage = 0; stage < limit.all_pass_stages; ++stage) {
        double x1 = 0, y1 = 0;
        for (float& v : samples) {
            const double y = c * v + x1 - c * y1;
            x1 = v;
            y1 = y;
            v = static_cast<float>(y);
        }
    }
}

class UnevenLobes : public ::testing::TestWithParam<BandLimit> {};

}  // namespace

TEST_P(UnevenLobes, CostNoBlock) {
    // Such limits leave a leader's 1s far weaker than its 0s, or its lobes
    // lopsided; the machine's reader, which sees only the side of zero, hears
    // every block, the first after each silence included, and so must tapescan.
    const Bytes image = join({testing_support::two_file_image(), testing_support::gapped_file_image()});
    for (const unsigned rate : {22050U, 44100U}) {
        testing_support::Deck deck;
        deck.rate = rate;
        auto samples = testing_support::mono(testing_support::play(image, deck));
        band_limit(samples, rate, GetParam());
        const Heard heard = decode(samples, rate);
        ASSERT_EQ(heard.blocks.size(), 11U) << rate << " Hz";
        for (const auto& block : heard.blocks)
            EXPECT_TRUE(block.checksum_matches) << rate << " Hz, at " << block.offset;
    }
}

INSTANTIATE_TEST_SUITE_P(BandLimits, UnevenLobes,
                         ::testing::Values(BandLimit{"two_pole_low_pass_1000Hz", 1000},
                                           BandLimit{"one_pole_low_pass_500Hz", 0, 500},
                                           BandLimit{"six_all_pass_stages_at_1700Hz", 0, 0, 6, 1700},
                                           BandLimit{"two_all_pass_stages_at_1200Hz", 0, 0, 2, 1200},
                                           // A 1's cycles moved most of a 0's cycle against
                                           // the 0s': the leader's cycles come out 1.17
                                           // times apart, and only the equaliser hears it.
                                           BandLimit{"eight_all_pass_stages_at_1200Hz", 0, 0, 8, 1200}),
                         [](const auto& info) { return std::string(info.param.name); });

namespace {

using testing_support::Wave;

// A machine's wave through a line's band limit, at the rates a recording of
// such a machine is made at.
struct ShapedWave {
    const char* name;
    testing_support::Wave wave;
    BandLimit limit;
    std::vector<unsigned> rates;
    double wave_start = 0;
    double snr_db = 300;
};

void PrintTo(const ShapedWave& shaped, std::ostream* os) {
    *os << shaped.name;
}

const BandLimit NO_LIMIT{"none"};
BandLimit low_pass(unsigned hz) {
    return BandLimit{"low_pass", hz};
}
BandLimit high_pass(unsigned hz) {
    return BandLimit{"high_pass", 0, 0, 0, 0, hz};
}
const std::vector<unsigned> RATES{11025, 22050, 44100};

class OtherWaves : public ::testing::TestWithParam<ShapedWave> {};

}  // namespace

TEST_P(OtherWaves, CostNoBlock) {
    // Square, triangle and stepped waves bend differently from a sine under a
    // band limit; their lobes come out uneven where a sample falls on a square's
    // edge or a step. The machine's reader sees only the side of zero and
    // hears every block, the first after each silence included.
    const ShapedWave& shaped = GetParam();
    const Bytes image = join({testing_support::two_file_image(), testing_support::gapped_file_image()});
    for (const unsigned rate : shaped.rates) {
        for (const std::uint32_t seed : {1U, 2U}) {
            testing_support::Deck deck;
            deck.rate = rate;
            deck.wave = shaped.wave;
            deck.wave_start = shaped.wave_start;
            deck.snr_db = shaped.snr_db;
            deck.seed = seed;
            auto samples = testing_support::mono(testing_support::play(image, deck));
            band_limit(samples, rate, shaped.limit);
            const Heard heard = decode(samples, rate);
            ASSERT_EQ(heard.blocks.size(), 11U) << rate << " Hz, seed " << seed;
            for (const auto& block : heard.blocks)
                EXPECT_TRUE(block.checksum_matches)
                    << rate << " Hz, seed " << seed << ", at " << block.offset;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    BandLimits, OtherWaves,
    ::testing::Values(
        ShapedWave{"square", Wave::square, NO_LIMIT, RATES},
        ShapedWave{"square_low_pass_1200Hz", Wave::square, low_pass(1200), {22050, 44100}},
        ShapedWave{"square_low_pass_1500Hz", Wave::square, low_pass(1500), {16000, 22050, 44100}},
        ShapedWave{"square_low_pass_1800Hz", Wave::square, low_pass(1800), {11025, 16000, 22050, 44100}},
        ShapedWave{"square_high_pass_950Hz", Wave::square, high_pass(950), {22050, 44100}},
        ShapedWave{"triangle", Wave::triangle, NO_LIMIT, RATES},
        ShapedWave{"triangle_low_pass_1500Hz", Wave::triangle, low_pass(1500), RATES},
        ShapedWave{"triangle_high_pass_950Hz", Wave::triangle, high_pass(950), RATES},
        ShapedWave{"triangle_from_its_trough", Wave::triangle, NO_LIMIT, RATES, 0.75},
        ShapedWave{"stepped_sine", Wave::stepped_sine, NO_LIMIT, RATES},
        ShapedWave{"stepped_sine_low_pass_1500Hz", Wave::stepped_sine, low_pass(1500), RATES},
        // Sampled with no anti-alias filter: the 1 after a 0 comes out a faint
        // glitch, or no lobe at all, and runs into the 0 as one long cycle.
        ShapedWave{"stepped_sine_low_pass_1000Hz_point_sampled", Wave::stepped_sine, low_pass(1000), {22050}},
        ShapedWave{"stepped_sine_high_pass_950Hz", Wave::stepped_sine, high_pass(950), RATES},
        ShapedWave{"stepped_sine_high_pass_950Hz_hiss_at_30dB",
                   Wave::stepped_sine,
                   high_pass(950),
                   {11025, 22050},
                   0,
                   30},
        ShapedWave{"sine_from_its_trough_low_pass_1500Hz", Wave::sine, low_pass(1500), RATES, 0.75}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TapeDecoder, AMachinesSteppedWaveThroughALowPassAt1000HzCostsNoBlock) {
    // The machine's 6-bit steps, recorded as a sound card records them: its
    // anti-alias filter before the samples (here the wave played at eight
    // times the rate, filtered and decimated), then a dull deck's two-pole
    // low-pass at 1,000 Hz. At 22,050 Hz that leaves each 1's first lobe a
    // bump two samples long, shorter than a tone's half, though its cycle is
    // a 1's; the machine's reader, seeing only the side of zero, loads every
    // file whole, and tapescan must hear every block.
    constexpr unsigned OVERSAMPLING = 8;
    const Bytes image = join({testing_support::two_file_image(), testing_support::gapped_file_image()});
    for (const unsigned rate : {22050U, 44100U}) {
        for (const std::uint32_t seed : {1U, 2U}) {
            testing_support::Deck deck;
            deck.rate = rate * OVERSAMPLING;
            deck.wave = Wave::stepped_sine;
            deck.seed = seed;
            const auto fast = testing_support::mono(testing_support::play(image, deck));
            std::vector<float> anti_aliased = fast;
            for (int pass = 0; pass < 6; ++pass) two_pole(anti_aliased, deck.rate, 0.4 * rate, false);
            std::vector<float> samples;
            for (std::size_t n = 0; n < anti_aliased.size(); n += OVERSAMPLING)
                samples.push_back(anti_aliased[n]);
            two_pole(samples, rate, 1000, false);
            const Heard heard = decode(samples, rate);
            ASSERT_EQ(heard.blocks.size(), 11U) << rate << " Hz, seed " << seed;
            for (const auto& block : heard.blocks)
                EXPECT_TRUE(block.checksum_matches)
                    << rate << " Hz, seed " << seed << ", at " << block.offset;
        }
    }
}

TEST(TapeDecoder, ALongCycleRightBeforeTheSyncCostsNothingWhateverTheWave) {
    // The leader's very last bit, a 0, held three times its length, as a
    // machine pausing before its block plays it: a wave whose crossings lie a
    // quarter cycle into it (a triangle from its trough) lends a quarter of
    // that cycle to the 1 before it, which is then heard as a 0. The
    // machine's reader reads such a block, and so must tapescan.
    const Bytes name = hex("4C 4F 4E 47 43 59 43 4C 02 00 00 0E 00 0E 00");
    // The 0x55 after the block gives its last bit the edge that ends it.
    const Bytes block = join({hex("3C 00 0F"), name, {block_checksum(0x00, name)}, hex("55")});
    const Bytes image = join({testing_support::repeat(0x55, 128), block});
    for (const auto& [wave, start] :
         {std::pair{testing_support::Wave::triangle, 0.75}, std::pair{testing_support::Wave::triangle, 0.0},
          std::pair{testing_support::Wave::sine, 0.75}, std::pair{testing_support::Wave::square, 0.0}}) {
        for (const double rate : {22050.0, 44100.0}) {
            std::vector<float> samples(static_cast<std::size_t>(rate * 0.3), 0.0F);
            for (std::size_t bit = 0; bit < image.size() * 8; ++bit) {
                const bool one = ((image[bit / 8] >> (bit % 8)) & 1U) != 0;
                const bool held = bit + 1 == 128 * 8;
                const auto count =
                    static_cast<std::size_t>(std::lround(rate / (one ? 2400 : 1200) * (held ? 3 : 1)));
                for (std::size_t n = 0; n < count; ++n) {
                    const double phase = static_cast<double>(n) / static_cast<double>(count) + start;
                    samples.push_back(
                        static_cast<float>(0.5 * testing_support::wave_at(wave, phase - std::floor(phase))));
                }
            }
            samples.resize(samples.size() + static_cast<std::size_t>(rate * 0.3), 0.0F);
            const Heard heard = decode(samples, rate);
            const std::string what = testing_support::wave_name(wave) + " from " + std::to_string(start) +
                                     " at " + std::to_string(static_cast<int>(rate)) + " Hz";
            ASSERT_EQ(heard.blocks.size(), 1U) << what;
            EXPECT_TRUE(heard.blocks[0].checksum_matches) << what;
            ASSERT_GE(heard.bytes.size(), block.size()) << what;
            EXPECT_TRUE(Bytes(heard.bytes.end() - static_cast<std::ptrdiff_t>(block.size()),
                              heard.bytes.end()) == block)
                << what;
        }
    }
}

TEST(TapeDecoder, EightAllPassStagesAt1200HzCostNoBlockUnderHiss) {
    // Hiss breaks the pattern of the bent leader's lobes long before it
    // breaks the leader's own repeating shape, which the equaliser learns by.
    const Bytes image = join({testing_support::two_file_image(), testing_support::gapped_file_image()});
    for (const std::uint32_t seed : {1U, 2U}) {
        testing_support::Deck deck;
        deck.allpass_stages = 8;
        deck.allpass_hz = 1200;
        deck.snr_db = 20;
        deck.seed = seed;
        const Heard heard = decode(testing_support::mono(testing_support::play(image, deck)), deck.rate);
        ASSERT_EQ(heard.blocks.size(), 11U) << "seed " << seed;
        for (const auto& block : heard.blocks) {
            EXPECT_TRUE(block.checksum_matches && !block.cut_short)
                << "seed " << seed << ", at " << block.offset;
        }
    }
}

TEST(TapeDecoder, TheLastBitBeforeASilenceIsRead) {
    // Short blocks of a gapped file, each checksum straight into silence as
    // a motor stopping at once leaves it (no cycle after it), their last two
    // bits of every value; at a low rate, and through the band limits that
    // bend a last cycle most.
    const Bytes name = hex("4C 41 53 54 42 49 54 53 01 00 FF 00 00 00 00");
    std::vector<Bytes> blocks{
        join({testing_support::repeat(0x55, 128), hex("3C 00 0F"), name, {block_checksum(0x00, name)}})};
    for (const unsigned checksum : {0x00U, 0x40U, 0x80U, 0xC0U, 0x3FU, 0x7FU, 0xBFU, 0xFFU}) {
        // The one data byte chosen so the checksum comes out as wanted.
        const Bytes data = {static_cast<std::uint8_t>(checksum - 0x01 - 0x01)};
        blocks.push_back(
            join({testing_support::repeat(0x55, 128), hex("3C 01 01"), data, {block_checksum(0x01, data)}}));
    }
    const double rate = 11025;
    std::vector<float> clean;
    for (const Bytes& block : blocks) {
        const std::vector<float> played = machine_recording(block, {rate}, Habit{"as_written", 1, 0});
        clean.insert(clean.end(), played.begin(), played.end());
    }
    for (const BandLimit& limit : {BandLimit{"none"}, BandLimit{"two_pole_low_pass_1800Hz", 1800},
                                   BandLimit{"two_pole_high_pass_400Hz", 0, 0, 0, 0, 400}}) {
        std::vector<float> samples = clean;
        band_limit(samples, rate, limit);
        const Heard heard = decode(samples, rate);
        ASSERT_EQ(heard.blocks.size(), blocks.size()) << limit.name;
        for (const auto& block : heard.blocks) {
            EXPECT_TRUE(block.checksum_matches && !block.cut_short) << limit.name << ", at " << block.offset;
        }
    }
}

TEST(TapeDecoder, TheLastBitBeforeASilenceIsReadWhereTheWavesCyclesStartOffZero) {
    // A wave whose cycles start a quarter in or at its trough has one lobe
    // inside each bit and one across the bits' ends; cut off into silence,
    // its last lobe is a quarter of a lobe, too brief and weak to count, and
    // the last bit lies in the lobe inside it. The blocks of a gapped file,
    // each checksum straight into silence, its last two bits of each value.
    const Bytes name = hex("4C 41 53 54 42 49 54 53 01 00 FF 00 00 00 00");
    Bytes image =
        join({testing_support::repeat(0x55, 128), hex("3C 00 0F"), name, {block_checksum(0x00, name)}});
    std::vector<Bytes> blocks{join({hex("3C 00 0F"), name, {block_checksum(0x00, name)}})};
    for (const unsigned checksum : {0x00U, 0x40U, 0x80U, 0xC0U, 0x3FU, 0x7FU, 0xBFU, 0xFFU}) {
        const Bytes data = {0x11, 0x22, static_cast<std::uint8_t>(checksum - 0x01 - 0x03 - 0x11 - 0x22)};
        blocks.push_back(join({hex("3C 01 03"), data, {block_checksum(0x01, data)}}));
    }
    blocks.push_back(hex("3C FF 00 FF"));
    for (std::size_t i = 1; i < blocks.size(); ++i) {
        image = join({image, testing_support::repeat(0x55, 128), blocks[i]});
    }
    struct Case {
        Wave wave;
        double start;
        std::vector<unsigned> rates;
    };
    for (const Case& c : {Case{Wave::triangle, 0.75, {11025, 22050, 44100, 48000}},
                          Case{Wave::triangle, 0.25, {11025, 44100, 48000}}, Case{Wave::sine, 0.75, {11025}},
                          Case{Wave::sine, 0.25, {11025}}, Case{Wave::stepped_sine, 0.25, {11025, 22050}},
                          Case{Wave::square, 0.75, {22050}}}) {
        for (const unsigned rate : c.rates) {
            for (const std::uint32_t seed : {1U, 2U, 3U, 4U}) {
                testing_support::Deck deck;
                deck.rate = rate;
                deck.wave = c.wave;
                deck.wave_start = c.start;
                deck.closing_cycle = false;
                deck.seed = seed;
                const Heard heard = decode(testing_support::mono(testing_support::play(image, deck)), rate);
                const std::string what = testing_support::wave_name(c.wave) + " from " +
                                         std::to_string(c.start) + " at " + std::to_string(rate) +
                                         " Hz, seed " + std::to_string(seed);
                ASSERT_EQ(heard.blocks.size(), blocks.size()) << what;
                for (std::size_t i = 0; i < blocks.size(); ++i) {
                    const std::size_t at = heard.blocks[i].offset;
                    EXPECT_TRUE(heard.blocks[i].checksum_matches && !heard.blocks[i].cut_short)
                        << what << ", block " << i;
                    ASSERT_LE(at + blocks[i].size(), heard.bytes.size()) << what << ", block " << i;
                    EXPECT_TRUE(std::equal(blocks[i].begin(), blocks[i].end(),
                                           heard.bytes.begin() + static_cast<std::ptrdiff_t>(at)))
                        << what << ", block " << i;
                }
            }
        }
    }
}

TEST(TapeDecoder, ASquareFromAQuarterCycleInIsHeardSurely) {
    // Its edges fall on whole samples, a quarter and three quarters into each
    // bit: a 1 before a 0 (three quarters of a 1 and a quarter of a 0) and a
    // 0 before a 1 come within a sample of each other, and data of alternate
    // bits makes its spanning halves alternate 2 and 3 samples as a leader
    // read the other way round does. The half inside each bit is half its
    // cycle, and tells the bit surely.
    const Bytes image = join({testing_support::two_file_image(), testing_support::gapped_file_image()});
    for (const double start : {0.25, 0.75}) {
        for (const unsigned rate : {11025U}) {
            for (const std::uint32_t seed : {1U, 2U, 3U}) {
                testing_support::Deck deck;
                deck.rate = rate;
                deck.wave = Wave::square;
                deck.wave_start = start;
                deck.seed = seed;
                const Heard heard = decode(testing_support::mono(testing_support::play(image, deck)), rate);
                const std::string what = "from " + std::to_string(start) + " at " + std::to_string(rate) +
                                         " Hz, seed " + std::to_string(seed);
                ASSERT_EQ(heard.blocks.size(), 11U) << what;
                for (const auto& block : heard.blocks) {
                    EXPECT_TRUE(block.checksum_matches && !block.cut_short)
                        << what << ", at " << block.offset;
                    EXPECT_FALSE(block.doubtful())
                        << what << ", at " << block.offset << ", margin " << block.margin;
                }
            }
        }
    }
}

TEST(TapeDecoder, LeadersComeOutByteForByteWhereTheStretchStartsAgain) {
    // Every leader byte heard stays in the image, so a re-render keeps the
    // leaders the machine needs after each silence. A square wave's edges give
    // its leader harmonics a sine's has not, which the equaliser takes for a
    // line's spread of delays, though its cycles are told apart. A high-pass
    // bends a leader's first cycles out of the silence so that the stretch
    // takes them the wrong way round, yet they still alternate as a leader's.
    // A low-pass leaves the first 1 out of the silence weaker than the run a
    // stretch starts on, and at 22,050 Hz its lobe shorter than a tone's half;
    // the equalised signal, a latency behind, brings back cycles already heard.
    struct Case {
        testing_support::Wave wave;
        BandLimit limit;
        unsigned rate;
    };
    const BandLimit none{"none"};
    const BandLimit high_pass_800{"high_pass", 0, 0, 0, 0, 800};
    const BandLimit low_pass_1000{"low_pass", 1000};
    const BandLimit low_pass_1500{"low_pass", 1500};
    const Bytes image = join({testing_support::two_file_image(), testing_support::gapped_file_image()});
    for (const Case& c :
         {Case{testing_support::Wave::square, none, 22050}, Case{testing_support::Wave::square, none, 44100},
          Case{testing_support::Wave::square, none, 48000},
          Case{testing_support::Wave::sine, high_pass_800, 22050},
          Case{testing_support::Wave::sine, high_pass_800, 44100},
          Case{testing_support::Wave::sine, low_pass_1000, 22050},
          Case{testing_support::Wave::sine, low_pass_1000, 44100},
          Case{testing_support::Wave::square, low_pass_1500, 22050}}) {
        for (const std::uint32_t seed : {1U, 2U, 3U}) {
            testing_support::Deck deck;
            deck.rate = c.rate;
            deck.wave = c.wave;
            deck.seed = seed;
            auto samples = testing_support::mono(testing_support::play(image, deck));
            band_limit(samples, c.rate, c.limit);
            const Heard heard = decode(samples, c.rate);
            EXPECT_TRUE(heard.bytes == image)
                << testing_support::wave_name(c.wave) << ", " << c.limit.name << ", " << c.rate
                << " Hz, seed " << seed << ": " << heard.bytes.size() << " bytes of " << image.size();
        }
    }
}

TEST(TapeDecoder, ThePagesPiecesHearAsTheWholeWhereTheStretchStartsAgain) {
    // The web page feeds the decoder 128 samples at a time. Where a stretch
    // starts again, through the equaliser or the other way round, the
    // decoder looks back over lobes and bits already heard and forward to
    // where the equaliser learns; none of that may depend on where a piece
    // ends. Each line here takes one of those turns before every block.
    struct Case {
        testing_support::Wave wave;
        BandLimit limit;
        unsigned rate;
    };
    const BandLimit low_pass_1500{"low_pass", 1500};
    const BandLimit high_pass_800{"high_pass", 0, 0, 0, 0, 800};
    const BandLimit all_pass_8_at_1200{"all_pass", 0, 0, 8, 1200};
    const Bytes image = testing_support::two_file_image();
    for (const Case& c : {Case{testing_support::Wave::square, low_pass_1500, 22050},
                          Case{testing_support::Wave::sine, high_pass_800, 22050},
                          Case{testing_support::Wave::sine, all_pass_8_at_1200, 44100}}) {
        testing_support::Deck deck;
        deck.rate = c.rate;
        deck.wave = c.wave;
        auto samples = testing_support::mono(testing_support::play(image, deck));
        band_limit(samples, c.rate, c.limit);
        const Heard whole = decode(samples, c.rate, samples.size());
        ASSERT_EQ(whole.blocks.size(), 7U) << c.limit.name;
        for (const std::size_t piece : {std::size_t{1}, std::size_t{128}}) {
            const Heard pieces = decode(samples, c.rate, piece);
            EXPECT_TRUE(pieces.bytes == whole.bytes) << c.limit.name << ", pieces of " << piece;
            EXPECT_EQ(pieces.unheard, whole.unheard) << c.limit.name << ", pieces of " << piece;
            ASSERT_EQ(pieces.blocks.size(), whole.blocks.size()) << c.limit.name << ", pieces of " << piece;
            for (std::size_t i = 0; i < whole.blocks.size(); ++i) {
                EXPECT_EQ(pieces.blocks[i].offset, whole.blocks[i].offset);
                EXPECT_DOUBLE_EQ(pieces.blocks[i].place, whole.blocks[i].place);
                EXPECT_DOUBLE_EQ(pieces.blocks[i].margin, whole.blocks[i].margin);
            }
        }
    }
}

namespace {

// A click on a worn tape (a scratch, a dropout's spike, a sound card's
// glitch): `width` samples at `times` the tones' peak, from the start of the
// image's byte `byte` (or, with no byte, in the middle of the first silence).
struct Click {
    const char* where;
    std::size_t byte;
};

constexpr std::size_t IN_THE_SILENCE = SIZE_MAX;

// The sample where the click goes: its byte's start, or the middle of the
// widest gap between two bytes' starts, the silence after the first namefile.
std::size_t click_sample(const testing_support::Recording& recording, std::size_t byte) {
    if (byte != IN_THE_SILENCE) return recording.byte_starts[byte];
    std::size_t widest = 0;
    for (std::size_t at = 1; at + 1 < recording.byte_starts.size(); ++at) {
        if (recording.byte_starts[at + 1] - recording.byte_starts[at] >
            recording.byte_starts[widest + 1] - recording.byte_starts[widest]) {
            widest = at;
        }
    }
    return (recording.byte_starts[widest] + recording.byte_starts[widest + 1]) / 2;
}

// The image's blocks, by the offset of each sync byte.
const std::vector<std::size_t>& two_file_syncs() {
    using namespace testing_support::two_files;
    static const std::vector<std::size_t> syncs{ALPHA_NAMEFILE,    ALPHA_FIRST_DATA, ALPHA_SECOND_DATA,
                                                ALPHA_END_OF_FILE, BETA_NAMEFILE,    BETA_DATA,
                                                BETA_END_OF_FILE};
    return syncs;
}

// A block's bytes, sync byte to checksum.
std::size_t block_size(const Bytes& image, std::size_t sync) {
    return std::size_t{image[sync + 2]} + 4;
}

// The block heard where the image's block at `sync` starts in the recording, if any.
const HeardBlock* heard_at(const Heard& heard, const testing_support::Recording& recording,
                           std::size_t sync) {
    const double starts = static_cast<double>(recording.byte_starts[sync]) / recording.rate;
    const auto block = std::find_if(heard.blocks.begin(), heard.blocks.end(), [starts](const HeardBlock& b) {
        return std::abs(b.place - starts) < 0.005;
    });
    return block == heard.blocks.end() ? nullptr : &*block;
}

// The block heard with a matching checksum, and with the image's bytes.
bool good(const Heard& heard, const HeardBlock* block, const Bytes& image, std::size_t sync) {
    return block != nullptr && block->checksum_matches && !block->cut_short &&
           block->offset + block_size(image, sync) <= heard.bytes.size();
}
bool whole(const Heard& heard, const HeardBlock* block, const Bytes& image, std::size_t sync) {
    const auto from = image.begin() + static_cast<std::ptrdiff_t>(sync);
    return good(heard, block, image, sync) &&
           std::equal(from, from + static_cast<std::ptrdiff_t>(block_size(image, sync)),
                      heard.bytes.begin() + static_cast<std::ptrdiff_t>(block->offset));
}

}  // namespace

TEST(TapeDecoder, AClickCostsNoBlockItMisses) {
    // A click far above the signal must not deafen the decoder until the next
    // silence (three in leaders can cost 4 of the image's 7 blocks, with no
    // unheard signal named): every block a click misses is heard whole,
    // wherever it falls and however loud it is (up to the most the WAV reader
    // passes on from a float file); a block it lands in may be lost, but is told.
    using namespace testing_support::two_files;
    const Bytes image = testing_support::two_file_image();
    const std::vector<Click> clicks{
        {"in the first leader", ALPHA_NAMEFILE / 2},
        {"in the leader after a silence", (ALPHA_NAMEFILE_END + ALPHA_FIRST_DATA) / 2},
        {"in a leader that follows a file", (BETA_START + BETA_NAMEFILE) / 2},
        {"four leader bytes before a block", ALPHA_SECOND_DATA - 4},
        {"in a block's data", ALPHA_FIRST_DATA + 128},
        {"in the silence", IN_THE_SILENCE}};
    for (const unsigned rate : {6000U, 11025U, 22050U, 44100U}) {
        testing_support::Deck deck;
        deck.rate = rate;
        const testing_support::Recording recording = testing_support::play(image, deck);
        const std::vector<float> clean = testing_support::mono(recording);
        const double peak = std::pow(10.0, deck.level_dbfs / 20);
        for (const Click& click : clicks) {
            const std::size_t from = click_sample(recording, click.byte);
            for (const double times : {10.0, 100.0, 1e4, 65536 / peak}) {
                for (const unsigned width : {1U, 3U}) {
                    auto samples = clean;
                    // One sign for single samples, the other for the wider clicks.
                    const auto value = static_cast<float>((width == 1 ? 1 : -1) * times * peak);
                    std::fill_n(samples.begin() + static_cast<std::ptrdiff_t>(from), width, value);
                    const std::string what = std::to_string(rate) + " Hz, " + std::to_string(width) +
                                             " samples at " + std::to_string(std::lround(times)) + " x, " +
                                             click.where;
                    const Heard heard = decode(samples, rate);
                    for (const std::size_t sync : two_file_syncs()) {
                        const HeardBlock* block = heard_at(heard, recording, sync);
                        const bool hit = from >= recording.byte_starts[sync] &&
                                         from < recording.byte_starts[sync + block_size(image, sync)];
                        if (!hit) {
                            EXPECT_TRUE(whole(heard, block, image, sync))
                                << what << ": the block at " << sync;
                            continue;
                        }
                        // Lost, it is heard as a bad block or as signal in which no block was.
                        const bool is_good = good(heard, block, image, sync);
                        EXPECT_TRUE(!is_good || whole(heard, block, image, sync))
                            << what << ": the block at " << sync << " passes with wrong bytes";
                        EXPECT_TRUE(is_good || block != nullptr || !heard.unheard.empty())
                            << what << ": the block at " << sync << " is lost without a word";
                    }
                }
            }
        }
    }
}

TEST(TapeDecoder, ThreeClicksInLeadersCostNoBlockInPiecesOfAnySize) {
    // The hostile case: the most a float file passes on, at 1, 4 and 9 s, in
    // three leaders, costs no block (a leader byte or two may come out with a
    // bit wrong, as the machine would hear them), and is heard alike in pieces.
    const Bytes image = testing_support::two_file_image();
    for (const unsigned rate : {6000U, 11025U, 44100U}) {
        testing_support::Deck deck;
        deck.rate = rate;
        const testing_support::Recording recording = testing_support::play(image, deck);
        auto samples = testing_support::mono(recording);
        for (const double seconds : {1.0, 4.0, 9.0}) {
            samples[static_cast<std::size_t>(seconds * rate)] = 65536.0F;
        }
        const Heard all_at_once = decode(samples, rate, samples.size());
        for (const std::size_t sync : two_file_syncs()) {
            EXPECT_TRUE(whole(all_at_once, heard_at(all_at_once, recording, sync), image, sync))
                << rate << " Hz: the block at " << sync;
        }
        for (const std::size_t piece : {std::size_t{1}, std::size_t{777}}) {
            const Heard pieces = decode(samples, rate, piece);
            EXPECT_TRUE(pieces.bytes == all_at_once.bytes) << rate << " Hz, pieces of " << piece;
        }
    }
}

TEST(TapeDecoder, ALouderSignalWithNoSilenceBeforeItIsStillFollowed) {
    // What keeps a click from moving the levels must not keep a real rise
    // from moving them: the recording up to a place in a leader far quieter
    // than the rest, as when the level is turned up while the tape plays.
    using namespace testing_support::two_files;
    const Bytes image = testing_support::two_file_image();
    for (const unsigned rate : {6000U, 11025U, 44100U}) {
        testing_support::Deck deck;
        deck.rate = rate;
        const testing_support::Recording recording = testing_support::play(image, deck);
        const std::vector<float> loud = testing_support::mono(recording);
        for (const std::size_t byte : {ALPHA_NAMEFILE / 2, ALPHA_FIRST_DATA - 40, BETA_START + 20}) {
            for (const double rise_db : {12.0, 40.0}) {
                auto samples = loud;
                const auto gain = static_cast<float>(std::pow(10.0, -rise_db / 20));
                std::for_each(samples.begin(),
                              samples.begin() + static_cast<std::ptrdiff_t>(recording.byte_starts[byte]),
                              [gain](float& sample) { sample *= gain; });
                const Heard heard = decode(samples, rate);
                const auto good =
                    std::count_if(heard.blocks.begin(), heard.blocks.end(),
                                  [](const HeardBlock& b) { return b.checksum_matches && !b.cut_short; });
                EXPECT_EQ(good, 7) << rate << " Hz, " << rise_db << " dB louder from byte " << byte;
            }
        }
    }
}

namespace {

struct LostBlockCase {
    const char* name;
    testing_support::Wave wave;
    unsigned rate;
    double low_pass_hz;
    std::uint32_t seed;
};

void PrintTo(const LostBlockCase& c, std::ostream* os) {
    *os << c.name;
}

class SignalOfABlockNotHeard : public ::testing::TestWithParam<LostBlockCase> {};

// Lines that bend the tones so far that blocks go unheard (the machine's
// own reader hears none of them either): whatever is lost is told, where
// the synthesiser placed it, and nothing is told over a block heard or a silence.
TEST_P(SignalOfABlockNotHeard, IsToldWhereTheImagePlacesIt) {
    const LostBlockCase& c = GetParam();
    const Bytes image = join({testing_support::two_file_image(), testing_support::gapped_file_image()});
    testing_support::Deck deck;
    deck.wave = c.wave;
    deck.rate = c.rate;
    deck.lowpass_hz = c.low_pass_hz;
    deck.seed = c.seed;
    const testing_support::Recording recording = testing_support::play(image, deck);
    const Heard heard = decode(testing_support::mono(recording), c.rate);
    const auto seconds_at = [&](std::size_t offset) {
        return static_cast<double>(recording.byte_starts.at(offset)) / c.rate;
    };
    // Where a byte's tones end: at the next byte's start, unless a silence follows it.
    const double byte_seconds = 8.0 / 1200;
    const auto end_of = [&](std::size_t offset) {
        const double start = seconds_at(offset);
        const bool next_follows = offset + 1 < image.size() && seconds_at(offset + 1) - start <= byte_seconds;
        return next_follows ? seconds_at(offset + 1) : start + byte_seconds;
    };
    const auto told_over = [&](double from, double to) {
        return std::any_of(heard.unheard.begin(), heard.unheard.end(), [&](const auto& told) {
            return told.first <= from && told.first + told.second >= to;
        });
    };
    const double near = 0.01;
    std::size_t lost = 0;
    for (const auto& file : testing_support::read_tape(image).files) {
        for (const auto& block : file.blocks) {
            const double sync = seconds_at(block.offset);
            const double end = end_of(block.offset + 3 + block.data.size());
            const bool heard_good =
                std::any_of(heard.blocks.begin(), heard.blocks.end(), [&](const HeardBlock& b) {
                    return b.checksum_matches && !b.cut_short && std::abs(b.place - sync) < near;
                });
            if (heard_good) {
                EXPECT_FALSE(std::any_of(heard.unheard.begin(), heard.unheard.end(),
                                         [&](const auto& told) {
                                             return told.first < end - near &&
                                                    told.first + told.second > sync + near;
                                         }))
                    << "signal told over the block heard at " << sync << " s";
                continue;
            }
            ++lost;
            EXPECT_TRUE(told_over(sync + near, end - near))
                << "the block at " << sync << " s to " << end << " s went unheard without a word";
        }
    }
    EXPECT_GT(lost, 0U) << "the line was meant to cost blocks";
    // Every span told starts and ends in signal, never in a silence.
    for (const auto& [from, length] : heard.unheard) {
        const auto in_signal = [&](double t) {
            for (std::size_t offset = 0; offset < image.size(); ++offset) {
                if (seconds_at(offset) - near <= t && t <= end_of(offset) + near) {
                    return true;
                }
            }
            return false;
        };
        EXPECT_TRUE(in_signal(from) && in_signal(from + length)) << from << " s for " << length << " s";
    }
}

INSTANTIATE_TEST_SUITE_P(
    BentLines, SignalOfABlockNotHeard,
    ::testing::Values(
        LostBlockCase{"square_low_pass_1000Hz_44100Hz", testing_support::Wave::square, 44100, 1000, 1},
        LostBlockCase{"square_low_pass_1000Hz_44100Hz_seed_2", testing_support::Wave::square, 44100, 1000, 2},
        LostBlockCase{"sine_low_pass_1000Hz_11025Hz", testing_support::Wave::sine, 11025, 1000, 2}),
    [](const ::testing::TestParamInfo<LostBlockCase>& info) { return std::string(info.param.name); });

}  // namespace

TEST(TapeDecoder, NoSilenceIsToldAsSignal) {
    // A triangle from its trough, each block's last bit straight into
    // silence: the lobes either side of a silence are alike, faint tails
    // and onsets, but tones never run on across it.
    testing_support::Deck deck;
    deck.wave = testing_support::Wave::triangle;
    deck.wave_start = 0.75;
    deck.closing_cycle = false;
    deck.seed = 2;
    const Bytes image =
        testing_support::scorecard_image(testing_support::ScorecardImage::last_bits_into_silence);
    const testing_support::Recording recording = testing_support::play(image, deck);
    const Heard heard = decode(testing_support::mono(recording), deck.rate);
    const double byte_seconds = 8.0 / 1200;
    for (std::size_t offset = 0; offset + 1 < image.size(); ++offset) {
        const double end = static_cast<double>(recording.byte_starts[offset]) / deck.rate + byte_seconds;
        const double next = static_cast<double>(recording.byte_starts[offset + 1]) / deck.rate;
        if (next - end < deck.silence_seconds / 2) {
            continue;
        }
        for (const auto& [from, length] : heard.unheard) {
            EXPECT_FALSE(from < end + 0.01 && from + length > next - 0.01)
                << "the silence from " << end << " s to " << next << " s told in " << from << " s for "
                << length;
        }
    }
}
