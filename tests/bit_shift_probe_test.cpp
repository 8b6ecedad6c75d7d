// The probe that tells a bit-shifted image: it hears blocks off the byte
// boundaries in an image's first bytes, and none in an aligned image or in
// bytes that hold no block. What tapelist makes of it is tapelist_test's.
#include <gtest/gtest.h>

#include <sstream>

#include "bit_shift_probe.h"
#include "cassette_writer.h"
#include "support/hex.h"
#include "support/tape_images.h"

using namespace tapejoin;
using testing_support::Bytes;

namespace {

Bytes one_program() {
    ByteSink out;
    write_cassette_file(out, testing_support::pattern(300, 5), "ONE", 0x0E00, 300, 0x0E00);
    return out;
}

std::size_t shifted_blocks(const Bytes& image) {
    BitShiftProbe probe;
    std::istringstream source(std::string(image.begin(), image.end()), std::ios::binary);
    ProbedStream in(source, probe);
    std::string everything((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(everything.size(), image.size()) << "the stream passes every byte on";
    EXPECT_FALSE(in.failed());
    return probe.shifted_blocks();
}

}  // namespace

TEST(BitShiftProbe, HearsTheBlocksAtEveryShiftButNone) {
    const Bytes image = one_program();
    EXPECT_EQ(shifted_blocks(image), 0U) << "an aligned image";
    for (unsigned shift = 1; shift < 8; ++shift) {
        // The namefile block, two data blocks and the end-of-file block.
        EXPECT_EQ(shifted_blocks(testing_support::shifted_by_bits(image, shift)), 4U) << "shift " << shift;
    }
}

TEST(BitShiftProbe, HearsNothingInBytesThatHoldNoBlock) {
    EXPECT_EQ(shifted_blocks(testing_support::pattern(5000, 9)), 0U);
    EXPECT_EQ(shifted_blocks(Bytes(3000, 0x55)), 0U);
    EXPECT_EQ(shifted_blocks(Bytes(3000, 0xAA)), 0U);
}

TEST(BitShiftProbe, HearsOnlyTheImagesFirstBytes) {
    Bytes late(PROBE_BYTES, 0x00);
    const Bytes image = testing_support::shifted_by_bits(one_program(), 3);
    late.insert(late.end(), image.begin(), image.end());
    EXPECT_EQ(shifted_blocks(late), 0U);
}
