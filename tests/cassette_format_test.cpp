#include "cassette_format.h"

#include <gtest/gtest.h>

#include "support/hex.h"

using namespace tapejoin;
using testing_support::Bytes;
using testing_support::hex;

namespace {

NameBytes stored_name(const char (&text)[NAME_FIELD_SIZE + 1]) {
    NameBytes name{};
    for (std::size_t i = 0; i < NAME_FIELD_SIZE; ++i) {
        name[i] = static_cast<std::uint8_t>(text[i]);
    }
    return name;
}

Bytes bytes_of(std::span<const std::uint8_t> span) {
    return {span.begin(), span.end()};
}

}  // namespace

TEST(CassetteFormat, NamefileEncodesExecutionBeforeLoadAddress) {
    NamefileInfo info;
    info.name = stored_name("DEMO    ");
    info.file_type = 0x02;
    info.ascii_flag = 0xFF;
    info.gap_flag = 0x01;
    info.exec_address = 0x1234;
    info.load_address = 0xABCD;
    EXPECT_EQ(bytes_of(encode_namefile(info)), hex("44 45 4D 4F 20 20 20 20  02 FF 01  12 34  AB CD"));
}

TEST(CassetteFormat, NamefileDecodesEveryField) {
    const NamefileInfo info = decode_namefile(hex("41 42 43 20 20 20 20 20  01 FF 80  E0 01  0E 02"));
    EXPECT_EQ(info.name, stored_name("ABC     "));
    EXPECT_EQ(info.file_type, 0x01);
    EXPECT_EQ(info.ascii_flag, 0xFF);
    EXPECT_EQ(info.gap_flag, 0x80);
    EXPECT_EQ(info.exec_address, 0xE001);
    EXPECT_EQ(info.load_address, 0x0E02);
}

TEST(CassetteFormat, ShortNamefileReadsMissingBytesAsZeroAndLongOneIgnoresTheRest) {
    const NamefileInfo shortened = decode_namefile(hex("41 42 43 20 20 20 20 20  02 00 00  0E"));
    EXPECT_EQ(shortened.exec_address, 0x0E00);
    EXPECT_EQ(shortened.load_address, 0x0000);
    const NamefileInfo longer =
        decode_namefile(hex("41 42 43 20 20 20 20 20  02 00 00  0E 00  0F 00  99 99"));
    EXPECT_EQ(longer.load_address, 0x0F00);
    EXPECT_EQ(decode_namefile({}).name, NameBytes{});
}

TEST(CassetteFormat, TrimmedNameDropsOnlyTrailingSpaces) {
    EXPECT_EQ(bytes_of(trimmed_name(stored_name(" A  B   "))), hex("20 41 20 20 42"));
    EXPECT_TRUE(trimmed_name(stored_name("        ")).empty());
    EXPECT_EQ(bytes_of(trimmed_name(stored_name("ABCDEFGH"))).size(), 8U);
}

TEST(CassetteFormat, TwoByteFieldsAreBigEndianWhateverTheHighBit) {
    EXPECT_EQ(bytes_of(big_endian_bytes(0xFF01)), hex("FF 01"));
    EXPECT_EQ(big_endian_value(0xFF, 0x01), 0xFF01);
    EXPECT_EQ(big_endian_value(0x01, 0xFF), 0x01FF);
}

TEST(CassetteFormat, ChecksumSumsTypeLengthAndDataModulo256) {
    EXPECT_EQ(block_checksum(BLOCK_EOF, {}), 0xFF);
    EXPECT_EQ(block_checksum(BLOCK_DATA, hex("12 34 56")), 0xA0);
    EXPECT_EQ(block_checksum(BLOCK_DATA, hex("FE")), 0x00);
}

TEST(CassetteFormat, ByteGoesToTapeLeastSignificantBitFirst) {
    // The sync byte 0x3C is 0011 1100: on tape it is two 0s, four 1s, two 0s;
    // 0x01 sends its 1 first and 0x80 last.
    const struct {
        std::uint8_t byte;
        const char* on_tape;
    } cases[] = {{0x3C, "00111100"}, {0x01, "10000000"}, {0x80, "00000001"}, {0xA0, "00000101"}};
    for (const auto& c : cases) {
        std::string sent;
        for (unsigned i = 0; i < BITS_PER_BYTE; ++i) {
            sent += tape_bit(c.byte, i) ? '1' : '0';
        }
        EXPECT_EQ(sent, c.on_tape) << "byte " << static_cast<unsigned>(c.byte);
    }
}

TEST(CassetteFormat, StringToUpperChangesOnlyAtoZ) {
    std::string text = "az`{AZ09@[\x80\xFF";
    string_to_upper(text);
    EXPECT_EQ(text, "AZ`{AZ09@[\x80\xFF");
}

TEST(CassetteFormat, StringToLowerChangesOnlyAtoZ) {
    std::string text = "AZaz@[`{09\x80\xC9";
    string_to_lower(text);
    EXPECT_EQ(text, "azaz@[`{09\x80\xC9");
}

TEST(CassetteFormat, EmptyProgramSizeIsTheFixedPart) {
    EXPECT_EQ(cassette_file_size(0), 544U);
    EXPECT_EQ(data_block_count(0), 0U);
}
