// tapelist: its names and rows, and the built tool run on real images.
#include <gtest/gtest.h>

#include <fstream>

#include "bin_image.h"
#include "cassette_writer.h"
#include "support/hex.h"
#include "support/run_program.h"
#include "support/scratch.h"
#include "tape_extraction.h"
#include "tape_listing.h"

using namespace tapejoin;
using testing_support::Bytes;
using testing_support::hex;

namespace {

std::array<std::uint8_t, 8> field(const std::string& eight) {
    std::array<std::uint8_t, 8> name{};
    for (std::size_t i = 0; i < 8; ++i) name[i] = static_cast<std::uint8_t>(eight.at(i));
    return name;
}

struct NameCase {
    std::string stored;  // exactly 8 bytes
    const char* shown;
    const char* file_name;
};

class TapeNames : public ::testing::TestWithParam<NameCase> {};

}  // namespace

TEST_P(TapeNames, AreShownAndMadeSafe) {
    EXPECT_EQ(shown_name(field(GetParam().stored)), GetParam().shown);
    EXPECT_EQ(safe_file_name(field(GetParam().stored), 0x02), GetParam().file_name);
}

INSTANTIATE_TEST_SUITE_P(
    Names, TapeNames,
    ::testing::Values(NameCase{"HELLO   ", "HELLO", "HELLO.bin"},
                      NameCase{"ABCDEFGH", "ABCDEFGH", "ABCDEFGH.bin"},
                      NameCase{"        ", "", "UNNAMED.bin"}, NameCase{"A B     ", "A B", "A_B.bin"},
                      NameCase{"../ETC  ", "../ETC", "___ETC.bin"}, NameCase{"..      ", "..", "__.bin"},
                      NameCase{"C.CAS   ", "C.CAS", "C_CAS.bin"},
                      NameCase{std::string("A/B\\C\x01\x7F\xFF", 8), "A/B\\C\\x01\\x7F\\xFF", "A_B_C___.bin"},
                      NameCase{std::string("\0\0\0\0\0\0\0\0", 8), "\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00",
                               "________.bin"}));

TEST(TapeNames, ExtensionFollowsTheFileType) {
    EXPECT_EQ(safe_file_name(field("PROG    "), 0x00), "PROG.bas");
    EXPECT_EQ(safe_file_name(field("PROG    "), 0x01), "PROG.dat");
    EXPECT_EQ(safe_file_name(field("PROG    "), 0x07), "PROG.raw");
    EXPECT_EQ(file_type_text(0x00), "BASIC");
    EXPECT_EQ(file_type_text(0x01), "DATA");
    EXPECT_EQ(file_type_text(0x02), "ML");
    EXPECT_EQ(file_type_text(0xA5), "0xA5");
}

TEST(NameRegistry, NumbersNamesThatWouldCollideOnAnyFileSystem) {
    NameRegistry names;
    EXPECT_EQ(names.claim("HELLO.bin"), "HELLO.bin");
    EXPECT_EQ(names.claim("HELLO.bin"), "HELLO-2.bin");
    EXPECT_EQ(names.claim("hello.BIN"), "hello-3.BIN");
    EXPECT_EQ(names.claim("HELLO-2.bin"), "HELLO-2-2.bin");
    EXPECT_EQ(names.claim("OTHER.bin"), "OTHER.bin");
}

TEST(BinFileBytes, IsOneSegmentWithItsPostamble) {
    EXPECT_EQ(bin_file_bytes(hex("12 34 56"), 0x0E00, 0x0E02), hex("00 00 03 0E 00 12 34 56 FF 00 00 0E 02"));
    EXPECT_EQ(bin_file_bytes({}, 0x0600, 0x0000), hex("00 00 00 06 00 FF 00 00 00 00"));
}

namespace {

Bytes image_of(std::initializer_list<std::tuple<Bytes, const char*, std::uint16_t, std::uint16_t>> files) {
    ByteSink out;
    for (const auto& [data, name, load, exec] : files) {
        write_cassette_file(out, data, name, load, static_cast<std::uint32_t>(data.size()), exec);
    }
    return out;
}

testing_support::ProgramResult tapelist(const std::vector<std::string>& arguments,
                                        const testing_support::ScratchDir& dir) {
    return testing_support::run_program(TAPELIST_EXE, arguments, dir.path());
}

const std::string kHeader =
    "    #  NAME      TYPE  MODE    GAPS     LOAD   EXEC   LENGTH  BLOCKS      OFFSET\n";

}  // namespace

TEST(Tapelist, ListsEachFileOfEachImage) {
    testing_support::ScratchDir dir;
    testing_support::write_file(dir.path() / "a.cas",
                                image_of({{hex("39"), "hello", 0x0E00, 0x0E00},
                                          {testing_support::pattern(600), "big one", 0x1234, 0xABCD}}));
    testing_support::write_file(dir.path() / "b.cas", image_of({{{}, "", 0, 0}}));
    const auto result = tapelist({"a.cas", "b.cas"}, dir);
    EXPECT_EQ(
        result.standard_output,
        testing_support::console_text(
            "a.cas:\n" + kHeader +
            "    1  HELLO     ML    BINARY  NO GAPS  $0E00  $0E00       1       1         512\n"
            "    2  BIG ONE   ML    BINARY  NO GAPS  $1234  $ABCD     600       3        1573\n"
            "\nb.cas:\n" +
            kHeader + "    1            ML    BINARY  NO GAPS  $0000  $0000       0       0         512\n"));
    EXPECT_EQ(result.standard_error, "");
    EXPECT_EQ(result.exit_status, 0);
}

TEST(Tapelist, TheShippedExampleAsTheReadmeShowsIt) {
    testing_support::ScratchDir dir;
    const std::string example = std::string(EXAMPLES_DIR) + "/hello.bin";
    const auto joined = testing_support::run_program(TAPEJOIN_EXE, {"hello.cas", example}, dir.path());
    EXPECT_EQ(joined.exit_status, 0);
    const auto listed = tapelist({"hello.cas"}, dir);
    EXPECT_EQ(
        listed.standard_output,
        testing_support::console_text(
            kHeader + "    1  DEFAULT   ML    BINARY  NO GAPS  $0E00  $0E00      53       1         512\n"));
    const auto extracted = tapelist({"--extract", "out", "hello.cas"}, dir);
    EXPECT_EQ(extracted.exit_status, 0);
    EXPECT_EQ(testing_support::read_file(dir.path() / "out" / "DEFAULT.bin"),
              testing_support::read_file(example));
}

TEST(Tapelist, ShowsOtherFileTypesAndFlags) {
    testing_support::ScratchDir dir;
    // A BASIC program in ASCII with gaps, as a real machine saves it; checksum by hand.
    const Bytes image = testing_support::join(
        {testing_support::repeat(0x55, 128), hex("3C 00 0F 50 52 4F 47 20 20 20 20 00 FF FF 00 00 00 00 C5"),
         testing_support::repeat(0x55, 128), hex("3C FF 00 FF")});
    testing_support::write_file(dir.path() / "basic.cas", image);
    const auto result = tapelist({"basic.cas"}, dir);
    EXPECT_EQ(
        result.standard_output,
        testing_support::console_text(
            kHeader + "    1  PROG      BASIC ASCII   GAPS     $0000  $0000       0       0         128\n"));
    EXPECT_EQ(result.exit_status, 0);
}

struct DamagedImage {
    const char* title;
    std::size_t flip, cut_to, insert_at, erase_at, erase_count;
    const char* fault_lines;
};

class TapelistFaults : public ::testing::TestWithParam<DamagedImage> {};

void PrintTo(const DamagedImage& c, std::ostream* os) {
    *os << c.title;
}

TEST_P(TapelistFaults, ListsEachFaultAtItsOffset) {
    // ALPHA: namefile at 512, data blocks at 1043 and 1310, end-of-file block at 1367;
    // BETA starts at 1372: namefile at 1884, data block at 2415, end at 2437.
    Bytes image = image_of({{testing_support::pattern(300), "ALPHA", 0x0E00, 0x0E00},
                            {testing_support::pattern(10), "BETA", 0x0E00, 0x0E00}});
    const DamagedImage& c = GetParam();
    if (c.flip != 0) image[c.flip] ^= 0x80;
    if (c.cut_to != 0) image.resize(c.cut_to);
    if (c.insert_at != 0)
        image.insert(image.begin() + static_cast<std::ptrdiff_t>(c.insert_at), {0x00, 0x11});
    if (c.erase_count != 0) {
        image.erase(image.begin() + static_cast<std::ptrdiff_t>(c.erase_at),
                    image.begin() + static_cast<std::ptrdiff_t>(c.erase_at + c.erase_count));
    }
    testing_support::ScratchDir dir;
    testing_support::write_file(dir.path() / "t.cas", image);
    const auto result = tapelist({"t.cas"}, dir);
    const std::string& out = result.standard_output;
    EXPECT_EQ(out.substr(out.find("fault") == std::string::npos ? out.size() : out.find("fault")),
              testing_support::console_text(c.fault_lines));
    EXPECT_EQ(result.exit_status, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Damage, TapelistFaults,
    ::testing::Values(DamagedImage{"flipped_data_byte", 1310 + 3 + 44, 0, 0, 0, 0,
                                   "fault at offset 1310 (file 1): block checksum does not match\n"},
                      DamagedImage{"cut_tail", 0, 2439, 0, 0, 0,
                                   "fault at offset 2437 (file 2): block cut short by the end of the image\n"
                                   "fault at offset 1884 (file 2): file has no end-of-file block\n"},
                      DamagedImage{"junk_between_files", 0, 0, 1372, 0, 0,
                                   "fault at offset 1372: bytes that are neither leader nor a block\n"},
                      DamagedImage{"lost_end_of_file_block", 0, 0, 0, 1367, 4,
                                   "fault at offset 512 (file 1): file has no end-of-file block\n"}),
    [](const auto& info) { return std::string(info.param.title); });

TEST(Tapelist, UsageAndUnreadableImages) {
    testing_support::ScratchDir dir;
    const auto help = tapelist({"--help"}, dir);
    EXPECT_EQ(help.exit_status, 0);
    EXPECT_TRUE(help.standard_output.starts_with("Usage: tapelist")) << help.standard_output;
    const auto version = tapelist({"--version"}, dir);
    EXPECT_EQ(version.standard_output, testing_support::console_text("tapelist 0.1.0\n"));
    EXPECT_EQ(version.exit_status, 0);

    for (const std::vector<std::string>& wrong :
         {std::vector<std::string>{}, {"--bogus", "a.cas"}, {"--extract"}, {"--force", "a.cas"}}) {
        const auto result = tapelist(wrong, dir);
        EXPECT_EQ(result.exit_status, 2);
        EXPECT_EQ(result.standard_output, "");
        EXPECT_TRUE(result.standard_error.starts_with("tapelist: ")) << result.standard_error;
    }
    const auto missing = tapelist({"missing.cas"}, dir);
    EXPECT_EQ(missing.exit_status, 2);
    EXPECT_EQ(missing.standard_error, testing_support::console_text("tapelist: cannot read missing.cas\n"));
    const auto folder = tapelist({"."}, dir);
    EXPECT_EQ(folder.exit_status, 2);
}

class RoundTrip : public ::testing::TestWithParam<std::size_t> {};

TEST_P(RoundTrip, TapejoinThenExtractGivesTheBinFileBack) {
    testing_support::ScratchDir dir;
    const std::size_t length = GetParam();
    const Bytes bin = bin_file_bytes(testing_support::pattern(length, 9), 0x0E00, 0x0E07);
    testing_support::write_file(dir.path() / "in.bin", bin);
    const std::string tape_name = "prog" + std::to_string(length);
    ASSERT_EQ(testing_support::run_program(TAPEJOIN_EXE, {"-q", "t.cas", "in.bin", tape_name}, dir.path())
                  .exit_status,
              0);

    const auto result = tapelist({"--extract", "out", "t.cas"}, dir);
    EXPECT_EQ(result.exit_status, 0) << result.standard_error;
    std::string stored = tape_name.substr(0, 8);
    for (char& c : stored) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(testing_support::read_file(dir.path() / "out" / (stored + ".bin")), bin);
}

INSTANTIATE_TEST_SUITE_P(Sizes, RoundTrip, ::testing::Values(0, 1, 254, 255, 256, 65526));

TEST(TapelistExtract, NeverOverwritesAndNumbersCollisions) {
    testing_support::ScratchDir dir;
    testing_support::write_file(
        dir.path() / "t.cas",
        image_of({{hex("01"), "SAME", 0, 0}, {hex("02"), "same", 0, 0}, {hex("03"), "KEEP", 0, 0}}));
    std::filesystem::create_directory(dir.path() / "out");
    testing_support::write_file(dir.path() / "out" / "KEEP.bin", hex("AA"));
    const auto result = tapelist({"--extract", "out", "t.cas"}, dir);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.standard_output,
              testing_support::console_text(
                  "extracted file 1 (SAME) to out/SAME.bin\nextracted file 2 (SAME) to out/SAME-2.bin\n"));
    EXPECT_EQ(result.standard_error,
              testing_support::console_text("tapelist: out/KEEP.bin exists; file 3 (KEEP) skipped\n"));
    EXPECT_EQ(testing_support::read_file(dir.path() / "out" / "SAME-2.bin"),
              hex("00 00 01 00 00 02 FF 00 00 00 00"));
    EXPECT_EQ(testing_support::read_file(dir.path() / "out" / "KEEP.bin"), hex("AA"));
}

TEST(TapelistExtract, FaultyFileOnlyWithForce) {
    testing_support::ScratchDir dir;
    Bytes image = image_of({{hex("10 20 30"), "BAD", 0x0E00, 0x0E00}});
    image[1043 + 4] ^= 0xFF;  // the second data byte
    testing_support::write_file(dir.path() / "t.cas", image);

    const auto refused = tapelist({"--extract", "out", "t.cas"}, dir);
    EXPECT_EQ(refused.exit_status, 1);
    EXPECT_EQ(refused.standard_error,
              testing_support::console_text(
                  "tapelist: file 1 (BAD) has faults; not extracted (--force extracts it)\n"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "out" / "BAD.bin"));

    const auto forced = tapelist({"--extract", "out", "--force", "t.cas"}, dir);
    EXPECT_EQ(forced.exit_status, 1);
    EXPECT_EQ(forced.standard_output, testing_support::console_text(
                                          "extracted file 1 (BAD) to out/BAD.bin despite its faults\n"
                                          "fault at offset 1043 (file 1): block checksum does not match\n"));
    EXPECT_EQ(testing_support::read_file(dir.path() / "out" / "BAD.bin"),
              hex("00 00 03 0E 00 10 DF 30 FF 00 00 0E 00"));
}

TEST(Tapelist, MemoryStaysFlatForALargeImage) {
#ifdef TAPEJOIN_SANITIZED
    GTEST_SKIP() << "sanitizers keep shadow memory of their own";
#endif
#ifdef _WIN32
    GTEST_SKIP() << "the child's peak memory is measured on POSIX systems";
#endif
    testing_support::ScratchDir dir;
    const ByteSink one = image_of({{testing_support::pattern(65535), "BIG", 0, 0}});
    {
        std::ofstream out(dir.path() / "large.cas", std::ios::binary);
        for (int i = 0; i < 1000; ++i)
            out.write(reinterpret_cast<const char*>(one.data()), static_cast<std::streamsize>(one.size()));
    }  // about 66 MiB
    const auto result = tapelist({"large.cas"}, dir);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_LT(result.max_resident_kib, 8 * 1024) << "peak memory in KiB";
}
