#include "cassette_writer.h"

#include <gtest/gtest.h>

#include "support/hex.h"
#include "support/tape_blocks.h"

using namespace tapejoin;
using testing_support::Bytes;
using testing_support::hex;
using testing_support::join;
using testing_support::repeat;

namespace {

Bytes cassette_file(const Bytes& data, std::string_view name, std::uint16_t load, std::uint32_t length,
                    std::uint16_t exec) {
    ByteSink out;
    write_cassette_file(out, data, name, load, length, exec);
    return out;
}

Bytes cassette_file(const Bytes& data, std::string_view name = "DEFAULT", std::uint16_t load = 0,
                    std::uint16_t exec = 0) {
    return cassette_file(data, name, load, static_cast<std::uint32_t>(data.size()), exec);
}

Bytes namefile_block_of(const Bytes& file) {
    return Bytes(file.begin() + 512, file.begin() + 512 + 19);
}

}  // namespace

TEST(CassetteWriter, ThreeBytesMakeLeaderNamefileOneDataBlockAndEnd) {
    const Bytes expected = join({
        repeat(0x55, 512),
        hex("3C 00 0F  44 45 46 41 55 4C 54 20  02 00 00  0E 00  0E 00  52"),
        repeat(0x55, 504),
        repeat(0x55, 8),
        hex("3C 01 03  12 34 56  A0"),
        repeat(0x55, 8),
        hex("3C FF 00 FF"),
        hex("55"),
    });
    EXPECT_EQ(cassette_file(hex("12 34 56"), "DEFAULT", 0x0E00, 0x0E00), expected);
}

TEST(CassetteWriter, EmptyProgramHasNoDataBlocksAndNoLongLeader) {
    const Bytes expected = join({
        repeat(0x55, 512),
        hex("3C 00 0F 44 45 46 41 55 4C 54 20 02 00 00 00 00 00 00 36"),
        repeat(0x55, 8),
        hex("3C FF 00 FF 55"),
    });
    EXPECT_EQ(cassette_file({}), expected);
    EXPECT_EQ(expected.size(), 544U);
}

TEST(CassetteWriter, NamefileChecksumCountsTheRaisedName) {
    EXPECT_EQ(namefile_block_of(cassette_file({}, "demo", 0x0E00, 0x0E00)),
              hex("3C 00 0F 44 45 4D 4F 20 20 20 20 02 00 00 0E 00 0E 00 D2"));
}

TEST(CassetteWriter, ExecutionAddressStandsBeforeLoadAddress) {
    const Bytes block = namefile_block_of(cassette_file({}, "X", 0x0600, 0x0610));
    EXPECT_EQ(Bytes(block.begin() + 3 + 11, block.begin() + 3 + 15), hex("06 10 06 00"));
}

TEST(CassetteWriter, ChecksumWrapsToZero) {
    ByteSink out;
    write_block(out, BLOCK_DATA, hex("FE"));
    EXPECT_EQ(out, hex("3C 01 01 FE 00"));
}

TEST(CassetteWriter, LeaderAndSyncValuesInDataAreWrittenOnce) {
    ByteSink out;
    write_block(out, BLOCK_DATA, hex("55 3C 55"));
    EXPECT_EQ(out, hex("3C 01 03 55 3C 55 EA"));
}

TEST(CassetteWriter, FillWritesExactCount) {
    for (const std::uint16_t count : {0, 1, 15, 16, 17, 504, 512}) {
        ByteSink out;
        write_fill(out, 0xAB, count);
        EXPECT_EQ(out, repeat(0xAB, count)) << count;
    }
}

struct NameCase {
    const char* title;
    std::string name;
    const char* field;
};

void PrintTo(const NameCase& name_case, std::ostream* os) {
    *os << name_case.title;
}

class NameField : public ::testing::TestWithParam<NameCase> {};

TEST_P(NameField, IsEightBytesInCapitals) {
    const Bytes block = namefile_block_of(cassette_file({}, GetParam().name, 0, 0));
    EXPECT_EQ(block[2], 0x0F);
    EXPECT_EQ(Bytes(block.begin() + 3, block.begin() + 11), hex(GetParam().field));
    EXPECT_EQ(block[11], 0x02) << "file type directly after the name field";
    const auto field = name_field(GetParam().name);
    EXPECT_EQ(Bytes(field.begin(), field.end()), hex(GetParam().field));
}

INSTANTIATE_TEST_SUITE_P(
    Names, NameField,
    ::testing::Values(NameCase{"empty_is_all_spaces", "", "20 20 20 20 20 20 20 20"},
                      NameCase{"eight_letters_fill_it", "abcdefgh", "41 42 43 44 45 46 47 48"},
                      NameCase{"longer_is_cut_to_eight", "longername", "4C 4F 4E 47 45 52 4E 41"},
                      NameCase{"digits_and_marks_stay", "a1-z.", "41 31 2D 5A 2E 20 20 20"},
                      NameCase{"only_a_to_z_raised", "`{\x80\xE9\xFFzA", "60 7B 80 E9 FF 5A 41 20"},
                      NameCase{"an_image_name_is_a_name_too", "c.cas", "43 2E 43 41 53 20 20 20"}),
    [](const auto& info) { return std::string(info.param.title); });

// Sizes counted by hand: 544 fixed bytes, the data, 12 per data block, and
// 504 more leader when there is data.
struct SplitCase {
    std::size_t length;
    std::size_t blocks;
    std::size_t file_size;
};

void PrintTo(const SplitCase& split, std::ostream* os) {
    *os << split.length << " bytes";
}

class BlockSplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(BlockSplit, DataGoesOutIn255ByteBlocksAndOneShorterLast) {
    const std::size_t length = GetParam().length;
    const Bytes data = testing_support::pattern(length);
    const Bytes file = cassette_file(data, "SPLIT", 0x1234, 0x5678);

    EXPECT_EQ(file.size(), GetParam().file_size);
    EXPECT_EQ(cassette_file_size(static_cast<std::uint32_t>(length)), GetParam().file_size);

    const auto reading = testing_support::read_tape(file);
    ASSERT_TRUE(reading.faults.empty()) << reading.faults.front();
    ASSERT_EQ(reading.files.size(), 1U);
    const auto& tape = reading.files[0];
    EXPECT_EQ(tape.data, data);
    EXPECT_EQ(tape.load_address, 0x1234);
    EXPECT_EQ(tape.exec_address, 0x5678);

    const std::size_t data_blocks = tape.blocks.size() - 2;
    EXPECT_EQ(data_blocks, GetParam().blocks);
    for (std::size_t i = 1; i + 1 < tape.blocks.size(); ++i) {
        const bool last = i + 2 == tape.blocks.size();
        if (!last) {
            EXPECT_EQ(tape.blocks[i].data.size(), 255U) << "block " << i;
        }
        EXPECT_EQ(tape.blocks[i].leader_before, i == 1 ? 512U : 8U) << "block " << i;
    }
    EXPECT_EQ(tape.blocks.back().leader_before, 8U);
    EXPECT_EQ(file.back(), 0x55);
}

INSTANTIATE_TEST_SUITE_P(Lengths, BlockSplit,
                         ::testing::Values(SplitCase{1, 1, 1061}, SplitCase{254, 1, 1314},
                                           SplitCase{255, 1, 1315}, SplitCase{256, 2, 1328},
                                           SplitCase{509, 2, 1581}, SplitCase{510, 2, 1582},
                                           SplitCase{511, 3, 1595}, SplitCase{65535, 257, 69667},
                                           SplitCase{65536, 258, 69680}),
                         [](const auto& info) { return "length_" + std::to_string(info.param.length); });

TEST(CassetteWriter, LengthPastTheDataIsFilledWithZeros) {
    const Bytes file = cassette_file(hex("01 02"), "PAD", 0, 5, 0);
    const auto reading = testing_support::read_tape(file);
    ASSERT_TRUE(reading.faults.empty());
    EXPECT_EQ(reading.files.at(0).data, hex("01 02 00 00 00"));
}

TEST(CassetteWriter, TwoCallsGiveTwoFilesBackToBack) {
    ByteSink out;
    write_cassette_file(out, hex("AA"), "ONE", 1, 1, 1);
    const std::size_t first = out.size();
    write_cassette_file(out, hex("BB CC"), "TWO", 2, 2, 2);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(first)),
              cassette_file(hex("AA"), "ONE", 1, 1));
    EXPECT_EQ(Bytes(out.begin() + static_cast<std::ptrdiff_t>(first), out.end()),
              cassette_file(hex("BB CC"), "TWO", 2, 2));
    const auto reading = testing_support::read_tape(out);
    EXPECT_TRUE(reading.faults.empty());
    EXPECT_EQ(reading.files.size(), 2U);
}
