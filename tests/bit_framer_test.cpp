#include "bit_framer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/heard.h"
#include "support/hex.h"
#include "support/tape_blocks.h"
#include "support/tape_images.h"

using namespace tapejoin;
using testing_support::Bytes;
using testing_support::Heard;
using testing_support::hex;
using testing_support::join;
using testing_support::repeat;

namespace {

using Bits = std::vector<bool>;

Bits bits_of(const Bytes& bytes) {
    Bits bits;
    for (const auto byte : bytes) {
        for (unsigned i = 0; i < 8; ++i) bits.push_back(((byte >> i) & 1U) != 0);
    }
    return bits;
}

Bits join_bits(std::initializer_list<Bits> parts) {
    Bits all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

Bits pattern(const std::string& ones_and_zeros) {
    Bits bits;
    for (const char c : ones_and_zeros) bits.push_back(c == '1');
    return bits;
}

void feed(BitFramer& framer, const Bits& bits) {
    // Cycles of 1/2400 s and 1/1200 s, so the tones come out as measured.
    double t = 0;
    for (const bool one : bits) {
        const double cycle = one ? 1.0 / 2400 : 1.0 / 1200;
        framer.bit(one, t, cycle);
        t += cycle;
    }
}

// The sink is told a block after its bytes, and a stretch before its first byte.
void expect_told_in_order(const Heard& heard) {
    for (std::size_t i = 0; i < heard.blocks.size(); ++i) {
        const auto& block = heard.blocks[i];
        if (block.cut_short) continue;
        EXPECT_EQ(heard.bytes_at_block[i], block.offset + 4 + block.length) << "block " << i;
    }
    for (std::size_t i = 0; i < heard.stretches.size(); ++i) {
        EXPECT_EQ(heard.bytes_at_stretch[i], heard.stretches[i]) << "stretch " << i;
    }
}

Heard frame(const Bits& bits) {
    Heard heard;
    testing_support::HeardRecorder recorder(heard);
    BitFramer framer(recorder);
    feed(framer, bits);
    framer.finish();
    expect_told_in_order(heard);
    return heard;
}

// Each bit at its own position, as an image's bits are fed: times are bit
// positions and cycles unmeasured.
Heard frame_image(const Bits& bits, BitFramer::Input input = BitFramer::Input::image) {
    Heard heard;
    testing_support::HeardRecorder recorder(heard);
    BitFramer framer(recorder, input);
    for (std::size_t i = 0; i < bits.size(); ++i) framer.bit(bits[i], static_cast<double>(i), 0.0);
    framer.finish();
    return heard;
}

// Two short files as tapejoin lays them out, the second right behind the first's last leader byte.
Bytes two_files() {
    const Bytes first =
        join({repeat(0x55, 512), hex("3C 00 0F 41 20 20 20 20 20 20 20 02 00 00 0E 00 0E 00 4E"),
              repeat(0x55, 504), repeat(0x55, 8), hex("3C 01 03 12 34 56 A0"), repeat(0x55, 8),
              hex("3C FF 00 FF 55")});
    const Bytes second =
        join({repeat(0x55, 512), hex("3C 00 0F 42 20 20 20 20 20 20 20 02 00 00 0E 00 0E 00 4F"),
              repeat(0x55, 8), hex("3C FF 00 FF 55")});
    return join({first, second});
}

struct Expected {
    std::uint64_t offset;
    std::uint8_t type;
    std::uint8_t length;
    bool good;
};

void expect_blocks(const Heard& heard, const std::vector<Expected>& expected) {
    ASSERT_EQ(heard.blocks.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(heard.blocks[i].offset, expected[i].offset) << "block " << i;
        EXPECT_EQ(heard.blocks[i].type, expected[i].type) << "block " << i;
        EXPECT_EQ(heard.blocks[i].length, expected[i].length) << "block " << i;
        EXPECT_EQ(heard.blocks[i].checksum_matches, expected[i].good) << "block " << i;
    }
}

}  // namespace

TEST(BitFramer, AlignedImageComesOutByteForByteBlockByBlock) {
    const Bytes image = two_files();
    const Heard heard = frame(bits_of(image));
    EXPECT_EQ(heard.bytes, image);
    expect_blocks(heard, {{512, 0x00, 15, true},
                          {531 + 512, 0x01, 3, true},
                          {531 + 512 + 7 + 8, 0xFF, 0, true},
                          {1062 + 512 + 1, 0x00, 15, true},
                          {1062 + 512 + 1 + 19 + 8, 0xFF, 0, true}});
    EXPECT_EQ(heard.stretches, std::vector<std::uint64_t>{0});
    EXPECT_NEAR(heard.blocks[1].zero_hz, 1200, 1e-6);
    EXPECT_NEAR(heard.blocks[1].one_hz, 2400, 1e-6);
}

TEST(BitFramer, GappedFileInStretchesComesOutWhole) {
    // Fed as a recording hears it: a loss before each block's leader.
    const Bytes image = testing_support::gapped_file_image();
    Heard heard;
    testing_support::HeardRecorder recorder(heard);
    BitFramer framer(recorder);
    std::size_t from = 0;
    for (const std::size_t to : {147U, 169U, 190U, 210U}) {
        feed(framer, bits_of(Bytes(image.begin() + static_cast<std::ptrdiff_t>(from),
                                   image.begin() + static_cast<std::ptrdiff_t>(to))));
        framer.lost();
        from = to;
    }
    framer.finish();
    expect_told_in_order(heard);
    EXPECT_EQ(heard.bytes, image);
    EXPECT_EQ(heard.stretches, (std::vector<std::uint64_t>{0, 147, 169, 190}));
    expect_blocks(heard,
                  {{128, 0x00, 15, true}, {163, 0x01, 2, true}, {185, 0x01, 1, true}, {206, 0xFF, 0, true}});
}

class Shifted : public ::testing::TestWithParam<int> {};

TEST_P(Shifted, ImageAtAnyBitPositionComesOutAligned) {
    // Junk bits before the image and a partial byte after it, as an archive image
    // whose bytes sit at no byte boundary reads.
    const int shift = GetParam();
    const std::string junk = std::string("0110100").substr(0, static_cast<std::size_t>(shift));
    const Bytes image = two_files();
    const Heard heard = frame(join_bits({pattern(junk), bits_of(image), pattern("101")}));
    EXPECT_EQ(heard.bytes, image);
    EXPECT_EQ(heard.blocks.size(), 5U);
}

INSTANTIATE_TEST_SUITE_P(BitsBefore, Shifted, ::testing::Range(0, 8),
                         [](const auto& info) { return std::to_string(info.param) + "_bits"; });

TEST(BitFramer, LeaderStartingMidByteStartsAtItsFirstWholeByte) {
    // Three bits of a leader byte, then four whole ones and a block.
    const Bits bits = join_bits({pattern("010"), bits_of(join({repeat(0x55, 4), hex("3C 01 01 07 09")}))});
    const Heard heard = frame(bits);
    EXPECT_EQ(heard.bytes, join({repeat(0x55, 4), hex("3C 01 01 07 09")}));
}

TEST(BitFramer, NothingWithoutASyncByteAndNoStretchFromOneLeaderByte) {
    EXPECT_TRUE(frame(bits_of(hex("12 34 56 78 9A BC DE F0 3C 01 00 01"))).bytes.empty());
    EXPECT_TRUE(frame(bits_of(hex("00 55 3C 01 00 01"))).bytes.empty());
    EXPECT_EQ(frame(bits_of(hex("00 55 55 3C 01 00 01"))).bytes, hex("55 55 3C 01 00 01"));
}

TEST(BitFramer, BytesBetweenBlocksComeOutAsTheyAre) {
    const Bytes image = join({repeat(0x55, 8), hex("3C 01 01 07 09"), hex("00 12 AA 55 2A"), repeat(0x55, 3),
                              hex("3C 01 00 01 55")});
    const Heard heard = frame(bits_of(image));
    EXPECT_EQ(heard.bytes, image);
    expect_blocks(heard, {{8, 0x01, 1, true}, {21, 0x01, 0, true}});
}

TEST(BitFramer, BlockWithAWrongChecksumIsWrittenAndTold) {
    const Bytes image =
        join({repeat(0x55, 8), hex("3C 01 02 10 20 00"), repeat(0x55, 8), hex("3C FF 00 FF")});
    const Heard heard = frame(bits_of(image));
    EXPECT_EQ(heard.bytes, image);
    expect_blocks(heard, {{8, 0x01, 2, false}, {22, 0xFF, 0, true}});
}

struct CutCase {
    std::string name;
    Bytes heard_of_block;  // from the sync byte to where the signal went
    Bytes completed;       // what the image holds of the block once more is heard
};

class CutBlock : public ::testing::TestWithParam<CutCase> {};

TEST_P(CutBlock, IsCompletedAsFaultySoTheNextBlockStaysReadable) {
    // A reader of the image trusts the length byte; left short, the cut
    // block would swallow the next leader and block.
    Heard heard;
    testing_support::HeardRecorder recorder(heard);
    BitFramer framer(recorder);
    feed(framer, join_bits({bits_of(join({repeat(0x55, 8), GetParam().heard_of_block})), pattern("1101")}));
    framer.lost();
    feed(framer, bits_of(join({repeat(0x55, 2), hex("3C 01 00 01")})));
    framer.finish();
    expect_told_in_order(heard);
    EXPECT_EQ(heard.bytes,
              join({repeat(0x55, 8), GetParam().completed, repeat(0x55, 2), hex("3C 01 00 01")}));
    ASSERT_EQ(heard.blocks.size(), 2U);
    EXPECT_TRUE(heard.blocks[0].cut_short);
    EXPECT_FALSE(heard.blocks[0].checksum_matches);
    EXPECT_FALSE(heard.blocks[1].cut_short);
    EXPECT_TRUE(heard.blocks[1].checksum_matches);
    EXPECT_EQ(heard.stretches, (std::vector<std::uint64_t>{0, 8 + GetParam().completed.size()}));
}

INSTANTIATE_TEST_SUITE_P(WhereTheSignalWent, CutBlock,
                         ::testing::Values(
                             // Checksums: the heard bytes' sum plus one, which cannot match.
                             CutCase{"inside_the_data", hex("3C 01 05 01 02"),
                                     hex("3C 01 05 01 02 00 00 00 0A")},
                             CutCase{"before_the_checksum", hex("3C 01 02 10 20"), hex("3C 01 02 10 20 34")},
                             CutCase{"before_the_length", hex("3C 01"), hex("3C 01 00 02")},
                             CutCase{"after_the_sync_byte", hex("3C"), hex("3C 01 00 02")}),
                         [](const auto& info) { return info.param.name; });

TEST(BitFramer, OneLeaderByteIsEnoughWhenTheStretchOpensWithIt) {
    const Bytes block = join({repeat(0x55, 1), hex("3C 01 02 10 20 33")});
    EXPECT_EQ(frame(bits_of(block)).bytes, block);
    // Half a leader byte opening the stretch is not enough.
    EXPECT_TRUE(frame(join_bits({pattern("1010"), bits_of(hex("3C 01 02 10 20 33"))})).bytes.empty());
}

TEST(BitFramer, BlockCutByTheEndOfTheRecordingIsLeftAsHeard) {
    Heard heard;
    testing_support::HeardRecorder recorder(heard);
    BitFramer framer(recorder);
    feed(framer, join_bits({bits_of(join({repeat(0x55, 8), hex("3C 01 05 01 02")})), pattern("1101")}));
    framer.lost();
    framer.finish();
    EXPECT_EQ(heard.bytes, join({repeat(0x55, 8), hex("3C 01 05 01 02")}));
    ASSERT_EQ(heard.blocks.size(), 1U);
    EXPECT_TRUE(heard.blocks[0].cut_short);
}

TEST(BitFramer, LeaderAtAnotherAlignmentBetweenBlocksMovesTheAlignment) {
    // One bit gained, then one lost, in the leaders between blocks: the
    // leaders come out whole at their own alignment and every block is found.
    const Bytes first = join({repeat(0x55, 8), hex("3C 01 01 07 09")});
    const Bytes second = join({repeat(0x55, 8), hex("3C 01 02 10 20 33")});
    const Bytes third = join({repeat(0x55, 8), hex("3C FF 00 FF")});
    Bits second_bits = bits_of(second);
    second_bits.erase(second_bits.begin());  // its first leader byte loses a bit: 7 whole ones remain
    const Heard heard =
        frame(join_bits({bits_of(first), pattern("0"), bits_of(second), second_bits, bits_of(third)}));
    EXPECT_EQ(heard.bytes, join({first, second, repeat(0x55, 7), hex("3C 01 02 10 20 33"), third}));
    expect_blocks(heard, {{8, 0x01, 1, true}, {21, 0x01, 2, true}, {34, 0x01, 2, true}, {48, 0xFF, 0, true}});
}

TEST(BitFramer, BitLostInsideABlockLosesThatBlockOnly) {
    const Bytes image = two_files();
    Bits bits = bits_of(image);
    bits.erase(bits.begin() + 1047 * 8 + 3);  // in the data block's second data byte
    const Heard heard = frame(bits);
    ASSERT_EQ(heard.blocks.size(), 5U);
    EXPECT_FALSE(heard.blocks[1].checksum_matches);
    for (const std::size_t i : {0U, 2U, 3U, 4U}) EXPECT_TRUE(heard.blocks[i].checksum_matches) << i;
    // From the second leader byte before the end-of-file block on, the image is whole again.
    const Bytes tail(image.begin() + 1043 + 7 + 1, image.end());
    ASSERT_GE(heard.bytes.size(), tail.size());
    EXPECT_EQ(Bytes(heard.bytes.end() - static_cast<std::ptrdiff_t>(tail.size()), heard.bytes.end()), tail);
}

TEST(BitFramer, LengthSwallowingTheNextBlockIsBrokenIntoAtAnotherAlignment) {
    // The first block claims 200 bytes; its leader-and-sync successor lies a bit
    // off its alignment and is found inside it.
    const Bytes head = join({repeat(0x55, 8), hex("3C 01 C8 01 02")});
    const Bytes next = join({repeat(0x55, 8), hex("3C 01 01 07 09")});
    const Heard heard = frame(join_bits({bits_of(head), pattern("11"), bits_of(next)}));
    ASSERT_EQ(heard.blocks.size(), 2U);
    EXPECT_TRUE(heard.blocks[0].cut_short);
    EXPECT_TRUE(heard.blocks[1].checksum_matches);
    EXPECT_EQ(heard.blocks[1].length, 1);
    EXPECT_EQ(Bytes(heard.bytes.end() - 5, heard.bytes.end()), hex("3C 01 01 07 09"));
}

struct DefectCase {
    const char* name;
    const char* odd_bits;  // between the leader and its last 0x55
};

void PrintTo(const DefectCase& c, std::ostream* os) {
    *os << c.name;
}

class LeaderBrokenBeforeItsLastByte : public ::testing::TestWithParam<DefectCase> {};

TEST_P(LeaderBrokenBeforeItsLastByte, StillLeadsTheSync) {
    // A machine pausing before its block, or a deck losing or gaining a cycle
    // there, leaves odd bits between the leader and the last 0x55 before the
    // sync byte; the sync then follows one whole 0x55 only.
    const Bytes block = hex("3C 01 02 10 20 33");
    const Bits bits = join_bits({bits_of(repeat(0x55, 8)), pattern(GetParam().odd_bits), bits_of(hex("55")),
                                 bits_of(block), bits_of(join({repeat(0x55, 2), hex("3C FF 00 FF")}))});
    const Heard heard = frame(bits);
    expect_blocks(heard, {{9, 0x01, 2, true}, {17, 0xFF, 0, true}});
    // The leader's bytes, whole in their own alignment, then the byte after the odd bits.
    EXPECT_EQ(Bytes(heard.bytes.begin() + 9, heard.bytes.begin() + 15), block);
}

INSTANTIATE_TEST_SUITE_P(OddBits, LeaderBrokenBeforeItsLastByte,
                         ::testing::Values(DefectCase{"extra_zero", "0"}, DefectCase{"extra_one", "1"},
                                           DefectCase{"two_extra", "11"}, DefectCase{"three_extra", "001"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BitFramer, LeaderBrokenByMoreThanAFewBitsIsNoLeader) {
    // Eight leader bytes, a byte of data (0x0F), then one 0x55 and a sync: no
    // stretch starts from one leader byte that does not open it.
    const Heard heard = frame(join_bits({bits_of(repeat(0x55, 8)), bits_of(hex("0F 55 3C 01 00 01"))}));
    EXPECT_TRUE(heard.blocks.empty());
    EXPECT_TRUE(heard.bytes.empty());
}

TEST(BitFramer, AfterASlipOneLeaderByteBetweenBlocksFindsEachLaterBlock) {
    // Blocks one 0x55 apart, as some machines write them; a bit lost in the
    // first block's data shifts the alignment, and each later block is still found at its own.
    const Bytes first = hex("3C 01 03 11 22 33 6A");
    const Bytes second = hex("3C 01 02 AA BB 68");
    const Bytes third = hex("3C FF 00 FF");
    Bits first_bits = bits_of(first);
    first_bits.erase(first_bits.begin() + 3 * 8 + 2);  // in its first data byte
    const Heard heard = frame(join_bits({bits_of(repeat(0x55, 8)), first_bits, bits_of(hex("55")),
                                         bits_of(second), bits_of(hex("55")), bits_of(third)}));
    ASSERT_EQ(heard.blocks.size(), 3U);
    EXPECT_FALSE(heard.blocks[0].checksum_matches);
    EXPECT_TRUE(heard.blocks[1].checksum_matches);
    EXPECT_EQ(heard.blocks[1].length, 2);
    EXPECT_TRUE(heard.blocks[2].checksum_matches);
    EXPECT_EQ(heard.blocks[2].type, 0xFF);
    EXPECT_EQ(Bytes(heard.bytes.end() - 11, heard.bytes.end()), join({second, hex("55"), third}));
}

struct UnheardCase {
    const char* name;
    Bytes between;       // the bytes between two blocks' leaders, no block among them
    bool noisy = false;  // their cycles of random lengths, as hiss makes them
    bool told = false;
};

void PrintTo(const UnheardCase& c, std::ostream* os) {
    *os << c.name;
}

class SignalWithoutABlock : public ::testing::TestWithParam<UnheardCase> {};

TEST_P(SignalWithoutABlock, IsToldWhenItHoldsTonesLongEnough) {
    const Bytes first = join({repeat(0x55, 16), hex("3C 01 01 07 09")});
    const Bytes last = join({repeat(0x55, 16), hex("3C FF 00 FF")});
    const Bits between = bits_of(GetParam().between);
    Heard heard;
    testing_support::HeardRecorder recorder(heard);
    BitFramer framer(recorder);
    double t = 0;
    const auto play = [&](const Bits& bits, bool noisy) {
        unsigned step = 0;
        for (const bool one : bits) {
            // Noise: lengths spread from a quarter to one and a half milliseconds.
            const double cycle =
                noisy ? 0.00025 + 0.00125 * ((step++ * 7919) % 101) / 100.0 : (one ? 1.0 / 2400 : 1.0 / 1200);
            framer.bit(noisy ? cycle < 1.0 / 1600 : one, t, cycle);
            t += cycle;
        }
    };
    play(bits_of(first), false);
    const double block_end = t;
    play(between, GetParam().noisy);
    const double leader_start = t;
    play(bits_of(last), false);
    framer.finish();
    ASSERT_EQ(heard.blocks.size(), 2U);
    if (!GetParam().told) {
        EXPECT_TRUE(heard.unheard.empty()) << heard.unheard.front().first;
        return;
    }
    ASSERT_EQ(heard.unheard.size(), 1U);
    // From the block's end to the next leader, give or take the bits that run on into either.
    EXPECT_NEAR(heard.unheard[0].first, block_end, 0.002);
    EXPECT_NEAR(heard.unheard[0].first + heard.unheard[0].second, leader_start, 0.002);
}

INSTANTIATE_TEST_SUITE_P(
    Between, SignalWithoutABlock,
    ::testing::Values(UnheardCase{"a_lost_block", testing_support::pattern(40, 3), false, true},
                      UnheardCase{"a_few_bytes", testing_support::pattern(6, 3), false, false},
                      UnheardCase{"hiss", testing_support::pattern(40, 3), true, false},
                      UnheardCase{"leader_alone", repeat(0x55, 200), false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Where the decoder heard tones, between two blocks it framed: what of them
// lies in no leader or block is told once, wherever it stands.
struct TonesCase {
    const char* name;
    double unstarted = 0;  // seconds of tones before any bits, after a silence
    double stretch =
        0;  // seconds of bits after them that frame nothing (each cycle a 1 and a 0 run together)
    double running_on = 0;      // seconds of tones after that stretch ends, with no bits
    bool leader_after = false;  // the tones run on into the next block's leader, its stretch begun late
    bool told = false;
};

void PrintTo(const TonesCase& c, std::ostream* os) {
    *os << c.name;
}

class TonesWithoutABlock : public ::testing::TestWithParam<TonesCase> {};

TEST_P(TonesWithoutABlock, AreToldOnceFromWhereTheyBegin) {
    const TonesCase& c = GetParam();
    Heard heard;
    testing_support::HeardRecorder recorder(heard);
    BitFramer framer(recorder);
    double t = 0;
    // As the decoder does: the tones, then the bits they made.
    const auto play = [&](const Bytes& bytes) {
        const Bits bits = bits_of(bytes);
        double length = 0;
        for (const bool one : bits) length += one ? 1.0 / 2400 : 1.0 / 1200;
        framer.tones(t, length);
        for (const bool one : bits) {
            framer.bit(one, t, one ? 1.0 / 2400 : 1.0 / 1200);
            t += one ? 1.0 / 2400 : 1.0 / 1200;
        }
    };
    play(join({repeat(0x55, 16), hex("3C 01 01 07 09")}));
    framer.lost();
    t += 0.5;
    const double tones_start = t;
    framer.tones(t, c.unstarted + c.stretch + c.running_on);
    t += c.unstarted;
    for (const double end = t + c.stretch; t < end; t += 1.25e-3) framer.bit(false, t, 1.25e-3);
    framer.lost();
    t += c.running_on;
    const double tones_end = t;
    if (!c.leader_after) {
        t += 0.5;
    }
    play(join({repeat(0x55, 16), hex("3C FF 00 FF")}));
    framer.lost();
    framer.finish();
    ASSERT_EQ(heard.blocks.size(), 2U);
    if (!c.told) {
        EXPECT_TRUE(heard.unheard.empty()) << heard.unheard.front().first;
        return;
    }
    ASSERT_EQ(heard.unheard.size(), 1U) << heard.unheard[1].first;
    EXPECT_NEAR(heard.unheard[0].first, tones_start, 0.002);
    // Tones running on into a leader are that leader's, its stretch begun late.
    const double unheard_end = c.leader_after ? tones_end - c.running_on : tones_end;
    EXPECT_NEAR(heard.unheard[0].first + heard.unheard[0].second, unheard_end, 0.002);
}

INSTANTIATE_TEST_SUITE_P(
    Between, TonesWithoutABlock,
    ::testing::Values(TonesCase{"that_started_no_stretch", 0.3, 0, 0, false, true},
                      TonesCase{"too_short_to_tell", 0.03, 0, 0, false, false},
                      TonesCase{"in_bits_that_frame_nothing", 0, 0.3, 0, false, true},
                      TonesCase{"before_and_in_such_bits", 0.2, 0.3, 0, false, true},
                      TonesCase{"in_such_bits_and_running_on_past_them", 0, 0.3, 0.2, false, true},
                      TonesCase{"before_a_leader_whose_stretch_began_late", 0.3, 0, 0, true, false},
                      TonesCase{"in_such_bits_then_a_leader_begun_late", 0, 0.3, 0.2, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

struct MarginCase {
    const char* name;
    std::size_t weak_bit;  // counted from the sync byte's first bit
    double margin;
    bool doubtful;
};

void PrintTo(const MarginCase& c, std::ostream* os) {
    *os << c.name;
}

class BlockMargin : public ::testing::TestWithParam<MarginCase> {};

TEST_P(BlockMargin, MarksAMatchingChecksumDoubtfulWhenABitHadLittle) {
    const Bytes block = hex("3C 01 02 AA BB 68");
    const Bits bits = join_bits({bits_of(repeat(0x55, 8)), bits_of(block), bits_of(repeat(0x55, 2))});
    Heard heard;
    testing_support::HeardRecorder recorder(heard);
    BitFramer framer(recorder);
    const std::size_t weak = 64 + GetParam().weak_bit;
    for (std::size_t i = 0; i < bits.size(); ++i) {
        framer.bit(bits[i], static_cast<double>(i), 0.0, i == weak ? GetParam().margin : 0.9);
    }
    framer.finish();
    ASSERT_EQ(heard.blocks.size(), 1U);
    EXPECT_TRUE(heard.blocks[0].checksum_matches);
    EXPECT_EQ(heard.blocks[0].doubtful(), GetParam().doubtful);
}

INSTANTIATE_TEST_SUITE_P(WeakBits, BlockMargin,
                         ::testing::Values(MarginCase{"none", 0, 0.9, false},
                                           MarginCase{"in_the_sync_byte", 3, 0.05, true},
                                           MarginCase{"in_the_data", 30, 0.0, true},
                                           MarginCase{"in_the_checksum", 47, 0.02, true},
                                           MarginCase{"enough", 30, 0.3, false},
                                           MarginCase{"in_the_leader_after", 50, 0.0, false}),
                         [](const auto& info) { return std::string(info.param.name); });

namespace {

// Sync byte to checksum, the checksum summed here: type, length and data modulo 256.
Bytes block_bytes(std::uint8_t type, const Bytes& data) {
    Bytes block{0x3C, type, static_cast<std::uint8_t>(data.size())};
    unsigned sum = type + static_cast<unsigned>(data.size());
    for (const auto byte : data) {
        block.push_back(byte);
        sum += byte;
    }
    block.push_back(static_cast<std::uint8_t>(sum));
    return block;
}

enum class Slip : std::uint8_t { lost, extra_zero, extra_one };

// Whether bits from a sync byte on, read a byte every 8 bits as a reader that
// trusts the length does, hold a checksum that matches: a slip can leave one by chance.
bool sums_right(const Bits& bits) {
    const auto byte_at = [&bits](std::size_t i) {
        unsigned byte = 0;
        for (unsigned b = 0; b < 8; ++b) byte |= (bits[8 * i + b] ? 1U : 0U) << b;
        return byte;
    };
    if (bits.size() < 24) return false;
    const std::size_t length = byte_at(2);
    if (bits.size() < 8 * (4 + length)) return false;
    unsigned sum = 0;
    for (std::size_t i = 1; i < 3 + length; ++i) sum += byte_at(i);
    return (sum & 0xFFU) == byte_at(3 + length);
}

struct SlipCase {
    std::string name;
    std::size_t data_length;  // of the slipped block
    std::size_t bit;          // where the slip falls, counted from its sync byte's first bit
    Slip slip;
    bool after_a_block;  // one 0x55 behind a block heard whole, else behind a long leader
};

void PrintTo(const SlipCase& c, std::ostream* os) {
    *os << c.name;
}

// Each bit of the sync, type and length bytes, of the first and last data
// bytes and of the checksum, for blocks holding no data, one byte, a few and 255.
std::vector<SlipCase> slip_cases() {
    std::vector<SlipCase> cases;
    const auto add = [&cases](std::size_t length, const std::string& part, std::size_t first_bit) {
        for (std::size_t i = 0; i < 8; ++i) {
            for (const auto& [slip, how] : {std::pair{Slip::lost, "lost"},
                                            {Slip::extra_zero, "extra_0"},
                                            {Slip::extra_one, "extra_1"}}) {
                for (const bool after_a_block : {false, true}) {
                    cases.push_back({std::string(after_a_block ? "after_a_block" : "after_a_leader") +
                                         "_data_" + std::to_string(length) + "_" + part + "_bit" +
                                         std::to_string(i) + "_" + how,
                                     length, first_bit + i, slip, after_a_block});
                }
            }
        }
    };
    for (const std::size_t length : {0U, 1U, 5U, 255U}) {
        add(length, "sync", 0);
        add(length, "type", 8);
        add(length, "length", 16);
        if (length > 0) add(length, "first_data", 24);
        if (length > 1) add(length, "second_data", 32);
        if (length > 2) add(length, "last_data", 16 + 8 * length);
        add(length, "checksum", 24 + 8 * length);
    }
    return cases;
}

class SlipInABlock : public ::testing::TestWithParam<SlipCase> {};

TEST_P(SlipInABlock, EveryLaterBlockOneLeaderByteApartIsHeardWhole) {
    // A lost or extra bit in a block, as a deck losing or gaining a cycle
    // makes it, shifts the alignment and may turn the length into any value:
    // a length read too long runs over the blocks behind, one 0x55 apart.
    const SlipCase& slip = GetParam();
    const Bytes slipped = block_bytes(0x01, testing_support::pattern(slip.data_length, 5));
    const std::vector<Bytes> later = {block_bytes(0x01, hex("A1 B2 C3")),
                                      block_bytes(0x01, testing_support::pattern(255, 9)),
                                      hex("3C FF 00 FF")};
    Bits slipped_bits = bits_of(slipped);
    const auto at = slipped_bits.begin() + static_cast<std::ptrdiff_t>(slip.bit);
    if (slip.slip == Slip::lost) {
        slipped_bits.erase(at);
    } else {
        slipped_bits.insert(at, slip.slip == Slip::extra_one);
    }
    // The leader a machine writes after a silence, and maybe a block before the slipped one.
    const Bytes before = slip.after_a_block ? block_bytes(0x01, hex("10 20")) : Bytes{};
    const Bytes ahead = join({repeat(0x55, 128), before, before.empty() ? Bytes{} : hex("55")});
    Bits bits = join_bits({bits_of(ahead), slipped_bits});
    for (const Bytes& block : later) bits = join_bits({bits, bits_of(hex("55")), bits_of(block)});
    const Heard heard = frame(bits);

    const std::size_t blocks_before = slip.after_a_block ? 1 : 0;
    ASSERT_GE(heard.blocks.size(), blocks_before + later.size());
    if (slip.after_a_block) {
        EXPECT_TRUE(heard.blocks[0].checksum_matches);
        EXPECT_EQ(heard.blocks[0].offset, 128U);
    }
    const std::size_t first_later = heard.blocks.size() - later.size();
    for (std::size_t i = 0; i < later.size(); ++i) {
        const HeardBlock& block = heard.blocks[first_later + i];
        EXPECT_TRUE(block.checksum_matches && !block.cut_short) << "later block " << i;
        ASSERT_LE(block.offset + later[i].size(), heard.bytes.size()) << "later block " << i;
        EXPECT_EQ(Bytes(heard.bytes.begin() + static_cast<std::ptrdiff_t>(block.offset),
                        heard.bytes.begin() + static_cast<std::ptrdiff_t>(block.offset + later[i].size())),
                  later[i])
            << "later block " << i;
    }
    // The slipped block is told as faulty, or as good when the slip left its
    // bytes as they were (a lost 1 before a 1) or their checksum matches by
    // chance; a slip in its sync byte may leave it unheard.
    ASSERT_LE(first_later, blocks_before + 1);
    if (first_later == blocks_before + 1) {
        const HeardBlock& block = heard.blocks[blocks_before];
        const bool good = block.checksum_matches && !block.cut_short;
        const auto slipped_start = static_cast<std::ptrdiff_t>(8 * ahead.size());
        if (good && !sums_right(Bits(bits.begin() + slipped_start, bits.end()))) {
            EXPECT_EQ(Bytes(heard.bytes.begin() + static_cast<std::ptrdiff_t>(block.offset),
                            heard.bytes.begin() + static_cast<std::ptrdiff_t>(block.offset + slipped.size())),
                      slipped);
        }
    } else {
        EXPECT_LT(slip.bit, 8U) << "the slipped block went unheard";
    }
}

INSTANTIATE_TEST_SUITE_P(Places, SlipInABlock, ::testing::ValuesIn(slip_cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace

namespace {

Bytes bytes_of(const Bits& bits) {
    Bytes bytes(bits.size() / 8, 0);
    for (std::size_t i = 0; i < bytes.size() * 8; ++i) {
        if (bits[i]) bytes[i / 8] = static_cast<std::uint8_t>(bytes[i / 8] | (1U << (i % 8)));
    }
    return bytes;
}

struct InsideCase {
    std::string name;
    Bytes inside;       // a leader byte, a sync byte and what follows, held in the data
    std::size_t shift;  // bits of the data before it
    bool at_end;        // ending the data, else starting it
};

void PrintTo(const InsideCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<InsideCase> inside_cases() {
    std::vector<InsideCase> cases;
    for (std::size_t shift = 0; shift < 8; ++shift) {
        for (const bool at_end : {false, true}) {
            const std::string where =
                std::string(at_end ? "ending" : "starting") + "_shift" + std::to_string(shift);
            // A whole block with a good checksum, and one whose length runs past the data's end.
            cases.push_back({"good_block_" + where, hex("55 3C 01 00 01"), shift, at_end});
            cases.push_back({"long_block_" + where, hex("55 3C 01 FF 12"), shift, at_end});
        }
    }
    return cases;
}

class LeaderAndSyncInTheData : public ::testing::TestWithParam<InsideCase> {};

TEST_P(LeaderAndSyncInTheData, LeaveAGoodBlockWhole) {
    // Data may hold 55 3C by chance, at any alignment; the block's checksum
    // matching, nothing is framed from there, and the image comes out as it is.
    const InsideCase& c = GetParam();
    Bits data = pattern(std::string(c.shift, '1'));
    const Bits filler = bits_of(hex("11 22 33 44 66 77 88 99"));
    if (c.at_end) data = join_bits({filler, data});
    data = join_bits({data, bits_of(c.inside), Bits(8 - c.shift, true)});
    if (!c.at_end) data = join_bits({data, filler});
    const Bytes block = block_bytes(0x01, bytes_of(data));
    const Bytes next = block_bytes(0x01, hex("A1 B2 C3"));
    const Bytes image = join({repeat(0x55, 8), block, hex("55"), next, hex("55 3C FF 00 FF")});
    const Heard heard = frame(bits_of(image));
    EXPECT_EQ(heard.bytes, image);
    expect_blocks(heard, {{8, 0x01, static_cast<std::uint8_t>(block.size() - 4), true},
                          {8 + block.size() + 1, 0x01, 3, true},
                          {8 + block.size() + 1 + next.size() + 1, 0xFF, 0, true}});
}

INSTANTIATE_TEST_SUITE_P(AnyAlignment, LeaderAndSyncInTheData, ::testing::ValuesIn(inside_cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace

namespace {

struct BadInsideCase {
    std::string name;
    Bytes inside;  // held in the data of a block whose checksum fails
    std::size_t shift;
    BitFramer::Input input;
};

void PrintTo(const BadInsideCase& c, std::ostream* os) {
    *os << c.name;
}

class LeaderAndSyncInABadBlock : public ::testing::TestWithParam<BadInsideCase> {};

TEST_P(LeaderAndSyncInABadBlock, LeaveItAsItIsUnlessAGoodBlockIsHeardFromThere) {
    // A block that fails for a wrong byte of its own, not a misread length:
    // what its data holds from the 55 3C on is no block, and the image keeps
    // the block's bytes as they were.
    const BadInsideCase& c = GetParam();
    Bits data = join_bits({bits_of(hex("11 22 33")), pattern(std::string(c.shift, '1')), bits_of(c.inside),
                           Bits(8 - c.shift, true), bits_of(hex("44 66"))});
    Bytes block = block_bytes(0x01, bytes_of(data));
    block.back() = static_cast<std::uint8_t>(block.back() ^ 0x10U);
    const Bytes image =
        join({repeat(0x55, 8), block, hex("55"), block_bytes(0x01, hex("A1 B2 C3")), hex("55 3C FF 00 FF")});
    const Heard heard = frame_image(bits_of(image), c.input);
    EXPECT_EQ(heard.bytes, image);
    expect_blocks(heard, {{8, 0x01, static_cast<std::uint8_t>(block.size() - 4), false},
                          {8 + block.size() + 1, 0x01, 3, true},
                          {8 + block.size() + 1 + 8, 0xFF, 0, true}});
}

std::vector<BadInsideCase> bad_inside_cases() {
    std::vector<BadInsideCase> cases;
    for (const std::size_t shift : {0U, 3U}) {
        const std::string at = "_shift" + std::to_string(shift);
        for (const auto input : {BitFramer::Input::recording, BitFramer::Input::image}) {
            const std::string from = input == BitFramer::Input::image ? "_image" : "_recording";
            // Heard whole, its checksum failing, before the block it lies in ends.
            cases.push_back({"bad_block_inside" + at + from, hex("55 3C 01 02 AA BB 00"), shift, input});
            // Its length running past the block's end, where the 0x55 behind the block shows its length
            // right.
            cases.push_back({"long_block_inside" + at + from, hex("55 3C 01 40 12"), shift, input});
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Inside, LeaderAndSyncInABadBlock, ::testing::ValuesIn(bad_inside_cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace

TEST(BitFramer, ImageWhoseFirstSyncByteIsDamagedComesOutAsItIs) {
    // The first block's sync byte reads 3D; its data holds, a few bits off
    // the image's alignment, a 55 and a whole block. The image's bytes are
    // what it holds: the stretch starts at a leader of two bytes, with every
    // byte before it kept.
    Bits data =
        join_bits({bits_of(hex("11 22")), pattern("101"), bits_of(hex("55 3C 01 00 01")), Bits(5, true)});
    Bytes damaged = block_bytes(0x01, bytes_of(data));
    damaged[0] = 0x3D;
    const Bytes next = block_bytes(0x01, hex("A1 B2 C3"));
    const Bytes image = join({repeat(0x55, 128), damaged, hex("55"), next, hex("55 55 3C FF 00 FF")});
    const Heard heard = frame_image(bits_of(image));
    EXPECT_EQ(heard.bytes, image);
    expect_blocks(heard, {{128 + damaged.size() + 1 + next.size() + 2, 0xFF, 0, true}});
}

namespace {

struct LeaderSlipCase {
    std::string name;
    std::size_t bit;  // of the one 0x55 between the first two data blocks
    Slip slip;
};

void PrintTo(const LeaderSlipCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<LeaderSlipCase> leader_slip_cases() {
    std::vector<LeaderSlipCase> cases;
    for (std::size_t bit = 0; bit < 8; ++bit) {
        for (const auto& [slip, how] :
             {std::pair{Slip::lost, "lost"}, {Slip::extra_zero, "extra_0"}, {Slip::extra_one, "extra_1"}}) {
            cases.push_back({"bit" + std::to_string(bit) + "_" + how, bit, slip});
        }
    }
    return cases;
}

class SlipInTheLeaderByteBetweenBlocks : public ::testing::TestWithParam<LeaderSlipCase> {};

TEST_P(SlipInTheLeaderByteBetweenBlocks, LosesNoBlockAndLeavesEachReadableInTheImage) {
    // A machine that writes one 0x55 between blocks seeks the next sync byte
    // at any alignment right after a block, so a cycle lost or gained in that
    // 0x55 costs it nothing. Nor may it cost tapescan a block, and a reader of
    // the image, which starts a block only after leader or another block, must
    // find every block heard.
    const Bytes name = hex("53 4C 49 50 20 20 20 20 02 00 00 0E 00 0E 00");
    const Bytes first_data = testing_support::pattern(20, 3);
    const Bytes second_data = testing_support::pattern(20, 7);
    Bits between = bits_of(hex("55"));
    const auto at = between.begin() + static_cast<std::ptrdiff_t>(GetParam().bit);
    if (GetParam().slip == Slip::lost) {
        between.erase(at);
    } else {
        between.insert(at, GetParam().slip == Slip::extra_one);
    }
    const Bits bits = join_bits(
        {bits_of(join({repeat(0x55, 128), block_bytes(0x00, name), hex("55")})),
         bits_of(join({repeat(0x55, 128), block_bytes(0x01, first_data)})), between,
         bits_of(join({block_bytes(0x01, second_data), hex("55"), block_bytes(0xFF, {}), hex("55")}))});
    const Heard heard = frame(bits);
    ASSERT_EQ(heard.blocks.size(), 4U);
    for (const HeardBlock& block : heard.blocks) {
        EXPECT_TRUE(block.checksum_matches && !block.cut_short) << "at " << block.offset;
    }
    const testing_support::TapeReading reading = testing_support::read_tape(heard.bytes);
    ASSERT_EQ(reading.files.size(), 1U);
    EXPECT_EQ(reading.files[0].blocks.size(), 4U);
    EXPECT_EQ(reading.files[0].data, join({first_data, second_data}));
}

INSTANTIATE_TEST_SUITE_P(EachBit, SlipInTheLeaderByteBetweenBlocks, ::testing::ValuesIn(leader_slip_cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace

namespace {

// Pieces of signal, each ended by the signal going (a dropout, a motor
// stopping), fed with their cycles' times running on from one to the next.
struct Played {
    Heard heard;
    std::vector<double> piece_starts;
};

Played play_pieces(const std::vector<Bits>& pieces) {
    Played played;
    testing_support::HeardRecorder recorder(played.heard);
    BitFramer framer(recorder);
    double t = 0;
    for (const Bits& piece : pieces) {
        played.piece_starts.push_back(t);
        for (const bool one : piece) {
            const double cycle = one ? 1.0 / 2400 : 1.0 / 1200;
            framer.bit(one, t, cycle);
            t += cycle;
        }
        framer.lost();
        t += 0.2;
    }
    framer.finish();
    expect_told_in_order(played.heard);
    return played;
}

}  // namespace

TEST(BitFramer, LeaderADropoutBrokeIsKeptWhole) {
    // 109 leader bytes, the signal gone for a moment, 19 more and the block:
    // the image gives a re-render its 128 leader bytes back.
    const Bytes block = hex("3C 01 02 10 20 33");
    const Played played = play_pieces({bits_of(repeat(0x55, 109)), bits_of(join({repeat(0x55, 19), block}))});
    EXPECT_EQ(played.heard.bytes, join({repeat(0x55, 128), block}));
    ASSERT_EQ(played.heard.blocks.size(), 1U);
    EXPECT_TRUE(played.heard.blocks[0].checksum_matches);
    EXPECT_EQ(played.heard.blocks[0].offset, 128U);
    // A leader alone, all the signal held, is kept as heard too.
    EXPECT_EQ(frame(bits_of(repeat(0x55, 300))).bytes, repeat(0x55, 300));
    // Hiss makes no run of alternating bits so long: one shorter is no leader to keep.
    EXPECT_TRUE(frame(bits_of(repeat(0x55, 15))).bytes.empty());
}

TEST(BitFramer, BlockWhoseSyncByteWasWornIsKeptAsBytesThatAreNoBlock) {
    // A gapped file's short block, its sync byte worn to 3D: alone behind its
    // leader, it was dropped without a word. Kept as heard, it stands in the
    // image as bytes that are no block, where a reader of the image finds them.
    const Bytes first = hex("3C 01 03 41 42 43 CA");
    const Bytes worn = hex("3D 01 03 44 45 46 D3");
    const Bytes last = hex("3C FF 00 FF");
    const Played played = play_pieces({bits_of(join({repeat(0x55, 128), first, hex("55")})),
                                       bits_of(join({repeat(0x55, 128), worn, hex("55")})),
                                       bits_of(join({repeat(0x55, 128), last, hex("55")}))});
    EXPECT_EQ(played.heard.bytes, join({repeat(0x55, 128), first, hex("55"), repeat(0x55, 128), worn,
                                        hex("55"), repeat(0x55, 128), last, hex("55")}));
    ASSERT_EQ(played.heard.blocks.size(), 2U);
    // Each stretch begins at its leader's first byte, where its piece began.
    ASSERT_EQ(played.heard.stretches.size(), 3U);
    EXPECT_EQ(played.heard.stretches[1], 128 + first.size() + 1);
}

TEST(BitFramer, WornBlockBehindALongLeaderIsKeptBeforeTheNextBlockInTheSameStretch) {
    // The first data block after a gap, its sync byte worn, one 0x55 before the next block.
    const Bytes worn = hex("3D 01 03 44 45 46 D3");
    const Bytes next = hex("3C 01 01 07 09");
    const Played played = play_pieces({bits_of(join({repeat(0x55, 128), worn, hex("55"), next, hex("55")}))});
    EXPECT_EQ(played.heard.bytes, join({repeat(0x55, 128), worn, hex("55"), next, hex("55")}));
    ASSERT_EQ(played.heard.blocks.size(), 1U);
    EXPECT_TRUE(played.heard.blocks[0].checksum_matches);
}

TEST(BitFramer, WornBlockIsKeptAfterAStretchInWhichALengthRanOverTheNextBlock) {
    // The first stretch's block gains a bit in its length (00 reads 08) and
    // runs over the block one 0x55 behind it; later, a worn block's leader
    // and bytes are kept as heard all the same.
    Bits slipped = bits_of(hex("3C 01 00 01"));
    slipped.insert(slipped.begin() + 16 + 3, true);
    const Bytes worn = hex("3D 01 03 44 45 46 D3");
    const Bytes last = hex("3C FF 00 FF");
    const Played played =
        play_pieces({join_bits({bits_of(repeat(0x55, 128)), slipped,
                                bits_of(join({hex("55"), block_bytes(0x01, hex("A1 B2 C3")), hex("55")}))}),
                     bits_of(join({repeat(0x55, 128), worn, hex("55")})),
                     bits_of(join({repeat(0x55, 128), last, hex("55")}))});
    const Bytes tail = join({repeat(0x55, 128), worn, hex("55"), repeat(0x55, 128), last, hex("55")});
    ASSERT_GE(played.heard.bytes.size(), tail.size());
    EXPECT_EQ(
        Bytes(played.heard.bytes.end() - static_cast<std::ptrdiff_t>(tail.size()), played.heard.bytes.end()),
        tail);
    ASSERT_EQ(played.heard.blocks.size(), 3U);
    EXPECT_TRUE(played.heard.blocks[1].checksum_matches);
    EXPECT_EQ(played.heard.blocks[1].length, 3);
}

TEST(BitFramer, LengthRunningPastTheSignalsEndGivesWayToTheBlocksInsideIt) {
    // The length 00 gains a 1 at its top and reads 80: the signal ends long
    // before 128 bytes, and the blocks one 0x55 behind are heard all the same.
    Bits slipped = bits_of(hex("3C 01 00 01"));
    slipped.insert(slipped.begin() + 16 + 7, true);
    const Bytes second = block_bytes(0x01, hex("A1 B2 C3"));
    const Bytes last = hex("3C FF 00 FF");
    const Heard heard =
        frame(join_bits({bits_of(repeat(0x55, 8)), slipped, bits_of(hex("55")), bits_of(second),
                         bits_of(hex("55")), bits_of(last), bits_of(hex("55"))}));
    ASSERT_EQ(heard.blocks.size(), 3U);
    EXPECT_TRUE(heard.blocks[0].cut_short);
    for (std::size_t i = 1; i < 3; ++i) {
        const Bytes& want = i == 1 ? second : last;
        EXPECT_TRUE(heard.blocks[i].checksum_matches) << i;
        ASSERT_LE(heard.blocks[i].offset + want.size(), heard.bytes.size());
        EXPECT_EQ(
            Bytes(heard.bytes.begin() + static_cast<std::ptrdiff_t>(heard.blocks[i].offset),
                  heard.bytes.begin() + static_cast<std::ptrdiff_t>(heard.blocks[i].offset + want.size())),
            want)
            << i;
    }
    // The cut block is completed to the length it claims, so a reader of the image finds the next.
    EXPECT_EQ(heard.blocks[1].offset, heard.blocks[0].offset + 4 + 0x80 + 1);
}

namespace {

enum class Harm : std::uint8_t { lost, flipped, extra_zero, extra_one };

struct LastLeaderByteCase {
    std::string name;
    std::size_t bit;  // of the last 0x55 before the sync byte
    Harm harm;
};

void PrintTo(const LastLeaderByteCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<LastLeaderByteCase> last_leader_byte_cases() {
    std::vector<LastLeaderByteCase> cases;
    for (std::size_t bit = 0; bit < 8; ++bit) {
        for (const auto& [harm, how] : {std::pair{Harm::lost, "lost"},
                                        {Harm::flipped, "flipped"},
                                        {Harm::extra_zero, "extra_0"},
                                        {Harm::extra_one, "extra_1"}}) {
            cases.push_back({"bit" + std::to_string(bit) + "_" + how, bit, harm});
        }
    }
    return cases;
}

class LastLeaderByteHarmed : public ::testing::TestWithParam<LastLeaderByteCase> {};

TEST_P(LastLeaderByteHarmed, StillLeadsTheSync) {
    // A machine's pause or long cycle between its leader and its block, or a
    // deck's lost or extra cycle there, may fall in the very last 0x55: the
    // machine, which seeks the sync byte at any alignment once it has heard
    // the leader, reads the block all the same.
    Bits last = bits_of(hex("55"));
    const auto at = last.begin() + static_cast<std::ptrdiff_t>(GetParam().bit);
    switch (GetParam().harm) {
        case Harm::lost: last.erase(at); break;
        case Harm::flipped: *at = !*at; break;
        case Harm::extra_zero: last.insert(at, false); break;
        case Harm::extra_one: last.insert(at, true); break;
    }
    const Bytes block = hex("3C 01 02 10 20 33");
    const Bytes end = join({repeat(0x55, 2), hex("3C FF 00 FF 55")});
    const Heard heard = frame(join_bits({bits_of(repeat(0x55, 16)), last, bits_of(block), bits_of(end)}));
    ASSERT_EQ(heard.blocks.size(), 2U);
    EXPECT_TRUE(heard.blocks[0].checksum_matches);
    EXPECT_EQ(heard.blocks[0].length, 2);
    EXPECT_TRUE(heard.blocks[1].checksum_matches);
    // The image holds the block behind whole leader bytes, where a reader of it finds the block.
    ASSERT_GE(heard.blocks[0].offset, 15U);
    EXPECT_EQ(Bytes(heard.bytes.begin() + static_cast<std::ptrdiff_t>(heard.blocks[0].offset) - 15,
                    heard.bytes.end()),
              join({repeat(0x55, 15), block, end}));
}

INSTANTIATE_TEST_SUITE_P(EachBit, LastLeaderByteHarmed, ::testing::ValuesIn(last_leader_byte_cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace

TEST(BitFramer, ImageWhoseFirstBlockHasNoLeaderComesOutAsItIs) {
    // A reader of the image starts a block at the image's very start; so must
    // a reframing of it, or such an image comes out as no block at all.
    const Bytes image = join({hex("3C 00 0F 41 20 20 20 20 20 20 20 02 00 00 0E 00 0E 00 4E"),
                              hex("3C 01 03 12 34 56 A0"), hex("3C FF 00 FF")});
    const Bits bits = bits_of(image);
    const Heard heard = frame_image(bits);
    EXPECT_EQ(heard.bytes, image);
    expect_blocks(heard, {{0, 0x00, 15, true}, {19, 0x01, 3, true}, {26, 0xFF, 0, true}});
    // A recording's first bits may be any sound at all: a sync byte there with no leader before it is none.
    EXPECT_TRUE(frame(bits).blocks.empty());
}

namespace {

struct DamagedImageCase {
    std::string name;
    Bytes image;
};

void PrintTo(const DamagedImageCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<DamagedImageCase> damaged_image_cases() {
    const Bytes good_inside =
        join({hex("11 22"), hex("55"), block_bytes(0x01, hex("0A 0B 0C 0D 0E 0F")), hex("33")});
    Bytes checksum_damaged = block_bytes(0x01, good_inside);
    checksum_damaged.back() = static_cast<std::uint8_t>(checksum_damaged.back() ^ 0x01U);
    Bytes runs_over = block_bytes(0x01, hex("A7 A7 A7 A7 A7 A7 A7 A7"));
    runs_over[2] = 20;  // its length misread: it runs into the block behind it
    Bytes runs_over_a_head = block_bytes(0x01, hex("A7 A7 55 3C A7 A7 A7 A7"));
    runs_over_a_head[2] = 40;
    const Bytes next = join({hex("55"), block_bytes(0x01, testing_support::pattern(30, 2)), hex("55"),
                             block_bytes(0x01, testing_support::pattern(20, 4))});
    const Bytes end = hex("55 3C FF 00 FF 55");
    return {
        {"checksum_damaged_with_a_good_block_inside", join({repeat(0x55, 128), checksum_damaged, next, end})},
        {"length_running_over_the_next_block", join({repeat(0x55, 128), runs_over, next, end})},
        {"length_running_over_with_55_3C_in_its_data",
         join({repeat(0x55, 128), runs_over_a_head, next, end})}};
}

class AlignedImageWithADamagedBlock : public ::testing::TestWithParam<DamagedImageCase> {};

TEST_P(AlignedImageWithADamagedBlock, ComesOutAsItIs) {
    // A reader of the image trusts a block's length, whatever its data
    // holds; so, for an image whose bytes sit at byte boundaries, does the
    // framer: what it writes is the image.
    const Heard heard = frame_image(bits_of(GetParam().image));
    EXPECT_EQ(heard.bytes, GetParam().image);
    ASSERT_FALSE(heard.blocks.empty());
    EXPECT_FALSE(heard.blocks[0].checksum_matches);
    EXPECT_FALSE(heard.blocks[0].cut_short);
}

INSTANTIATE_TEST_SUITE_P(Damaged, AlignedImageWithADamagedBlock, ::testing::ValuesIn(damaged_image_cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace

TEST(BitFramer, AnImagesDamagedByteThatReadsAsASyncAnotherAlignmentOffMovesNothing) {
    // 55 9E reads, one bit early, as 55 3C: a damaged leader byte before the
    // first block, or a damaged byte right behind a bad block. A recording's
    // bits tell no byte boundary and the machine seeks the sync at any
    // alignment there; an image's bytes do, and it comes out as it is.
    Bytes bad = block_bytes(0x01, hex("0A 0B 0C 0D"));
    bad.back() = static_cast<std::uint8_t>(bad.back() ^ 0x01U);
    const Bytes good = block_bytes(0x01, hex("A1 B2 C3"));
    const Bytes end = hex("55 3C FF 00 FF 55");
    struct Case {
        const char* name;
        Bytes image;
    };
    for (const Case& c :
         {Case{"before the first block", join({repeat(0x55, 14), hex("9E"), repeat(0x55, 113), good, end})},
          Case{"right behind a bad block", join({repeat(0x55, 128), bad, hex("55 9E 55 55"), good, end})}}) {
        const Heard heard = frame_image(bits_of(c.image));
        EXPECT_EQ(heard.bytes, c.image) << c.name;
    }
}

TEST(BitFramer, MisreadLengthEndingInAnAlternatingRunStillGivesWayToTheBlockItRanInto) {
    // A 64-byte block whose length reads 131 ends inside the 255-byte block
    // one 0x55 behind it, just where that block's data holds a 0x55: the bits
    // after it alternate as the 0x55 behind a block does, yet the block it ran
    // into is whole and good, and must be heard.
    Bytes runs_over = block_bytes(0x01, testing_support::pattern(64, 3));
    runs_over[2] = 131;
    Bytes data = testing_support::pattern(255, 8);
    // The misread block's checksum falls on the data's 62nd byte; the next is a 0x55.
    data[63] = 0x55;
    const Bytes next = block_bytes(0x01, data);
    const Bytes end = hex("3C FF 00 FF 55");
    const Heard heard = frame(bits_of(join({repeat(0x55, 128), runs_over, hex("55"), next, hex("55"), end})));
    ASSERT_EQ(heard.blocks.size(), 3U);
    EXPECT_FALSE(heard.blocks[0].checksum_matches);
    EXPECT_TRUE(heard.blocks[1].checksum_matches && !heard.blocks[1].cut_short);
    EXPECT_EQ(heard.blocks[1].length, 255);
    EXPECT_TRUE(heard.blocks[2].checksum_matches);
}

namespace {

struct ChancePairCase {
    std::string name;
    std::size_t shift;           // bits the 55 3C in the block's data lies off its alignment
    std::size_t leader_between;  // 0x55 bytes between the misread block and the next
    std::uint8_t flipped_bit;    // of the length byte, read too long
};

void PrintTo(const ChancePairCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<ChancePairCase> chance_pair_cases() {
    std::vector<ChancePairCase> cases;
    for (const std::size_t shift : {0U, 3U}) {
        for (const std::size_t leader : {1U, 16U}) {
            for (const std::uint8_t flipped : {0x04U, 0x20U}) {
                cases.push_back({"shift" + std::to_string(shift) + "_leader" + std::to_string(leader) +
                                     "_length_bit" + std::to_string(flipped == 0x04U ? 2 : 5),
                                 shift, leader, flipped});
            }
        }
    }
    return cases;
}

class ChancePairInAMisreadBlock : public ::testing::TestWithParam<ChancePairCase> {};

TEST_P(ChancePairInAMisreadBlock, FramesNoBlockFromItAndWritesOnlyWhatWasHeard) {
    // A block of eleven data bytes whose length byte was misread, one bit
    // flipped, holds 55 3C 01 E0 by chance; the blocks behind it are whole.
    // (The 224 bytes from that pair on do not sum to a matching checksum: a
    // good block framed from it would stand, as any good block does.)
    // No block may be framed from that pair, cut short and padded:
    // the image holds what was heard, and where the misread length ran over
    // the next block's sync byte, the misread block cut where the leader
    // before that block starts, completed with zeros and a checksum that
    // cannot match (the heard bytes' sum plus one), as any cut block is.
    const ChancePairCase& c = GetParam();
    const Bytes data = bytes_of(
        join_bits({bits_of(hex("11 22")), pattern(std::string(c.shift, '1')), bits_of(hex("55 3C 01 E0")),
                   Bits(8 - c.shift, true), bits_of(hex("33 44 66 77"))}));
    Bytes misread = block_bytes(0x01, data);
    misread[2] = static_cast<std::uint8_t>(misread[2] ^ c.flipped_bit);
    const Bytes next = block_bytes(0x01, hex("A1 B2 C3"));
    const Bytes long_one = block_bytes(0x01, testing_support::pattern(255, 9));
    const Bytes image = join({repeat(0x55, 16), misread, repeat(0x55, c.leader_between), next, hex("55"),
                              long_one, hex("55 3C FF 00 FF 55")});
    const Heard heard = frame(bits_of(image));

    ASSERT_EQ(heard.blocks.size(), 4U);
    EXPECT_EQ(heard.blocks[0].offset, 16U);
    EXPECT_EQ(heard.blocks[0].length, misread[2]);
    EXPECT_FALSE(heard.blocks[0].checksum_matches);
    const std::vector<std::uint8_t> lengths = {3, 255, 0};
    for (std::size_t i = 1; i < 4; ++i) {
        EXPECT_TRUE(heard.blocks[i].checksum_matches && !heard.blocks[i].cut_short) << i;
        EXPECT_EQ(heard.blocks[i].length, lengths[i - 1]) << i;
    }
    const std::size_t next_leader = 16 + 4 + data.size();
    const std::size_t misread_end = 16 + 4 + misread[2];
    if (misread_end <= next_leader + c.leader_between) {
        // It ran over leader only: its length, though wrong, left the image as it was.
        EXPECT_FALSE(heard.blocks[0].cut_short);
        EXPECT_EQ(heard.bytes, image);
        return;
    }
    // Heard bytes to the cut, the completion to the misread length, then heard bytes again.
    EXPECT_TRUE(heard.blocks[0].cut_short);
    ASSERT_GE(heard.bytes.size(), misread_end);
    ASSERT_LE(heard.bytes.size() - misread_end, image.size());
    const std::size_t cut = image.size() - (heard.bytes.size() - misread_end);
    ASSERT_GT(cut, 16U + 3);
    ASSERT_LE(cut, next_leader + c.leader_between);
    const auto at = [](const Bytes& bytes, std::size_t i) {
        return bytes.begin() + static_cast<std::ptrdiff_t>(i);
    };
    EXPECT_EQ(Bytes(heard.bytes.begin(), at(heard.bytes, cut)), Bytes(image.begin(), at(image, cut)));
    EXPECT_EQ(Bytes(at(heard.bytes, cut), at(heard.bytes, misread_end - 1)), Bytes(misread_end - 1 - cut, 0));
    unsigned sum = 1;
    for (std::size_t i = 17; i < cut; ++i) sum += heard.bytes[i];
    EXPECT_EQ(heard.bytes[misread_end - 1], static_cast<std::uint8_t>(sum));
    EXPECT_EQ(Bytes(at(heard.bytes, misread_end), heard.bytes.end()), Bytes(at(image, cut), image.end()));
}

INSTANTIATE_TEST_SUITE_P(Cases, ChancePairInAMisreadBlock, ::testing::ValuesIn(chance_pair_cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace

namespace {

// `before`, then `inside` a few bits off their alignment, then `after`: the
// data of a block that holds a leader or sync byte at another alignment.
Bytes holding_off_alignment(const Bytes& before, const Bytes& inside, std::size_t shift, const Bytes& after) {
    return bytes_of(join_bits({bits_of(before), pattern(std::string(shift, '1')), bits_of(inside),
                               Bits(8 - shift, true), bits_of(after)}));
}

struct SyncLikeCase {
    std::string name;
    Bytes image;
    std::vector<Expected> blocks;  // as a reader of the image finds them
};

void PrintTo(const SyncLikeCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<SyncLikeCase> sync_like_cases() {
    const Bytes good = block_bytes(0x01, hex("A1 B2 C3"));
    const Bytes end = hex("55 3C FF 00 FF");
    // 01, length 4, and a checksum that does not match: no block proves anything.
    const Bytes false_block = hex("3C 01 04 0A 0B 0C 0D 00");
    std::vector<SyncLikeCase> cases;

    // 15 restarts the leader's alternation at its last bit, so that a 1E
    // further on reads, one bit early, as a sync byte behind a long leader.
    const Bytes early = join({repeat(0x55, 8), hex("15"), repeat(0x55, 8), hex("1E"), repeat(0x55, 8)});
    cases.push_back({"leader_bytes_reading_as_a_sync_a_bit_early_before_the_first_block",
                     join({early, good, end}),
                     {{26, 0x01, 3, true}, {34, 0xFF, 0, true}}});

    // A block whose sync byte reads 3D is bytes between blocks, and its data
    // holds one 0x55 and a sync byte three bits off.
    Bytes unsynced = block_bytes(
        0x01, holding_off_alignment(hex("11 22"), join({hex("55"), false_block}), 3, hex("33 44")));
    unsynced[0] = 0x3D;
    const std::size_t after_unsynced = 16 + good.size() + 2 + unsynced.size() + 1;
    cases.push_back(
        {"pair_a_few_bits_off_in_a_block_whose_sync_byte_is_damaged",
         join({repeat(0x55, 16), good, hex("55 55"), unsynced, hex("55"), good, end}),
         {{16, 0x01, 3, true}, {after_unsynced, 0x01, 3, true}, {after_unsynced + 8, 0xFF, 0, true}}});

    // 55 3C in a leader: the false block there (type 55, 85 bytes long)
    // swallows the next block's sync byte and ends inside its data, which
    // holds one 0x55 and a sync byte three bits off further on.
    const Bytes swallowed = block_bytes(
        0x01, holding_off_alignment(testing_support::pattern(90, 5), join({hex("55"), false_block}), 3,
                                    testing_support::pattern(20, 6)));
    const std::size_t after_swallowed = 16 + good.size() + 8 + swallowed.size() + 1;
    cases.push_back(
        {"pair_planted_in_a_leader",
         join({repeat(0x55, 16), good, hex("55 55 3C 55 55 55 55 55"), swallowed, hex("55"), good, end}),
         {{16, 0x01, 3, true},
          {16 + good.size() + 2, 0x55, 0x55, false},
          {after_swallowed, 0x01, 3, true},
          {after_swallowed + 8, 0xFF, 0, true}}});

    // A leader of four 0x55 and a sync byte three bits off inside a block's
    // data, in a block whose checksum matches and in one whose does not.
    const Bytes leader_inside =
        holding_off_alignment(hex("11 22"), join({repeat(0x55, 4), false_block}), 3, hex("33 44"));
    for (const bool matches : {true, false}) {
        Bytes holding = block_bytes(0x01, leader_inside);
        if (!matches) holding.back() = static_cast<std::uint8_t>(holding.back() ^ 0x10U);
        const std::size_t next = 16 + holding.size() + 1;
        cases.push_back({std::string("leader_a_few_bits_off_inside_a_block_") +
                             (matches ? "that_is_good" : "that_is_bad"),
                         join({repeat(0x55, 16), holding, hex("55"), good, end}),
                         {{16, 0x01, static_cast<std::uint8_t>(leader_inside.size()), matches},
                          {next, 0x01, 3, true},
                          {next + 8, 0xFF, 0, true}}});
    }
    return cases;
}

class AlignedImageWithSyncLikeDamage : public ::testing::TestWithParam<SyncLikeCase> {};

TEST_P(AlignedImageWithSyncLikeDamage, ComesOutAsItIs) {
    // Damage that reads as a leader and a sync byte at another alignment
    // than the image's bytes: a reader of the image reads them at its byte
    // boundaries, and no good block framed from there shows a slip.
    const Heard heard = frame_image(bits_of(GetParam().image));
    EXPECT_EQ(heard.bytes, GetParam().image);
    expect_blocks(heard, GetParam().blocks);
}

INSTANTIATE_TEST_SUITE_P(Damaged, AlignedImageWithSyncLikeDamage, ::testing::ValuesIn(sync_like_cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace

namespace {

struct ProvedSlipCase {
    std::string name;
    Bits bits;
    Bytes bytes;  // the image as it holds once the slip is mended
    std::vector<Expected> blocks;
};

void PrintTo(const ProvedSlipCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<ProvedSlipCase> proved_slip_cases() {
    std::vector<ProvedSlipCase> cases;
    // One bit gained, then one lost, in the leaders between blocks.
    const Bytes first = join({repeat(0x55, 8), hex("3C 01 01 07 09")});
    const Bytes second = join({repeat(0x55, 8), hex("3C 01 02 10 20 33")});
    const Bytes third = join({repeat(0x55, 8), hex("3C FF 00 FF")});
    Bits second_bits = bits_of(second);
    second_bits.erase(second_bits.begin());
    cases.push_back({"leaders_between_blocks_a_bit_long_then_a_bit_short",
                     join_bits({bits_of(first), pattern("0"), bits_of(second), second_bits, bits_of(third)}),
                     join({first, second, repeat(0x55, 7), hex("3C 01 02 10 20 33"), third}),
                     {{8, 0x01, 1, true}, {21, 0x01, 2, true}, {34, 0x01, 2, true}, {48, 0xFF, 0, true}}});

    // A block whose length reads 200 swallows the next, two bits off; the
    // image ends inside it. It is cut where the second framing's seven
    // leader bytes start: at the old alignment the two bits and the first
    // leader byte's first six read 57, heard before the cut. The rest is
    // completed with zeros and a checksum that cannot match.
    const Bytes head = join({repeat(0x55, 8), hex("3C 01 C8 01 02")});
    const Bytes next = join({repeat(0x55, 8), hex("3C 01 01 07 09")});
    Bytes completed = join({head, hex("57"), Bytes(197, 0x00)});
    completed.push_back(static_cast<std::uint8_t>(0x01 + 0xC8 + 0x01 + 0x02 + 0x57 + 1));
    cases.push_back({"length_swallowing_the_next_block_two_bits_off",
                     join_bits({bits_of(head), pattern("11"), bits_of(next)}),
                     join({completed, repeat(0x55, 7), hex("3C 01 01 07 09")}),
                     {{8, 0x01, 0xC8, false}, {219, 0x01, 1, true}}});

    // A bit-shifted image whose first block fails: its bytes stand at the
    // alignment of the first good block, every one before it too.
    Bytes damaged = two_files();
    damaged[512 + 5] ^= 0x01U;
    cases.push_back({"bit_shifted_image_whose_first_block_fails",
                     join_bits({pattern("011"), bits_of(damaged), pattern("10")}),
                     damaged,
                     {{512, 0x00, 15, false},
                      {1043, 0x01, 3, true},
                      {1058, 0xFF, 0, true},
                      {1575, 0x00, 15, true},
                      {1602, 0xFF, 0, true}}});

    // A bit-shifted image whose leader byte three before the first sync byte
    // is damaged: that byte is the image's as much as any before it.
    Bytes leader_damaged = two_files();
    leader_damaged[512 - 3] = 0x57;
    cases.push_back({"bit_shifted_image_with_a_damaged_leader_byte_just_before_its_first_block",
                     join_bits({pattern("10110"), bits_of(leader_damaged)}),
                     leader_damaged,
                     {{512, 0x00, 15, true},
                      {1043, 0x01, 3, true},
                      {1058, 0xFF, 0, true},
                      {1575, 0x00, 15, true},
                      {1602, 0xFF, 0, true}}});

    // A bit-shifted image whose leader reads, a bit early, as a sync byte
    // (15 and 1E, as in an aligned image above): two alignments off the
    // file's byte boundaries, and neither is the image's own until a good
    // block shows which.
    const Bytes early = join({repeat(0x55, 8), hex("15"), repeat(0x55, 8), hex("1E"), repeat(0x55, 8)});
    const Bytes early_image = join({early, hex("3C 01 03 A1 B2 C3 1A 55 3C FF 00 FF")});
    cases.push_back({"bit_shifted_image_whose_leader_reads_as_a_sync_a_bit_early",
                     join_bits({pattern("011"), bits_of(early_image), pattern("1")}),
                     early_image,
                     {{26, 0x01, 3, true}, {34, 0xFF, 0, true}}});

    // The same with 9E 00 00 00: read a bit early, a whole block (01, no
    // data, a checksum that fails) ends in the leader before the first block.
    const Bytes false_block_image = join({repeat(0x55, 8), hex("15"), repeat(0x55, 8), hex("9E 00 00 00"),
                                          repeat(0x55, 8), hex("3C 01 03 A1 B2 C3 1A 55 3C FF 00 FF")});
    cases.push_back({"bit_shifted_image_whose_leader_holds_a_false_block_a_bit_early",
                     join_bits({pattern("011"), bits_of(false_block_image), pattern("1")}),
                     false_block_image,
                     {{29, 0x01, 3, true}, {37, 0xFF, 0, true}}});
    return cases;
}

class ProvedSlip : public ::testing::TestWithParam<ProvedSlipCase> {};

TEST_P(ProvedSlip, MovesAnImagesAlignment) {
    // A good block at another alignment shows that the image's bits
    // slipped there: its bytes are placed at byte boundaries again.
    const Heard heard = frame_image(GetParam().bits);
    EXPECT_EQ(heard.bytes, GetParam().bytes);
    expect_blocks(heard, GetParam().blocks);
}

INSTANTIATE_TEST_SUITE_P(Slipped, ProvedSlip, ::testing::ValuesIn(proved_slip_cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace

TEST(BitFramer, BitShiftedImageWhoseBlocksAllFailComesOutAligned) {
    // No good block shows where its bytes lie, and no sync byte sits at the
    // file's byte boundaries: they lie where its first block was framed,
    // whether the image ends soon or runs on past the 64 KiB of bits kept
    // before a first block (the framer settles on that alignment after 32 KiB).
    for (const std::size_t blocks : {2U, 260U}) {
        Bytes image = repeat(0x55, 128);
        for (std::size_t i = 0; i < blocks; ++i) {
            Bytes bad = block_bytes(0x01, testing_support::pattern(255, static_cast<unsigned>(i)));
            bad.back() = static_cast<std::uint8_t>(bad.back() ^ 0x01U);
            image = join({image, bad, repeat(0x55, 8)});
        }
        const Heard heard = frame_image(join_bits({pattern("10110"), bits_of(image), pattern("1")}));
        EXPECT_TRUE(heard.bytes == image) << blocks << " blocks";
        EXPECT_EQ(heard.blocks.size(), blocks);
    }
}
