// tapelist: its names and rows, and the built tool run on real images.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "bin_image.h"
#include "support/hex.h"
#include "support/run_program.h"
#include "support/scratch.h"
#include "support/tape_images.h"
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

testing_support::ProgramResult tapelist(const std::vector<std::string>& arguments,
                                        const testing_support::ScratchDir& dir) {
    return testing_support::run_program(TAPELIST_EXE, arguments, dir.path());
}

const std::string kHeader =
    "    #  NAME      TYPE  MODE    GAPS     LOAD   EXEC   LENGTH  BLOCKS      OFFSET\n";

}  // namespace

TEST(Tapelist, ListsEachFileOfEachImage) {
    testing_support::ScratchDir dir;
    testing_support::write_file(
        dir.path() / "a.cas",
        testing_support::cassette_image({{hex("39"), "hello", 0x0E00, 0x0E00},
                                         {testing_support::pattern(600), "big one", 0x1234, 0xABCD}}));
    testing_support::write_file(dir.path() / "b.cas", testing_support::cassette_image({{{}, "", 0, 0}}));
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

TEST(Tapelist, ShippedExampleListsAsOneFileAndExtractsToItself) {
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

class TapelistFaults : public ::testing::TestWithParam<testing_support::DamageCase> {};

// The listing's rows and fault lines, whichever order they come in.
struct ListingLines {
    std::vector<std::uint64_t> row_offsets;
    std::vector<std::string> faults;
};

ListingLines split_listing(const std::string& output) {
    ListingLines lines;
    std::istringstream in(output);
    std::string line;
    std::getline(in, line);  // the header
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.starts_with("fault at offset ")) {
            lines.faults.push_back(line);
        } else {
            lines.row_offsets.push_back(std::stoull(line.substr(line.find_last_of(' ') + 1)));
        }
    }
    return lines;
}

TEST_P(TapelistFaults, ListsEveryFileAndEachFaultAtItsOffset) {
    const testing_support::DamageCase& damage = GetParam();
    testing_support::ScratchDir dir;
    testing_support::write_file(dir.path() / "t.cas", damage.image);
    const auto result = tapelist({"t.cas"}, dir);
    const ListingLines lines = split_listing(result.standard_output);
    std::vector<std::string> expected;
    for (const auto& fault : damage.faults) expected.push_back(testing_support::expected_fault_line(fault));
    EXPECT_EQ(lines.faults, expected);
    EXPECT_EQ(lines.row_offsets, damage.file_offsets);
    EXPECT_EQ(result.standard_error, "");
    EXPECT_EQ(result.exit_status, damage.faults.empty() ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(Damage, TapelistFaults, ::testing::ValuesIn(testing_support::damage_cases()),
                         [](const auto& info) { return testing_support::test_name(info.param.title); });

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
    EXPECT_EQ(missing.standard_error, testing_support::console_text(
                                          "tapelist: cannot read missing.cas: No such file or directory\n"));
    const auto folder = tapelist({"."}, dir);
    EXPECT_EQ(folder.exit_status, 2);
    EXPECT_EQ(folder.standard_error,
              testing_support::console_text("tapelist: cannot read .: Is a directory\n"));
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
        testing_support::cassette_image(
            {{hex("01"), "SAME", 0, 0}, {hex("02"), "same", 0, 0}, {hex("03"), "KEEP", 0, 0}}));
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
    Bytes image = testing_support::cassette_image({{hex("10 20 30"), "BAD", 0x0E00, 0x0E00}});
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
    const Bytes one = testing_support::cassette_image({{testing_support::pattern(65535), "BIG", 0, 0}});
    {
        std::ofstream out(dir.path() / "large.cas", std::ios::binary);
        for (int i = 0; i < 1000; ++i)
            out.write(reinterpret_cast<const char*>(one.data()), static_cast<std::streamsize>(one.size()));
    }  // about 66 MiB
    const auto result = tapelist({"large.cas"}, dir);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_LT(result.max_resident_kib, 8 * 1024) << "peak memory in KiB";
}
