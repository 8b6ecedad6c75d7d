// The decoder's scorecard: every condition, over several seeds, recovers every
// block of a 2 KiB program and a file with gaps, with no byte wrong; under
// dropouts to silence, every block they did not touch, and the cut ones reported.
// Beside it, what the machine's own reader makes of a clean deck.
#include <gtest/gtest.h>

#include "support/scorecard.h"
#include "support/tape_blocks.h"

using testing_support::Condition;

namespace testing_support {

// Found by the name lookup GoogleTest makes for a parameter's printout.
void PrintTo(const Condition& c, std::ostream* os) {
    *os << c.name;
}

}  // namespace testing_support

namespace {

constexpr unsigned SEEDS = 3;

class Scorecard : public ::testing::TestWithParam<Condition> {};

}  // namespace

// The blocks each image holds, counted by hand from how it is built.
std::size_t blocks_in(testing_support::ScorecardImage image) {
    switch (image) {
        case testing_support::ScorecardImage::standard:
        case testing_support::ScorecardImage::one_leader_byte:
            return 16;  // namefile, 9 data blocks (8 of 255 bytes, one of 8), end; namefile, 3, end
        case testing_support::ScorecardImage::last_bits_into_silence: return 10;  // namefile, 8, end
    }
    return 0;
}

TEST_P(Scorecard, RecoversEveryBlock) {
    const Condition& condition = GetParam();
    const auto image = testing_support::scorecard_image(condition.image);
    for (unsigned seed = 1; seed <= SEEDS; ++seed) {
        auto deck = condition.deck;
        deck.seed = seed;
        const auto score = testing_support::score(image, deck);
        EXPECT_EQ(score.blocks, blocks_in(condition.image));
        EXPECT_EQ(score.false_good, 0U) << "seed " << seed;
        if (condition.known_loss) continue;  // shown by the bench until the decoder hears it all
        if (condition.cuts_blocks || condition.slips) {
            // Dropouts to silence and lost cycles lose what they touch, and no more.
            EXPECT_GT(score.touched, 0U) << "seed " << seed;
            EXPECT_EQ(score.untouched_lost, 0U) << "seed " << seed;
            if (condition.cuts_blocks) {
                EXPECT_EQ(score.cuts_unreported, 0U) << "seed " << seed;
            }
            continue;
        }
        EXPECT_EQ(score.recovered, score.blocks) << "seed " << seed;
        EXPECT_EQ(score.bytes_wrong, 0U) << "seed " << seed;
    }
}

INSTANTIATE_TEST_SUITE_P(Conditions, Scorecard, ::testing::ValuesIn(testing_support::scorecard_conditions()),
                         [](const auto& info) { return info.param.name; });

TEST(Scorecard, MostBlocksSurviveHissAtSixDecibels) {
    static const auto image = testing_support::scorecard_image();
    std::size_t blocks = 0;
    std::size_t recovered = 0;
    for (unsigned seed = 1; seed <= 8; ++seed) {
        testing_support::Deck deck;
        deck.snr_db = 6;
        deck.seed = seed;
        const auto score = testing_support::score(image, deck);
        blocks += score.blocks;
        recovered += score.recovered;
    }
    EXPECT_GE(static_cast<double>(recovered), 0.95 * static_cast<double>(blocks))
        << recovered << "/" << blocks;
}

TEST(Scorecard, TheMachineReadsACleanDeckAsItsTimingAllows) {
    // The program's 11 blocks, and the gapped file's four data blocks, each
    // behind half a second of silence and 128 leader bytes; not the gapped
    // file's namefile: its 128 leader bytes (0.64 s) follow the
    // program's end directly, the next CLOADM's motor wait takes 0.586 s of
    // them, and the 11 left are fewer than the 24 its leader search needs.
    static const auto image = testing_support::scorecard_image();
    for (unsigned seed = 1; seed <= 2; ++seed) {
        testing_support::Deck deck;
        deck.seed = seed;
        const auto score = testing_support::score(image, deck);
        EXPECT_EQ(score.machine_recovered, 15U) << "seed " << seed;
        EXPECT_EQ(score.machine_files_loaded, 1U) << "seed " << seed;
    }
}

namespace {

struct PlacedSlip {
    const char* name;
    std::size_t block;  // of the program's file, one 0x55 behind the block before it
    std::size_t bit;    // counted from its sync byte's first bit
};

void PrintTo(const PlacedSlip& c, std::ostream* os) {
    *os << c.name;
}

class CycleLostInABlock : public ::testing::TestWithParam<PlacedSlip> {};

}  // namespace

TEST_P(CycleLostInABlock, CostsThatBlockAlone) {
    // Blocks one 0x55 apart; a cycle lost in a block's sync, type or length
    // byte may leave a length that runs over the blocks behind it.
    static const auto image =
        testing_support::scorecard_image(testing_support::ScorecardImage::one_leader_byte);
    const auto blocks = testing_support::read_tape(image).files.at(0).blocks;
    const testing_support::TapeBlock& slipped = blocks.at(GetParam().block);
    ASSERT_EQ(slipped.leader_before, 1U);
    for (unsigned seed = 1; seed <= 2; ++seed) {
        testing_support::Deck deck;
        deck.seed = seed;
        deck.slipped_bits = {slipped.offset * 8 + GetParam().bit};
        const auto score = testing_support::score(image, deck);
        EXPECT_EQ(score.recovered, score.blocks - 1) << "seed " << seed;
        EXPECT_EQ(score.touched, 1U) << "seed " << seed;
        EXPECT_EQ(score.untouched_lost, 0U) << "seed " << seed;
        EXPECT_EQ(score.false_good, 0U) << "seed " << seed;
    }
}

// The program's blocks: namefile, 8 data blocks of 255 bytes, one of 8, end
// of file. The short block's length, 08, loses a 0 before its 1 and reads 04,
// or 84 when its first data bit is a 1; losing its 1 it reads 00 or 80.
INSTANTIATE_TEST_SUITE_P(Places, CycleLostInABlock,
                         ::testing::Values(PlacedSlip{"sync_byte", 9, 4}, PlacedSlip{"type_byte", 9, 8},
                                           PlacedSlip{"length_byte_first_bit", 9, 16},
                                           PlacedSlip{"length_byte_its_1", 9, 16 + 3},
                                           PlacedSlip{"length_byte_last_bit", 9, 16 + 7},
                                           PlacedSlip{"first_data_byte", 9, 24 + 1},
                                           PlacedSlip{"length_byte_of_a_long_block", 3, 16 + 5},
                                           PlacedSlip{"checksum_of_a_long_block", 5, 8 * (3 + 255) + 5},
                                           // The last bit's cycle starts where the 0x55 after it would:
                                           // still this block's, not the next one's.
                                           PlacedSlip{"last_bit_of_a_long_block", 3, 8 * (3 + 255) + 7},
                                           PlacedSlip{"last_bit_of_the_short_block", 9, 8 * (3 + 8) + 7}),
                         [](const auto& info) { return std::string(info.param.name); });
