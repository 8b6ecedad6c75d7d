// tapelist: its names and rows, the notes it gives of what is no aligned image,
// and the built tool run on real images.
#include <gtest/gtest.h>

#include <chrono>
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

void PrintTo(const NameCase& c, std::ostream* os) {
    *os << '"' << c.file_name << '"';
}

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

TEST(NameRegistry, ManyFilesOfOneNameTakeLinearTime) {
    // Rescanning from 2 for every file makes 100,500 claims take minutes.
    NameRegistry names;
    const auto start = std::chrono::steady_clock::now();
    std::string last;
    for (int i = 0; i < 100500; ++i) last = names.claim("SAME.bin");
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(last, "SAME-100500.bin");
    EXPECT_LT(took.count(), 10.0) << "seconds for 100,500 claims";
}

struct DeviceNameCase {
    const char* title;
    std::string stored;  // exactly 8 bytes
    std::uint8_t file_type;
    const char* file_name;
};

class DeviceNames : public ::testing::TestWithParam<DeviceNameCase> {};

void PrintTo(const DeviceNameCase& c, std::ostream* os) {
    *os << c.title;
}

TEST_P(DeviceNames, NeverBecomeADeviceOnAnySystem) {
    EXPECT_EQ(safe_file_name(field(GetParam().stored), GetParam().file_type), GetParam().file_name);
}

INSTANTIATE_TEST_SUITE_P(Reserved, DeviceNames,
                         ::testing::Values(DeviceNameCase{"nul", "NUL     ", 0x02, "NUL_.bin"},
                                           DeviceNameCase{"con_lower_case", "con     ", 0x00, "con_.bas"},
                                           DeviceNameCase{"prn", "PRN     ", 0x01, "PRN_.dat"},
                                           DeviceNameCase{"aux_mixed_case", "aUx     ", 0x07, "aUx_.raw"},
                                           DeviceNameCase{"com1", "COM1    ", 0x02, "COM1_.bin"},
                                           DeviceNameCase{"com9", "COM9    ", 0x02, "COM9_.bin"},
                                           DeviceNameCase{"lpt1_lower_case", "lpt1    ", 0x02, "lpt1_.bin"},
                                           DeviceNameCase{"nul_with_a_dot", "NUL.TXT ", 0x02, "NUL_TXT.bin"},
                                           DeviceNameCase{"longer_names_are_files", "CONSOLE ", 0x02,
                                                          "CONSOLE.bin"},
                                           DeviceNameCase{"com10_is_a_file", "COM10   ", 0x02, "COM10.bin"}),
                         [](const auto& info) { return std::string(info.param.title); });

namespace {

testing_support::ProgramResult tapelist(const std::vector<std::string>& arguments,
                                        const testing_support::ScratchDir& dir) {
    return testing_support::run_program(TAPELIST_EXE, arguments, dir.path());
}

const std::string kHeader = "    #  TYPE  MODE    GAPS     LOAD   EXEC   LENGTH  BLOCKS      OFFSET  NAME\n";

}  // namespace

TEST(Tapelist, ListsEachFileOfEachImage) {
    testing_support::ScratchDir dir;
    testing_support::write_file(
        dir.path() / "a.cas",
        testing_support::cassette_image({{hex("39"), "hello", 0x0E00, 0x0E00},
                                         {testing_support::pattern(600), "big one", 0x1234, 0xABCD}}));
    testing_support::write_file(dir.path() / "b.cas", testing_support::cassette_image({{{}, "", 0, 0}}));
    const auto result = tapelist({"a.cas", "b.cas"}, dir);
    EXPECT_EQ(result.standard_output,
              testing_support::console_text(
                  "a.cas:\n" + kHeader +
                  "    1  ML    BINARY  NO GAPS  $0E00  $0E00       1       1         512  HELLO\n"
                  "    2  ML    BINARY  NO GAPS  $1234  $ABCD     600       3        1573  BIG ONE\n"
                  "\nb.cas:\n" +
                  kHeader + "    1  ML    BINARY  NO GAPS  $0000  $0000       0       0         512\n"));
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
            kHeader + "    1  ML    BINARY  NO GAPS  $0E00  $0E00      53       1         512  DEFAULT\n"));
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
            kHeader + "    1  BASIC ASCII   GAPS     $0000  $0000       0       0         128  PROG\n"));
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
    std::getline(in, line);  // the header: a row's offset ends where its OFFSET does
    const std::size_t offset_end = line.find("OFFSET") + 6;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.starts_with("fault at offset ")) {
            lines.faults.push_back(line);
        } else {
            const std::string before = line.substr(0, offset_end);
            lines.row_offsets.push_back(std::stoull(before.substr(before.find_last_of(' ') + 1)));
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

TEST(Tapelist, EachFaultStandsAboveTheRowOfItsFile) {
    // BETA is cut inside its end-of-file block: ALPHA's row, then BETA's faults, then BETA's row.
    testing_support::ScratchDir dir;
    Bytes image = testing_support::cassette_image({{testing_support::pattern(300), "ALPHA", 0x0E00, 0x0E00},
                                                   {testing_support::pattern(10), "BETA", 0x0E00, 0x0E00}});
    image.resize(2439);
    testing_support::write_file(dir.path() / "t.cas", image);
    const auto result = tapelist({"t.cas"}, dir);
    EXPECT_EQ(
        result.standard_output,
        testing_support::console_text(
            kHeader + "    1  ML    BINARY  NO GAPS  $0E00  $0E00     300       2         512  ALPHA\n"
                      "fault at offset 2437 (file 2): block cut short by the end of the image\n"
                      "fault at offset 1884 (file 2): file has no end-of-file block\n"
                      "    2  ML    BINARY  NO GAPS  $0E00  $0E00      10       1        1884  BETA\n"));
    EXPECT_EQ(result.exit_status, 1);
}

TEST(Tapelist, ColumnsStayAlignedForEscapedNamesAndWideNumbers) {
    FileSummary escaped;
    escaped.number = 7;
    escaped.info.name = field(std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8));
    escaped.info.file_type = 0xA5;
    FileSummary plain;
    plain.number = 123456;
    plain.info.name = field("HI      ");
    plain.info.file_type = 0x02;
    plain.data_length = 123456789012;
    plain.offset = 987654321098;
    // Room for every file and byte an image of a terabyte can hold.
    const ListingLayout layout = layout_for(std::uint64_t{1} << 40);
    const std::string header = listing_header(layout);
    const std::string first = listing_row(escaped, layout);
    const std::string second = listing_row(plain, layout);
    EXPECT_EQ(header.find("NAME"), first.find("\\x01"));
    EXPECT_EQ(header.find("NAME"), second.find("HI"));
    EXPECT_EQ(header.find("OFFSET") + 6, first.find("0  \\x01") + 1);
    EXPECT_EQ(header.find("OFFSET") + 6, second.find("098  HI") + 3);
    EXPECT_EQ(first.find("0xA5"), second.find("ML"));
    // The number column ends where the header's '#' stands, however wide the number.
    EXPECT_EQ(header.find('#'), first.find("7  "));
    EXPECT_EQ(header.find('#'), second.find("123456  ") + 5);
}

TEST(Tapelist, UsageAndUnreadableImages) {
    testing_support::ScratchDir dir;
    const auto help = tapelist({"--help"}, dir);
    EXPECT_EQ(help.exit_status, 0);
    EXPECT_TRUE(help.standard_output.starts_with("Usage: tapelist")) << help.standard_output;
    const auto version = tapelist({"--version"}, dir);
    EXPECT_EQ(version.standard_output, testing_support::console_text("tapelist 0.1.0\n"));
    EXPECT_EQ(version.exit_status, 0);

    for (const std::vector<std::string>& wrong : {std::vector<std::string>{},
                                                  {"--bogus", "a.cas"},
                                                  {"--extract"},
                                                  {"--force", "a.cas"},
                                                  {"--raw", "a.cas"}}) {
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
    // Names already in the folder, a file and a folder, take numbers like names
    // taken in the same run.
    testing_support::write_file(dir.path() / "out" / "KEEP.bin", hex("AA"));
    std::filesystem::create_directory(dir.path() / "out" / "KEEP-2.bin");
    const auto result = tapelist({"--extract", "out", "t.cas"}, dir);
    EXPECT_EQ(result.exit_status, 0) << result.standard_error;
    EXPECT_EQ(result.standard_output,
              testing_support::console_text(
                  "extracted file 1 (SAME) to out/SAME.bin\nextracted file 2 (SAME) to out/SAME-2.bin\n"
                  "extracted file 3 (KEEP) to out/KEEP-3.bin\n"));
    EXPECT_EQ(result.standard_error, "");
    EXPECT_EQ(testing_support::read_file(dir.path() / "out" / "SAME-2.bin"),
              hex("00 00 01 00 00 02 FF 00 00 00 00"));
    EXPECT_EQ(testing_support::read_file(dir.path() / "out" / "KEEP.bin"), hex("AA"));
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "out" / "KEEP-2.bin"));
    EXPECT_EQ(testing_support::read_file(dir.path() / "out" / "KEEP-3.bin"),
              hex("00 00 01 00 00 03 FF 00 00 00 00"));
}

TEST(TapelistExtract, ExtractingTwiceIntoOneFolderKeepsBothCopies) {
    testing_support::ScratchDir dir;
    testing_support::write_file(
        dir.path() / "t.cas",
        testing_support::cassette_image({{hex("01"), "SAME", 0, 0}, {hex("02"), "SAME", 0, 0}}));
    ASSERT_EQ(tapelist({"--extract", "out", "t.cas"}, dir).exit_status, 0);
    const auto again = tapelist({"--extract", "out", "t.cas"}, dir);
    EXPECT_EQ(again.exit_status, 0) << again.standard_error;
    EXPECT_EQ(again.standard_output,
              testing_support::console_text(
                  "extracted file 1 (SAME) to out/SAME-3.bin\nextracted file 2 (SAME) to out/SAME-4.bin\n"));
    EXPECT_EQ(testing_support::read_file(dir.path() / "out" / "SAME.bin"),
              hex("00 00 01 00 00 01 FF 00 00 00 00"));
    EXPECT_EQ(testing_support::read_file(dir.path() / "out" / "SAME-4.bin"),
              hex("00 00 01 00 00 02 FF 00 00 00 00"));
}

TEST(TapelistExtract, TheWholeAddressSpaceComesBackAsTwoSegments) {
    // 65,536 bytes without a header: one segment's length field stops at 65,535.
    testing_support::ScratchDir dir;
    const Bytes program = testing_support::pattern(65536, 3);
    testing_support::write_file(dir.path() / "all.bin", program);
    ASSERT_EQ(testing_support::run_program(TAPEJOIN_EXE, {"-q", "t.cas", "all.bin", "-nh", "ALL"}, dir.path())
                  .exit_status,
              0);
    const auto result = tapelist({"--extract", "out", "t.cas"}, dir);
    EXPECT_EQ(result.exit_status, 0) << result.standard_error;
    const Bytes expected = testing_support::join(
        {hex("00 FF FF 00 00"), Bytes(program.begin(), program.end() - 1), hex("00 00 01 FF FF"),
         Bytes(program.end() - 1, program.end()), hex("FF 00 00 00 00")});
    EXPECT_TRUE(testing_support::read_file(dir.path() / "out" / "ALL.bin") == expected);
}

TEST(TapelistExtract, ADanglingLinkCountsAsAFileIsNumberedAndNeverFollowed) {
#ifdef _WIN32
    GTEST_SKIP() << "making a symbolic link takes a privilege on Windows";
#endif
    testing_support::ScratchDir dir;
    testing_support::write_file(dir.path() / "t.cas",
                                testing_support::cassette_image({{hex("01"), "SAME", 0, 0}}));
    std::filesystem::create_directory(dir.path() / "out");
    std::filesystem::create_symlink("nowhere.bin", dir.path() / "out" / "SAME.bin");
    const auto result = tapelist({"--extract", "out", "t.cas"}, dir);
    EXPECT_EQ(result.exit_status, 0) << result.standard_error;
    EXPECT_EQ(result.standard_output, "extracted file 1 (SAME) to out/SAME-2.bin\n");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "out" / "nowhere.bin"));
    EXPECT_TRUE(std::filesystem::is_symlink(dir.path() / "out" / "SAME.bin"));
    EXPECT_EQ(testing_support::read_file(dir.path() / "out" / "SAME-2.bin"),
              hex("00 00 01 00 00 01 FF 00 00 00 00"));
}

TEST(TapelistExtract, AReservedDeviceNameGetsItsDataToo) {
    testing_support::ScratchDir dir;
    testing_support::write_file(dir.path() / "t.cas",
                                testing_support::cassette_image({{hex("42"), "NUL", 0x0E00, 0x0E00}}));
    const auto result = tapelist({"--extract", "out", "t.cas"}, dir);
    EXPECT_EQ(result.exit_status, 0) << result.standard_error;
    EXPECT_EQ(result.standard_output,
              testing_support::console_text("extracted file 1 (NUL) to out/NUL_.bin\n"));
    EXPECT_EQ(testing_support::read_file(dir.path() / "out" / "NUL_.bin"),
              hex("00 00 01 0E 00 42 FF 00 00 0E 00"));
}

// A folder that cannot be made says why, the system's reason after the name.
TEST(TapelistExtract, AFolderThatCannotBeMadeSaysWhy) {
    testing_support::ScratchDir dir;
    testing_support::write_file(dir.path() / "t.cas",
                                testing_support::cassette_image({{hex("01"), "A", 0, 0}}));
    const auto result = tapelist({"--extract", "t.cas", "t.cas"}, dir);
    EXPECT_EQ(result.exit_status, 2);
    const std::string said = "tapelist: cannot make folder t.cas: ";
    ASSERT_EQ(result.standard_error.rfind(said, 0), 0U) << result.standard_error;
    EXPECT_GT(result.standard_error.size(), said.size() + 2) << "no reason given";
    EXPECT_EQ(result.standard_output, "");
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
    EXPECT_EQ(forced.standard_output,
              testing_support::console_text("fault at offset 1043 (file 1): block checksum does not match\n"
                                            "extracted file 1 (BAD) to out/BAD.bin despite its faults\n"));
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

namespace {

struct FaultFloodCase {
    const char* title;
    const char* tool;
    std::vector<std::string> arguments;
};

class FaultFlood : public ::testing::TestWithParam<FaultFloodCase> {};

void PrintTo(const FaultFloodCase& c, std::ostream* os) {
    *os << c.title;
}

}  // namespace

TEST_P(FaultFlood, MemoryStaysFlatForAnImageOfNothingButFaults) {
#ifdef TAPEJOIN_SANITIZED
    GTEST_SKIP() << "sanitizers keep shadow memory of their own";
#endif
#ifdef _WIN32
    GTEST_SKIP() << "the child's peak memory is measured on POSIX systems";
#endif
    // 100 MiB of empty namefile blocks: 26 million files, each with two faults
    // (and for tapewav a silence after each; at 9,600 Hz, where an image of
    // that length may still fit in a WAV file, so that it is read to its end).
    testing_support::ScratchDir dir;
    {
        const std::string piece = [] {
            std::string bytes;
            for (int i = 0; i < 1024 * 1024 / 4; ++i) bytes.append("\x3C\x00\x00\x00", 4);
            return bytes;
        }();
        std::ofstream out(dir.path() / "faults.cas", std::ios::binary);
        for (int i = 0; i < 100; ++i) out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
    }
    const auto result = testing_support::run_program(GetParam().tool, GetParam().arguments, dir.path(),
                                                     testing_support::Output::discarded);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_LT(result.max_resident_kib, 16 * 1024) << "peak memory in KiB";
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "out.wav"));
}

INSTANTIATE_TEST_SUITE_P(
    Tools, FaultFlood,
    ::testing::Values(FaultFloodCase{"listing", TAPELIST_EXE, {"faults.cas"}},
                      FaultFloodCase{"extraction", TAPELIST_EXE, {"--extract", "out", "faults.cas"}},
                      FaultFloodCase{"rendering", TAPEWAV_EXE, {"--rate", "9600", "faults.cas", "out.wav"}}),
    [](const auto& info) { return std::string(info.param.title); });

TEST(Tapelist, APipeListsAsTheFileDoes) {
#ifdef _WIN32
    GTEST_SKIP() << "the pipe is made by a POSIX shell";
#endif
    testing_support::ScratchDir dir;
    Bytes image = testing_support::two_file_image();
    image[testing_support::two_files::BETA_DATA + 4] ^= 0x01;  // a fault among the rows
    testing_support::write_file(dir.path() / "t.cas", image);
    const auto from_file = tapelist({"t.cas"}, dir);
    const auto from_pipe = testing_support::run_program(
        "/bin/sh", {"-c", std::string("cat t.cas | '") + TAPELIST_EXE + "' /dev/stdin"}, dir.path());
    EXPECT_EQ(from_pipe.exit_status, 1);
    EXPECT_EQ(from_pipe.standard_output, from_file.standard_output);
    EXPECT_NE(from_pipe.standard_output.find("fault at offset 2415 (file 2)"), std::string::npos);
}

TEST(TapelistExtract, ADataFileOfAnyLengthExtractsInFlatMemory) {
    testing_support::ScratchDir dir;
    // 12 MiB of data blocks, each the same 255 bytes, written a block at a
    // time so that the test itself holds little: a child's peak memory counts
    // what it shared with the test before it started.
    const Bytes block_data = testing_support::pattern(255, 5);
    unsigned sum = 0x01 + 0xFF;  // block type and length, then the data
    for (const std::uint8_t byte : block_data) sum += byte;
    const auto checksum = static_cast<std::uint8_t>(sum);
    const Bytes block = testing_support::join(
        {testing_support::repeat(0x55, 8), hex("3C 01 FF"), block_data, Bytes{checksum}});
    constexpr int kBlocks = 50000;
    {
        std::ofstream out(dir.path() / "t.cas", std::ios::binary);
        const auto put = [&out](const Bytes& bytes) {
            out.write(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<std::streamsize>(bytes.size()));
        };
        // A data file named LOG, by hand: type 01, binary, no gaps, addresses 0.
        put(testing_support::join({testing_support::repeat(0x55, 512),
                                   hex("3C 00 0F 4C 4F 47 20 20 20 20 20 01 00 00 00 00 00 00 92"),
                                   testing_support::repeat(0x55, 504)}));
        for (int i = 0; i < kBlocks; ++i) put(block);
        put(hex("55 55 55 55 55 55 55 55 3C FF 00 FF 55"));
    }
    const auto result = tapelist({"--extract", "out", "t.cas"}, dir);
    EXPECT_EQ(result.exit_status, 0) << result.standard_error;
    EXPECT_EQ(result.standard_output,
              testing_support::console_text("extracted file 1 (LOG) to out/LOG.dat\n"));
#if !defined(TAPEJOIN_SANITIZED) && !defined(_WIN32)
    EXPECT_LT(result.max_resident_kib, 6 * 1024) << "peak memory in KiB: the file was held, not streamed";
#endif
    const auto extracted = testing_support::read_file(dir.path() / "out" / "LOG.dat");
    ASSERT_TRUE(extracted.has_value());
    ASSERT_EQ(extracted->size(), kBlocks * block_data.size());
    for (std::size_t at = 0; at < extracted->size(); at += block_data.size()) {
        ASSERT_TRUE(std::equal(block_data.begin(), block_data.end(),
                               extracted->begin() + static_cast<std::ptrdiff_t>(at)))
            << "at " << at;
    }
}

// A program longer than a BIN file tapejoin loads is extracted, and its line
// says how to put it back; --raw gives the bytes that tapejoin -nh takes.
TEST(TapelistExtract, AProgramTooLongForABinFileSaysHowToPutItBack) {
    testing_support::ScratchDir dir;
    const Bytes program = testing_support::pattern(65530, 7);
    testing_support::write_file(dir.path() / "long.bin", program);
    ASSERT_EQ(
        testing_support::run_program(TAPEJOIN_EXE, {"-q", "t.cas", "long.bin", "-nh", "LONG"}, dir.path())
            .exit_status,
        0);
    const auto result = tapelist({"--extract", "out", "t.cas"}, dir);
    EXPECT_EQ(result.exit_status, 0) << result.standard_error;
    EXPECT_EQ(
        result.standard_output,
        testing_support::console_text("extracted file 1 (LONG) to out/LONG.bin; as a BIN file it is too long "
                                      "for tapejoin: put it back with tapelist --raw and tapejoin -nh\n"));
    EXPECT_TRUE(testing_support::read_file(dir.path() / "out" / "LONG.bin") ==
                testing_support::join({hex("00 FF FA 00 00"), program, hex("FF 00 00 00 00")}));

    const auto raw = tapelist({"--extract", "raw", "--raw", "t.cas"}, dir);
    EXPECT_EQ(raw.exit_status, 0) << raw.standard_error;
    EXPECT_EQ(raw.standard_output,
              testing_support::console_text("extracted file 1 (LONG) to raw/LONG.bin\n"));
    EXPECT_TRUE(testing_support::read_file(dir.path() / "raw" / "LONG.bin") == program);
    ASSERT_EQ(testing_support::run_program(TAPEJOIN_EXE, {"-q", "back.cas", "raw/LONG.bin", "-nh", "LONG"},
                                           dir.path())
                  .exit_status,
              0);
    EXPECT_EQ(testing_support::read_file(dir.path() / "back.cas"),
              testing_support::read_file(dir.path() / "t.cas"));
}

TEST(TapelistExtract, AProgramBeyondTheAddressSpaceComesOutInSegments) {
    testing_support::ScratchDir dir;
    const Bytes program = testing_support::pattern(70000, 8);
    testing_support::write_file(dir.path() / "t.cas",
                                testing_support::cassette_image({{program, "HUGE", 0x0E00, 0x0E10}}));
    const auto result = tapelist({"--extract", "out", "t.cas"}, dir);
    EXPECT_EQ(result.exit_status, 0) << result.standard_error;
    EXPECT_EQ(result.standard_output,
              testing_support::console_text("extracted file 1 (HUGE) to out/HUGE.bin; it is longer than the "
                                            "machine's 64 KiB, so tapejoin cannot put it back\n"));
    // 65,535 bytes at $0E00, the other 4,465 ($1171) where they stop, at $0DFF once the address wraps.
    const Bytes expected = testing_support::join(
        {hex("00 FF FF 0E 00"), Bytes(program.begin(), program.begin() + 65535), hex("00 11 71 0D FF"),
         Bytes(program.begin() + 65535, program.end()), hex("FF 00 00 0E 10")});
    EXPECT_TRUE(testing_support::read_file(dir.path() / "out" / "HUGE.bin") == expected);
}

TEST(TapelistExtract, AFaultFoundAfterTheFileWasBegunRemovesItAndFreesItsName) {
    testing_support::ScratchDir dir;
    Bytes image = testing_support::cassette_image({{hex("01"), "SAME", 0, 0},
                                                   {testing_support::pattern(300, 2), "SAME", 0, 0},
                                                   {hex("03"), "SAME", 0, 0}});
    // The second file's second data block: after its first was written out.
    const std::size_t first_file = cassette_file_size(1);
    const std::size_t second_block = first_file + 512 + 19 + 504 + 8 + 259 + 8;
    ASSERT_EQ(image[second_block], 0x3C);
    image[second_block + 5] ^= 0x01;
    testing_support::write_file(dir.path() / "t.cas", image);
    const auto result = tapelist({"--extract", "out", "t.cas"}, dir);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.standard_error,
              testing_support::console_text(
                  "tapelist: file 2 (SAME) has faults; not extracted (--force extracts it)\n"));
    EXPECT_EQ(testing_support::names_in(dir.path() / "out"),
              (std::vector<std::string>{"SAME-2.bin", "SAME.bin"}));
    EXPECT_EQ(testing_support::read_file(dir.path() / "out" / "SAME-2.bin"),
              hex("00 00 01 00 00 03 FF 00 00 00 00"));
}

namespace {

// One program of two data blocks, for the notes tapelist gives of what is no aligned image.
Bytes one_program() {
    return testing_support::cassette_image({{testing_support::pattern(300, 5), "ONE", 0x0E00, 0x0E00}});
}

}  // namespace

TEST(Tapelist, SaysToRealignAShiftedImage) {
    testing_support::ScratchDir dir;
    const std::string note =
        "note: this image's blocks sit at no byte boundary; realign it with: tapescan t.cas OUT.cas";
    for (unsigned shift = 0; shift < 8; ++shift) {
        testing_support::write_file(dir.path() / "t.cas",
                                    testing_support::shifted_by_bits(one_program(), shift));
        const auto listed = testing_support::run_program(TAPELIST_EXE, {"t.cas"}, dir.path());
        const bool noted = listed.standard_output.find(note) != std::string::npos;
        EXPECT_EQ(noted, shift != 0) << "shift " << shift << ":\n" << listed.standard_output;
        EXPECT_EQ(listed.exit_status, shift == 0 ? 0 : 1) << "shift " << shift;
    }
    // Bytes that hold no block at all, shifted or not, get no note.
    testing_support::write_file(dir.path() / "t.cas", testing_support::pattern(3000, 4));
    EXPECT_EQ(testing_support::run_program(TAPELIST_EXE, {"t.cas"}, dir.path()).standard_output.find("note:"),
              std::string::npos);
}

namespace {

struct HeadCase {
    const char* title;
    Bytes file;
    bool noted;
};

void PrintTo(const HeadCase& c, std::ostream* os) {
    *os << c.title;
}

class RecordingHead : public ::testing::TestWithParam<HeadCase> {};

}  // namespace

// A WAV file given to tapelist gets a note that it is a recording and how to read it.
TEST_P(RecordingHead, TapelistSaysToReadARecordingWithTapescan) {
    testing_support::ScratchDir dir;
    testing_support::write_file(dir.path() / "h.wav", GetParam().file);
    const auto listed = testing_support::run_program(TAPELIST_EXE, {"h.wav"}, dir.path());
    const std::string note = testing_support::console_text(
        "note: this is a WAV recording, not a cassette image; read it with: tapescan h.wav OUT.cas\n");
    EXPECT_EQ(listed.standard_output.find(note) != std::string::npos, GetParam().noted)
        << listed.standard_output;
    EXPECT_EQ(listed.exit_status, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Heads, RecordingHead,
    ::testing::Values(
        HeadCase{
            "wav_header_and_samples",
            testing_support::join({testing_support::hex("52 49 46 46 2C 00 00 00 57 41 56 45 66 6D 74 20"),
                                   Bytes(40, 0x80)}),
            true},
        HeadCase{
            "riff_of_another_kind",
            testing_support::join({testing_support::hex("52 49 46 46 2C 00 00 00 41 56 49 20 4C 49 53 54"),
                                   Bytes(40, 0x80)}),
            false},
        HeadCase{"riff_cut_before_its_kind", testing_support::hex("52 49 46 46 2C 00 00 00 57 41 56"),
                 false}),
    [](const auto& info) { return std::string(info.param.title); });

TEST(RecordingHead, ARecordingTapewavWroteIsNoted) {
    testing_support::ScratchDir dir;
    testing_support::write_file(dir.path() / "t.cas", one_program());
    ASSERT_EQ(testing_support::run_program(TAPEWAV_EXE, {"t.cas", "h.wav"}, dir.path()).exit_status, 0);
    const auto listed = testing_support::run_program(TAPELIST_EXE, {"h.wav"}, dir.path());
    EXPECT_NE(listed.standard_output.find("note: this is a WAV recording"), std::string::npos)
        << listed.standard_output;
}
