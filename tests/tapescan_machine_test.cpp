// tapescan --machine run as a user runs it: tapewav's recordings of sound and
// damaged images, and a recording cut off, each with the machine's verdict
// on every file, its place in the recording, the image it read and the exit
// status; the margins --blocks shows; --machine refused for an image.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "support/hex.h"
#include "support/run_program.h"
#include "support/scratch.h"
#include "support/tape_images.h"

using testing_support::Bytes;
using testing_support::ProgramResult;
using testing_support::run_program;
using testing_support::ScratchDir;
namespace two_files = testing_support::two_files;

namespace {

constexpr unsigned RATE = 44100;

// tapewav's recording of `image` at 44,100 Hz, 8 bits.
Bytes tapewav_recording(const ScratchDir& dir, const Bytes& image) {
    testing_support::write_file(dir.path() / "source.cas", image);
    const ProgramResult rendered =
        run_program(TAPEWAV_EXE, {"--force", "source.cas", "source.wav"}, dir.path());
    EXPECT_NE(rendered.exit_status, 2) << rendered.standard_error;
    return testing_support::read_file(dir.path() / "source.wav").value_or(Bytes{});
}

// Where the byte at `offset` starts in that recording, from its layout as the
// manual gives it: at 44,100 Hz a 1 is 18 samples and a 0 is 37, half a
// second of silence at the start and after each namefile block, and one more
// 1 cycle before a silence that follows a block.
double seconds_at(const Bytes& image, std::size_t offset, const std::vector<std::size_t>& namefile_ends) {
    std::size_t samples = RATE / 2;
    for (std::size_t i = 0; i < offset; ++i) {
        if (std::find(namefile_ends.begin(), namefile_ends.end(), i) != namefile_ends.end()) {
            samples += 18 + RATE / 2;
        }
        for (unsigned bit = 0; bit < 8; ++bit) samples += ((image[i] >> bit) & 1U) != 0 ? 18 : 37;
    }
    return static_cast<double>(samples) / RATE;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

struct VerdictCase {
    const char* name;
    std::size_t flipped_at;   // 0: none
    std::size_t cut_at_byte;  // the recording ends where this byte starts; 0: whole
    int exit_status;
    // The verdict's lines: a file's "at S s: ..." with S worked out for `at_offset`.
    std::string failed_file;  // "" when every file loads
    std::size_t at_offset;
    std::string summary;
};

class MachineVerdict : public ::testing::TestWithParam<VerdictCase> {};

void PrintTo(const VerdictCase& c, std::ostream* os) {
    *os << c.name;
}

constexpr std::size_t ALPHA_NAMEFILE_END = two_files::ALPHA_NAMEFILE_END;
constexpr std::size_t BETA_NAMEFILE_END = two_files::BETA_NAMEFILE + 19;

TEST_P(MachineVerdict, SaysWhichFileWouldNotLoadAndWhy) {
    const VerdictCase& c = GetParam();
    ScratchDir dir;
    Bytes image = testing_support::two_file_image();
    if (c.flipped_at != 0) image = testing_support::flipped(image, c.flipped_at);
    Bytes wav = tapewav_recording(dir, image);
    const std::vector<std::size_t> namefile_ends{ALPHA_NAMEFILE_END, BETA_NAMEFILE_END};
    if (c.cut_at_byte != 0) {
        // A recorder that crashed: the header's sizes as they were, the data cut off.
        wav.resize(44 + static_cast<std::size_t>(seconds_at(image, c.cut_at_byte, namefile_ends) * RATE));
    }
    testing_support::write_file(dir.path() / "in.wav", wav);
    const ProgramResult run = run_program(TAPESCAN_EXE, {"--machine", "in.wav", "out.cas"}, dir.path());
    EXPECT_EQ(run.exit_status, c.exit_status) << run.standard_error;
    const auto lines = lines_of(run.standard_output);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), c.summary);
    if (!c.failed_file.empty()) {
        ASSERT_GE(lines.size(), 2U);
        const std::string& verdict = lines[lines.size() - 2];
        const std::string tail = ": " + c.failed_file;
        ASSERT_TRUE(verdict.starts_with("at ") && verdict.ends_with(tail)) << verdict;
        const double seconds = std::stod(verdict.substr(3));
        EXPECT_NEAR(seconds, seconds_at(image, c.at_offset, namefile_ends), 0.002) << verdict;
    }
    if (c.failed_file.empty()) {
        // What the machine read is the image: every block behind the leader the machine's own writer gives
        // it.
        EXPECT_EQ(testing_support::read_file(dir.path() / "out.cas"), image);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Recordings, MachineVerdict,
    ::testing::Values(
        VerdictCase{"sound", 0, 0, 0, "", 0, "the machine loads every file whole (2)"},
        VerdictCase{"alpha_data_damaged", two_files::ALPHA_FIRST_DATA + 5, 0, 1,
                    "file 1, ALPHA: a block's checksum fails: CLOADM stops with I/O ERROR",
                    two_files::ALPHA_FIRST_DATA, "the machine would not load 1 of 2 files"},
        VerdictCase{"beta_namefile_checksum_damaged", BETA_NAMEFILE_END - 1, 0, 1,
                    "file 2, BETA: the namefile's checksum fails: CLOADM stops with I/O ERROR",
                    two_files::BETA_NAMEFILE, "the machine would not load 1 of 2 files"},
        VerdictCase{"cut_in_alpha_data", 0, two_files::ALPHA_FIRST_DATA + 100, 1,
                    "file 1, ALPHA: the recording ends before the file's end block: CLOADM waits for ever",
                    two_files::ALPHA_FIRST_DATA + 100, "the machine would not load 1 of 1 file"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TapescanMachine, ShowsTheNarrowestMarginOfEachBlock) {
    ScratchDir dir;
    const Bytes image = testing_support::two_file_image();
    testing_support::write_file(dir.path() / "in.wav", tapewav_recording(dir, image));
    const ProgramResult run =
        run_program(TAPESCAN_EXE, {"--machine", "--blocks", "in.wav", "out.cas"}, dir.path());
    EXPECT_EQ(run.exit_status, 0) << run.standard_error;
    const auto lines = lines_of(run.standard_output);
    ASSERT_GE(lines.size(), 9U);
    EXPECT_EQ(lines[0], "     SECONDS  TYPE      LENGTH  CHECKSUM    MARGIN      OFFSET");
    const std::vector<std::size_t> offsets{two_files::ALPHA_NAMEFILE,    two_files::ALPHA_FIRST_DATA,
                                           two_files::ALPHA_SECOND_DATA, two_files::ALPHA_END_OF_FILE,
                                           two_files::BETA_NAMEFILE,     two_files::BETA_DATA,
                                           two_files::BETA_END_OF_FILE};
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        std::istringstream cells(lines[i + 1]);
        double seconds = 0;
        std::string type, checksum;
        unsigned length = 0, margin = 0;
        std::size_t offset = 0;
        cells >> seconds >> type >> length >> checksum >> margin >> offset;
        EXPECT_EQ(checksum, "good") << lines[i + 1];
        EXPECT_EQ(offset, offsets[i]) << lines[i + 1];
        // A 1 of 18 samples is 408 us, 13.05 counts of 31.29 us: 13 or 14, so
        // 5 or 4 from 18; a 0 of 37 samples (26.8 counts) has 7 or 8 from 19.
        EXPECT_TRUE(margin == 4 || margin == 5) << lines[i + 1];
    }
    EXPECT_EQ(lines[8], "");
}

// After a namefile the ROM waits 0.586 s, then needs 96 one-zero pairs (24
// leader bytes) before it seeks a sync byte. Here the half second of silence
// after the namefile and 10 leader bytes (50 ms) are gone in the wait, so the
// search counts its pairs in the data block, 200 bytes of 0x55 that hold no
// 0x3C at any bit, and the first sync byte after it is the end-of-file
// block's: CLOADM ends without an error, and nothing is loaded.
TEST(TapescanMachine, AFileWhoseDataBlockWentByInTheLeaderSearchIsNotLoaded) {
    using testing_support::hex;
    using testing_support::repeat;
    const Bytes namefile = hex("3C 00 0F 45 4D 50 54 59 20 20 20 02 00 00 0E 00 0E 00 1C");  // EMPTY, ML
    const Bytes image = testing_support::join({repeat(0x55, 128), namefile, repeat(0x55, 10), hex("3C 01 C8"),
                                               repeat(0x55, 200), hex("31 55 55 3C FF 00 FF 55")});
    const std::size_t namefile_end = 128 + namefile.size();
    const std::size_t end_block = namefile_end + 10 + 3 + 200 + 3;
    ScratchDir dir;
    testing_support::write_file(dir.path() / "in.wav", tapewav_recording(dir, image));
    const ProgramResult run = run_program(TAPESCAN_EXE, {"--machine", "in.wav", "out.cas"}, dir.path());
    EXPECT_EQ(run.exit_status, 1) << run.standard_output;
    const auto lines = lines_of(run.standard_output);
    ASSERT_GE(lines.size(), 2U) << run.standard_output;
    EXPECT_EQ(lines.back(), "the machine would not load 1 of 1 file");
    const std::string& verdict = lines[lines.size() - 2];
    const std::string tail =
        ": file 1, EMPTY: the end-of-file block comes before any data block: CLOADM ends without an "
        "error, but loads nothing";
    ASSERT_TRUE(verdict.starts_with("at ") && verdict.ends_with(tail)) << verdict;
    EXPECT_NEAR(std::stod(verdict.substr(3)), seconds_at(image, end_block, {namefile_end}), 0.002) << verdict;
}

TEST(TapescanMachine, IsForARecordingOnly) {
    ScratchDir dir;
    testing_support::write_file(dir.path() / "t.cas", testing_support::two_file_image());
    const ProgramResult run = run_program(TAPESCAN_EXE, {"--machine", "t.cas", "out.cas"}, dir.path());
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_EQ(run.standard_error,
              testing_support::console_text(
                  "tapescan: --machine is for a recording; t.cas is read as a cassette image\n"));
    EXPECT_FALSE(testing_support::read_file(dir.path() / "out.cas"));
}

TEST(TapescanMachine, WritesNothingWhenItHearsNoBlock) {
    ScratchDir dir;
    // tapewav renders an image that holds no file as its silence alone.
    testing_support::write_file(dir.path() / "in.wav", tapewav_recording(dir, Bytes{}));
    const ProgramResult run = run_program(TAPESCAN_EXE, {"--machine", "in.wav", "out.cas"}, dir.path());
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.standard_error,
              testing_support::console_text(
                  "tapescan: the machine hears no block in in.wav; out.cas not written\n"));
    EXPECT_FALSE(testing_support::read_file(dir.path() / "out.cas"));
}

}  // namespace
