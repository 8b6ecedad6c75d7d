// A save is all or nothing: a device that is full, or a file-size limit that
// makes the write fall short, leaves the image as it was.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>

#include "file_io.h"
#include "support/child_posix.h"
#include "support/hex.h"
#include "support/run_program.h"
#include "support/scratch.h"
#include "support/tape_blocks.h"

using testing_support::Bytes;
using testing_support::hex;

namespace {

struct ChildResult {
    int status = -1;
    std::string output;
};

// Runs tapejoin in `dir` with its file-size limit at `limit` bytes and
// SIGXFSZ at its default action, as a shell leaves it: the tool itself must
// keep the signal from ending it, so that a write past the limit fails.
ChildResult run_with_file_size_limit(const testing_support::ScratchDir& dir,
                                     const std::vector<std::string>& arguments, rlim_t limit) {
    testing_support::ChildSetup setup;
    setup.file_size_limit = limit;
    const auto outcome = testing_support::run_child(TAPEJOIN_EXE, arguments, dir.path(), setup);
    EXPECT_EQ(outcome.ended_by, 0) << "ended by signal " << outcome.ended_by;
    return ChildResult{outcome.exit_status, outcome.standard_output};
}

}  // namespace

TEST(SaveSafety, DeviceThatIsFullFailsTheSave) {
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    testing_support::ScratchDir dir;
    std::filesystem::create_symlink("/dev/full", dir.path() / "full.cas");
    testing_support::write_file(dir.path() / "p.bin", testing_support::bin_program(hex("39"), 0x0E00));
    const auto result = testing_support::run_program(TAPEJOIN_EXE, {"-q", "full.cas", "p.bin"}, dir.path());
    EXPECT_EQ(result.standard_output,
              testing_support::console_text("Savename: full.cas\nFAIL: Couldn't save full.cas\n"));
    EXPECT_EQ(result.standard_error, "");
    EXPECT_EQ(result.exit_status, 1);
}

TEST(SaveSafety, AppendWholeReportsEachOutcome) {
    testing_support::ScratchDir dir;
    const Bytes bytes = hex("55 3C 00");
    EXPECT_EQ(tapejoin::append_whole(dir.file("missing/a.cas"), bytes), tapejoin::AppendResult::open_failed);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing"));
    EXPECT_EQ(tapejoin::append_whole(dir.file("a.cas"), bytes), tapejoin::AppendResult::appended);
    EXPECT_EQ(tapejoin::append_whole(dir.file("a.cas"), bytes), tapejoin::AppendResult::appended);
    EXPECT_EQ(testing_support::read_file(dir.file("a.cas")), hex("55 3C 00 55 3C 00"));
    if (access("/dev/full", W_OK) == 0) {
        EXPECT_EQ(tapejoin::append_whole("/dev/full", bytes), tapejoin::AppendResult::write_failed);
    }
}

struct ShortWriteCase {
    const char* where;
    std::size_t room;  // bytes of the new cassette file that fit under the limit
};

class ShortWrite : public ::testing::TestWithParam<ShortWriteCase> {};

void PrintTo(const ShortWriteCase& c, std::ostream* os) {
    *os << c.where;
}

// The 600-byte program makes a cassette file of 544 + 600 + 12 * 3 + 504 = 1,684 bytes.
constexpr std::size_t kCassetteFileSize = 1684;

TEST_P(ShortWrite, LeavesTheImageByteForByteAsItWas) {
    testing_support::ScratchDir dir;
    const Bytes before = testing_support::pattern(3000, 11);
    testing_support::write_file(dir.path() / "t.cas", before);
    testing_support::write_file(dir.path() / "p.bin",
                                testing_support::bin_program(testing_support::pattern(600, 5), 0x2000));

    const auto result =
        run_with_file_size_limit(dir, {"-q", "t.cas", "p.bin"}, before.size() + GetParam().room);
    EXPECT_EQ(result.output, "Savename: t.cas\nFAIL: Couldn't save t.cas\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(testing_support::read_file(dir.path() / "t.cas"), before);
}

INSTANTIATE_TEST_SUITE_P(Points, ShortWrite,
                         ::testing::Values(ShortWriteCase{"nothing_fits", 0},
                                           ShortWriteCase{"inside_the_namefile_block", 520},
                                           ShortWriteCase{"inside_a_data_block", 1200},
                                           ShortWriteCase{"one_byte_short", kCassetteFileSize - 1}),
                         [](const auto& info) { return std::string(info.param.where); });

TEST(SaveSafety, ExactlyEnoughRoomSaves) {
    testing_support::ScratchDir dir;
    const Bytes before = testing_support::pattern(3000, 11);
    testing_support::write_file(dir.path() / "t.cas", before);
    const Bytes program = testing_support::pattern(600, 5);
    testing_support::write_file(dir.path() / "p.bin", testing_support::bin_program(program, 0x2000));

    const auto result =
        run_with_file_size_limit(dir, {"-q", "t.cas", "p.bin"}, before.size() + kCassetteFileSize);
    EXPECT_EQ(result.output, "Savename: t.cas\n");
    EXPECT_EQ(result.status, 0);
    const Bytes after = *testing_support::read_file(dir.path() / "t.cas");
    ASSERT_EQ(after.size(), before.size() + kCassetteFileSize);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), after.begin()));
    const auto reading = testing_support::read_tape(Bytes(after.begin() + 3000, after.end()));
    EXPECT_TRUE(reading.faults.empty());
    ASSERT_EQ(reading.files.size(), 1U);
    EXPECT_EQ(reading.files[0].data, program);
}
