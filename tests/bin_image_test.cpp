#include "bin_image.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "support/hex.h"
#include "support/scratch.h"

using namespace tapejoin;
using testing_support::Bytes;
using testing_support::hex;

namespace {

// Loading without a header takes any bytes, so that what derive_tape_params
// makes of any image can be shown.
class BinImage : public ::testing::Test {
protected:
    // Loads `bytes` as a file; the image must accept it.
    void load(const Bytes& bytes, const char* name = "prog.bin") {
        testing_support::write_file(dir.file(name), bytes);
        std::ostringstream out;
        ASSERT_TRUE(load_bin(*image, dir.file(name), true, true, out));
    }

    Bytes program_bytes(const TapeParams& params) const {
        Bytes bytes(params.data.begin(), params.data.end());
        bytes.resize(params.length, 0);
        return bytes;
    }

    testing_support::ScratchDir dir;
    std::unique_ptr<ProgramImage> image = std::make_unique<ProgramImage>();
};

}  // namespace

TEST_F(BinImage, NoHeaderModeTakesTheWholeFile) {
    const Bytes file = hex("00 00 04 06 00 12 34 56 78 FF 00 00 06 02");
    load(file);
    const TapeParams params = derive_tape_params(*image, true);
    EXPECT_EQ(params.data.data(), image->image_buffer.data());
    EXPECT_EQ(program_bytes(params), file);
    EXPECT_EQ(params.load_address, 0);
    EXPECT_EQ(params.exec_address, 0);
}

// Header mode: the first segment's preamble gives the length and load
// address, the file's last two bytes the execution address; nothing else is
// checked. Images that loading refuses in header mode (a cut first segment)
// are loaded without a header here, to show what deriving makes of them.
struct HeaderCase {
    const char* title;
    const char* file;
    const char* program;  // the bytes the tape carries
    std::uint16_t load_address;
    std::uint16_t exec_address;
};

void PrintTo(const HeaderCase& header_case, std::ostream* os) {
    *os << header_case.title;
}

class HeaderMode : public ::testing::TestWithParam<HeaderCase> {
protected:
    testing_support::ScratchDir dir;
    std::unique_ptr<ProgramImage> image = std::make_unique<ProgramImage>();
};

TEST_P(HeaderMode, TakesLengthAndAddressesFromTheFile) {
    testing_support::write_file(dir.file("prog.bin"), hex(GetParam().file));
    std::ostringstream out;
    ASSERT_TRUE(load_bin(*image, dir.file("prog.bin"), true, true, out));
    const TapeParams params = derive_tape_params(*image, false);
    const Bytes program = hex(GetParam().program);
    EXPECT_EQ(params.data.data(), image->image_buffer.data() + PREAMBLE_SIZE);
    EXPECT_EQ(params.length, program.size());
    Bytes carried(params.data.begin(), params.data.end());
    carried.resize(params.length, 0);
    EXPECT_EQ(carried, program);
    EXPECT_EQ(params.load_address, GetParam().load_address);
    EXPECT_EQ(params.exec_address, GetParam().exec_address);
}

INSTANTIATE_TEST_SUITE_P(
    Files, HeaderMode,
    ::testing::Values(
        HeaderCase{"one_segment", "00 00 04 06 00 12 34 56 78 FF 00 00 06 02", "12 34 56 78", 0x0600, 0x0602},
        HeaderCase{"only_the_first_of_two_segments", "00 00 02 03 00 AA BB 00 00 01 04 00 CC FF 00 00 03 00",
                   "AA BB", 0x0300, 0x0300},
        HeaderCase{"markers_not_checked", "7E 00 01 20 00 39 12 34 56 44 33", "39", 0x2000, 0x4433},
        HeaderCase{"length_past_the_file_reads_zeros", "00 00 08 0E 00 01 02 FF 00 00 0E 00",
                   "01 02 FF 00 00 0E 00 00", 0x0E00, 0x0E00},
        HeaderCase{"three_bytes_overlap_header_and_execution_address", "00 00 05", "00 00 00 00 00", 0, 5},
        HeaderCase{"one_byte_reads_zero_before_the_buffer", "9C", "", 0, 0x009C},
        HeaderCase{"empty_file", "", "", 0, 0}),
    [](const auto& info) { return std::string(info.param.title); });

// Header mode loads a file only when its first segment lies within it: the
// preamble, then as many bytes as its length says.
struct CutCase {
    const char* title;
    const char* file;
    bool loads;
};

void PrintTo(const CutCase& cut_case, std::ostream* os) {
    *os << cut_case.title;
}

class HeaderModeLoad : public ::testing::TestWithParam<CutCase> {};

TEST_P(HeaderModeLoad, RefusesAFirstSegmentThatRunsPastTheFile) {
    testing_support::ScratchDir dir;
    auto image = std::make_unique<ProgramImage>();
    image->image_size = 3;
    const Bytes file = hex(GetParam().file);
    testing_support::write_file(dir.file("prog.bin"), file);
    std::ostringstream out;
    EXPECT_EQ(load_bin(*image, dir.file("prog.bin"), true, false, out), GetParam().loads);
    EXPECT_EQ(image->image_size, GetParam().loads ? file.size() : 3U);
    // Without a header every byte is the program, whatever the first ones say.
    EXPECT_TRUE(load_bin(*image, dir.file("prog.bin"), true, true, out));
    EXPECT_EQ(image->image_size, file.size());
}

INSTANTIATE_TEST_SUITE_P(
    Files, HeaderModeLoad,
    ::testing::Values(CutCase{"whole_file", "00 00 04 06 00 12 34 56 78 FF 00 00 06 02", true},
                      CutCase{"segment_without_postamble", "00 00 04 06 00 12 34 56 78", true},
                      CutCase{"empty_segment", "00 00 00 06 00", true},
                      CutCase{"one_byte_short", "00 00 05 06 00 12 34 56 78", false},
                      CutCase{"says_65535_holds_3", "00 FF FF 06 00 12 34 56", false},
                      CutCase{"second_segment_cut", "00 00 01 06 00 12 00 00 09 06 01 34", true},
                      CutCase{"preamble_cut", "00 00 00 06", false}, CutCase{"empty_file", "", false}),
    [](const auto& info) { return std::string(info.param.title); });

TEST_F(BinImage, HeaderLengthPastTheBufferStopsTheDataAtItsEnd) {
    Bytes file = testing_support::pattern(MAX_IMAGE_SIZE);
    file[1] = 0xFF;
    file[2] = 0xFF;
    load(file);
    const TapeParams params = derive_tape_params(*image, false);
    EXPECT_EQ(params.length, 65535U);
    ASSERT_EQ(params.data.size(), MAX_IMAGE_SIZE - 5);
    EXPECT_EQ(params.data.data() + params.data.size(), image->image_buffer.data() + MAX_IMAGE_SIZE);
}

TEST_F(BinImage, FullBufferInNoHeaderModeKeepsEveryByte) {
    load(testing_support::pattern(MAX_IMAGE_SIZE));
    const TapeParams params = derive_tape_params(*image, true);
    EXPECT_EQ(params.length, 65536U);
    EXPECT_EQ(params.data.size(), 65536U);
}

TEST_F(BinImage, SecondShorterLoadKeepsTheTailOfTheFirst) {
    load(hex("00 00 06 0E 00 11 22 33 44 55 66 FF 00 00 0E 00"), "long.bin");
    load(hex("00 00 06 0F 00 AA BB 12 34"), "short.bin");
    EXPECT_EQ(image->image_size, 9U);
    const TapeParams params = derive_tape_params(*image, false);
    EXPECT_EQ(program_bytes(params), hex("AA BB 12 34 55 66"));
    EXPECT_EQ(params.load_address, 0x0F00);
    EXPECT_EQ(params.exec_address, 0x1234);
}

struct SizeCase {
    std::size_t size;
    bool loads;
};

class LoadSize : public ::testing::TestWithParam<SizeCase> {};

void PrintTo(const SizeCase& c, std::ostream* os) {
    *os << c.size << " bytes, " << (c.loads ? "loads" : "refused");
}

TEST_P(LoadSize, AtMost64KiBLoads) {
    testing_support::ScratchDir dir;
    auto image = std::make_unique<ProgramImage>();
    image->image_buffer.fill(0xEE);
    image->image_size = 3;
    const Bytes file = testing_support::pattern(GetParam().size);
    testing_support::write_file(dir.file("f.bin"), file);
    std::ostringstream out;
    EXPECT_EQ(load_bin(*image, dir.file("f.bin"), true, true, out), GetParam().loads);
    if (GetParam().loads) {
        EXPECT_EQ(image->image_size, file.size());
        EXPECT_TRUE(std::equal(file.begin(), file.end(), image->image_buffer.begin()));
    } else {
        EXPECT_EQ(image->image_size, 3U);
        EXPECT_TRUE(std::all_of(image->image_buffer.begin(), image->image_buffer.end(),
                                [](std::uint8_t b) { return b == 0xEE; }));
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, LoadSize,
                         ::testing::Values(SizeCase{0, true}, SizeCase{1, true}, SizeCase{65535, true},
                                           SizeCase{65536, true}, SizeCase{65537, false},
                                           SizeCase{200000, false}));

TEST(LoadBin, LineEndAndEndOfFileBytesArriveUnchanged) {
    testing_support::ScratchDir dir;
    const Bytes file = hex("0A 0D 0A 1A 0D 00 1A 0A");
    testing_support::write_file(dir.file("crlf.bin"), file);
    auto image = std::make_unique<ProgramImage>();
    std::ostringstream out;
    ASSERT_TRUE(load_bin(*image, dir.file("crlf.bin"), true, true, out));
    EXPECT_EQ(Bytes(image->image_buffer.begin(), image->image_buffer.begin() + 8), file);
}

TEST(LoadBin, LoadedLineComesFirstEvenWhenTheFileIsMissing) {
    testing_support::ScratchDir dir;
    auto image = std::make_unique<ProgramImage>();
    std::ostringstream out;
    EXPECT_FALSE(load_bin(*image, dir.file("missing.bin"), false, false, out));
    EXPECT_EQ(out.str(), "Loaded " + dir.file("missing.bin") + "\n");
}

TEST(LoadBin, QuietWritesNothing) {
    testing_support::ScratchDir dir;
    testing_support::write_file(dir.file("a.bin"), hex("00"));
    auto image = std::make_unique<ProgramImage>();
    std::ostringstream out;
    EXPECT_TRUE(load_bin(*image, dir.file("a.bin"), true, true, out));
    EXPECT_FALSE(load_bin(*image, dir.file("none.bin"), true, true, out));
    EXPECT_EQ(out.str(), "");
}

TEST(LoadBin, FolderIsRefused) {
    testing_support::ScratchDir dir;
    auto image = std::make_unique<ProgramImage>();
    std::ostringstream out;
    EXPECT_FALSE(load_bin(*image, dir.path().string(), true, true, out));
    EXPECT_EQ(image->image_size, 0U);
}

#ifndef _WIN32
TEST(LoadBin, FileWhoseSizeCannotBeFoundIsRefused) {
    testing_support::ScratchDir dir;
    const std::string fifo = dir.file("pipe.bin");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The writer end opens and closes without writing, so the reader never blocks for long.
    std::thread writer([&] { std::ofstream(fifo, std::ios::binary).flush(); });
    auto image = std::make_unique<ProgramImage>();
    std::ostringstream out;
    EXPECT_FALSE(load_bin(*image, fifo, true, true, out));
    writer.join();
    EXPECT_EQ(image->image_size, 0U);
}

TEST(LoadBin, ShortReadIsRefused) {
    // Files under /sys report a size of a page and hold fewer bytes.
    const char* short_file = "/sys/devices/system/cpu/online";
    std::error_code error;
    if (std::filesystem::file_size(short_file, error) != 4096 || error) GTEST_SKIP() << "no such file here";
    auto image = std::make_unique<ProgramImage>();
    std::ostringstream out;
    EXPECT_FALSE(load_bin(*image, short_file, true, true, out));
    EXPECT_EQ(image->image_size, 0U);
}
#endif

TEST(BinFileBytes, IsOneSegmentWithItsPostamble) {
    EXPECT_EQ(bin_file_bytes(hex("12 34 56"), 0x0E00, 0x0E02), hex("00 00 03 0E 00 12 34 56 FF 00 00 0E 02"));
    EXPECT_EQ(bin_file_bytes({}, 0x0600, 0x0000), hex("00 00 00 06 00 FF 00 00 00 00"));
}
