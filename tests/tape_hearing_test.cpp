// Where a byte of the new image stands in the input: exact at a landmark,
// paced between two landmarks of one stretch, never past the next stretch.
#include <gtest/gtest.h>

#include <sstream>

#include "support/hex.h"
#include "support/tape_images.h"
#include "tape_hearing.h"

using namespace tapejoin;

namespace {

HeardBlock block_at(std::uint64_t offset, double place) {
    HeardBlock block;
    block.offset = offset;
    block.place = place;
    block.checksum_matches = true;
    return block;
}

class Blocks : public BlockWatcher {
public:
    void block_heard(const HeardBlock& block) override { heard.push_back(block); }
    std::vector<HeardBlock> heard;
};

}  // namespace

TEST(HeardTape, PlacesBytesByTheLandmarksAroundThem) {
    HeardTape tape;
    tape.stretch_started(0, 0.5);
    tape.block_heard(block_at(512, 3.0));
    tape.block_heard(block_at(1012, 5.0));  // 500 bytes in 2 s: 4 ms a byte
    tape.stretch_started(1200, 9.0);        // after a silence
    tape.block_heard(block_at(1712, 11.5));

    EXPECT_DOUBLE_EQ(tape.place_of(512, 0.1), 3.0);
    EXPECT_DOUBLE_EQ(tape.place_of(1012, 0.1), 5.0);
    EXPECT_DOUBLE_EQ(tape.place_of(762, 0.1), 4.0) << "between two blocks: at their pace";
    EXPECT_DOUBLE_EQ(tape.place_of(1050, 0.001), 5.038) << "before a silence: at the pace given";
    EXPECT_DOUBLE_EQ(tape.place_of(1150, 0.1), 9.0) << "never past the next stretch's start";
    EXPECT_DOUBLE_EQ(tape.place_of(1200, 0.1), 9.0);
    EXPECT_DOUBLE_EQ(tape.place_of(1800, 0.01), 12.38) << "past the last landmark";
}

TEST(HeardTape, PlacesABitShiftedImagesBytesInBits) {
    // Three zero bits, then an image: its blocks stand 3 bits on.
    const testing_support::Bytes image = testing_support::join(
        {testing_support::repeat(0x55, 600), testing_support::hex("55 55 55 3C 01 02 AA BB 68 55")});
    const testing_support::Bytes shifted = testing_support::shifted_by_bits(image, 3);
    std::istringstream in(std::string(shifted.begin(), shifted.end()), std::ios::binary);
    Blocks blocks;
    HeardTape tape(nullptr, 1 << 20, &blocks);
    ASSERT_TRUE(reframe_image(in, tape));
    ASSERT_EQ(tape.blocks(), 1U);
    ASSERT_EQ(blocks.heard.size(), 1U);
    const HeardBlock& heard = blocks.heard[0];
    EXPECT_EQ(heard.offset, 603U);
    EXPECT_DOUBLE_EQ(heard.place, 603.0 * 8 + 3) << "the sync byte's first bit";
    EXPECT_TRUE(heard.checksum_matches);
    EXPECT_DOUBLE_EQ(tape.place_of(605, BITS_PER_BYTE), 605.0 * 8 + 3);
    EXPECT_EQ(tape.image(), std::vector<std::uint8_t>(image.begin(), image.end()));
    EXPECT_TRUE(tape.whole_copy());
}

// Past its limit the tape keeps no copy, only the count, and every byte still goes on.
TEST(HeardTape, KeepsNoCopyPastItsLimit) {
    HeardTape tape(nullptr, 10);
    const std::vector<std::uint8_t> bytes(6, 0x55);
    tape.bytes_heard(bytes);
    EXPECT_TRUE(tape.whole_copy());
    EXPECT_EQ(tape.image().size(), 6U);
    tape.bytes_heard(bytes);
    EXPECT_FALSE(tape.whole_copy());
    EXPECT_TRUE(tape.image().empty());
    EXPECT_EQ(tape.size(), 12U);
}
