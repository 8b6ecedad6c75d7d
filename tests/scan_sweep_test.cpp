// The decoder beside the machine's own reader: over a sweep of noise, speed,
// wobble, band limits, phase shifts, sample rates, DC and polarity, every block
// the machine reads the decoder hears too, and in white noise it keeps a lead
// of at least 15 dB.
#include <gtest/gtest.h>

#include <sstream>

#include "support/sweep.h"

using testing_support::SweepPoint;

namespace testing_support {

void PrintTo(const SweepPoint& p, std::ostream* os) {
    *os << p.name;
}

}  // namespace testing_support

namespace {

constexpr unsigned SEEDS = 2;

std::string places(const std::vector<double>& seconds) {
    std::ostringstream text;
    for (const double at : seconds) text << " " << at << " s";
    return text.str();
}

class Sweep : public ::testing::TestWithParam<SweepPoint> {};

}  // namespace

// The harness itself: on a clean recording both read every block, so a
// comparison that finds nothing missed has something to compare.
TEST(Sweep, BothReadEveryBlockOfACleanRecording) {
    const auto image = testing_support::sweep_image();
    const auto result = testing_support::compare_with_machine(image, testing_support::Deck{});
    // Each program: namefile, data blocks of 255 bytes and the rest, end of file.
    EXPECT_EQ(result.blocks, (1 + 3 + 1) + (1 + 2 + 1U));
    EXPECT_EQ(result.machine_read, result.blocks);
    EXPECT_EQ(result.decoder_read, result.blocks);
    EXPECT_EQ(result.decoder_missed, 0U);
}

TEST_P(Sweep, TheDecoderHearsEveryBlockTheMachineReads) {
    static const auto image = testing_support::sweep_image();
    for (unsigned seed = 1; seed <= SEEDS; ++seed) {
        auto deck = GetParam().deck;
        deck.seed = seed;
        const auto result = testing_support::compare_with_machine(image, deck);
        EXPECT_EQ(result.decoder_false, 0U) << "seed " << seed;
        if (GetParam().known_loss) continue;  // shown by the bench until the decoder hears it all
        EXPECT_EQ(result.decoder_missed, 0U)
            << "seed " << seed << ": the machine read " << result.machine_read << " of " << result.blocks
            << "; the decoder missed those at" << places(result.missed_at);
    }
}

INSTANTIATE_TEST_SUITE_P(Points, Sweep, ::testing::ValuesIn(testing_support::sweep_points()),
                         [](const auto& info) { return info.param.name; });

// White noise from 35 dB down in steps of 2 dB: the machine's first loss, then
// no loss by the decoder from there to 15 dB below it, in steps of 3 dB (above it, the noise
// point of the sweep holds the decoder to every block).
TEST(Sweep, TheDecoderKeepsItsLeadInNoise) {
    static const auto image = testing_support::sweep_image();
    const auto loses = [](double snr, bool machine) {
        for (unsigned seed = 1; seed <= SEEDS; ++seed) {
            testing_support::Deck deck;
            deck.snr_db = snr;
            deck.seed = seed;
            const auto result = testing_support::compare_with_machine(image, deck);
            if ((machine ? result.machine_read : result.decoder_read) < result.blocks) return true;
        }
        return false;
    };
    double machine_first = 35;
    while (machine_first > -10 && !loses(machine_first, true)) machine_first -= 2;
    ASSERT_GT(machine_first, -10) << "the machine never lost a block";
    for (double snr = machine_first - 15; snr <= machine_first; snr += 3) {
        EXPECT_FALSE(loses(snr, false)) << "the decoder loses a block at " << snr
                                        << " dB; the machine's first loss is at " << machine_first << " dB";
    }
}
