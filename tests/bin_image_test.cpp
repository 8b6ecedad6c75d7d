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

class BinImage : public ::testing::Test {
protected:
    // Loads `bytes` as a file; the image must accept it.
    void load(const Bytes& bytes, const char* name = "prog.bin") {
        testing_support::write_file(dir.file(name), bytes);
        std::ostringstream out;
        ASSERT_TRUE(load_bin(*image, dir.file(name), true, out));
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

TEST_F(BinImage, WorkedExampleHeaderMode) {
    load(hex("00 00 04 06 00 12 34 56 78 FF 00 00 06 02"));
    const TapeParams params = derive_tape_params(*image, false);
    EXPECT_EQ(params.data.data(), image->image_buffer.data() + 5);
    EXPECT_EQ(params.length, 4U);
    EXPECT_EQ(program_bytes(params), hex("12 34 56 78"));
    EXPECT_EQ(params.load_address, 0x0600);
    EXPECT_EQ(params.exec_address, 0x0602);
}

TEST_F(BinImage, WorkedExampleNoHeaderMode) {
    const Bytes file = hex("00 00 04 06 00 12 34 56 78 FF 00 00 06 02");
    load(file);
    const TapeParams params = derive_tape_params(*image, true);
    EXPECT_EQ(params.data.data(), image->image_buffer.data());
    EXPECT_EQ(program_bytes(params), file);
    EXPECT_EQ(params.load_address, 0);
    EXPECT_EQ(params.exec_address, 0);
}

TEST_F(BinImage, OnlyTheFirstSegmentReachesTheTape) {
    load(hex("00 00 02 03 00 AA BB 00 00 01 04 00 CC FF 00 00 03 00"));
    const TapeParams params = derive_tape_params(*image, false);
    EXPECT_EQ(program_bytes(params), hex("AA BB"));
    EXPECT_EQ(params.load_address, 0x0300);
    EXPECT_EQ(params.exec_address, 0x0300);
}

TEST_F(BinImage, MarkersAreNotChecked) {
    load(hex("7E 00 01 20 00 39 12 34 56 44 33"));
    const TapeParams params = derive_tape_params(*image, false);
    EXPECT_EQ(program_bytes(params), hex("39"));
    EXPECT_EQ(params.load_address, 0x2000);
    EXPECT_EQ(params.exec_address, 0x4433);
}

TEST_F(BinImage, LengthPastTheFileReadsZeros) {
    load(hex("00 00 08 0E 00 01 02 FF 00 00 0E 00"));
    const TapeParams params = derive_tape_params(*image, false);
    EXPECT_EQ(program_bytes(params), hex("01 02 FF 00 00 0E 00 00"));
    EXPECT_EQ(params.load_address, 0x0E00);
    EXPECT_EQ(params.exec_address, 0x0E00);
}

TEST_F(BinImage, ThreeByteFileOverlapsHeaderAndExecutionAddress) {
    load(hex("00 00 05"));
    const TapeParams params = derive_tape_params(*image, false);
    EXPECT_EQ(program_bytes(params), hex("00 00 00 00 00"));
    EXPECT_EQ(params.load_address, 0);
    EXPECT_EQ(params.exec_address, 5);
}

TEST_F(BinImage, FewerThanTwoBytesReadZeroBeforeTheBuffer) {
    const TapeParams empty = derive_tape_params(*image, false);
    EXPECT_EQ(empty.length, 0U);
    EXPECT_EQ(empty.exec_address, 0);

    load(hex("9C"));
    const TapeParams one = derive_tape_params(*image, false);
    EXPECT_EQ(one.exec_address, 0x009C);
    EXPECT_EQ(one.load_address, 0);
}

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

TEST_P(LoadSize, AtMost64KiBLoads) {
    testing_support::ScratchDir dir;
    auto image = std::make_unique<ProgramImage>();
    image->image_buffer.fill(0xEE);
    image->image_size = 3;
    const Bytes file = testing_support::pattern(GetParam().size);
    testing_support::write_file(dir.file("f.bin"), file);
    std::ostringstream out;
    EXPECT_EQ(load_bin(*image, dir.file("f.bin"), true, out), GetParam().loads);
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
    ASSERT_TRUE(load_bin(*image, dir.file("crlf.bin"), true, out));
    EXPECT_EQ(Bytes(image->image_buffer.begin(), image->image_buffer.begin() + 8), file);
}

TEST(LoadBin, LoadedLineComesFirstEvenWhenTheFileIsMissing) {
    testing_support::ScratchDir dir;
    auto image = std::make_unique<ProgramImage>();
    std::ostringstream out;
    EXPECT_FALSE(load_bin(*image, dir.file("missing.bin"), false, out));
    EXPECT_EQ(out.str(), "Loaded " + dir.file("missing.bin") + "\n");
}

TEST(LoadBin, QuietWritesNothing) {
    testing_support::ScratchDir dir;
    testing_support::write_file(dir.file("a.bin"), hex("00"));
    auto image = std::make_unique<ProgramImage>();
    std::ostringstream out;
    EXPECT_TRUE(load_bin(*image, dir.file("a.bin"), true, out));
    EXPECT_FALSE(load_bin(*image, dir.file("none.bin"), true, out));
    EXPECT_EQ(out.str(), "");
}

TEST(LoadBin, FolderIsRefused) {
    testing_support::ScratchDir dir;
    auto image = std::make_unique<ProgramImage>();
    std::ostringstream out;
    EXPECT_FALSE(load_bin(*image, dir.path().string(), true, out));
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
    EXPECT_FALSE(load_bin(*image, fifo, true, out));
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
    EXPECT_FALSE(load_bin(*image, short_file, true, out));
    EXPECT_EQ(image->image_size, 0U);
}
#endif
