// The program lines a listing shows after a BASIC file's row.
#include "basic_listing.h"

#include <gtest/gtest.h>

#include "support/hex.h"

using namespace tapejoin;
using testing_support::Bytes;
using testing_support::hex;

namespace {

FileSummary file_of_type(std::uint8_t type, std::uint8_t ascii_flag) {
    FileSummary file;
    file.number = 3;
    file.info.file_type = type;
    file.info.ascii_flag = ascii_flag;
    return file;
}

std::vector<std::string> rows(ProgramRows& programs, const FileSummary& file,
                              const std::vector<Bytes>& blocks, std::size_t* faults = nullptr) {
    programs.file_started(file);
    for (const Bytes& block : blocks) {
        programs.data_read(file, block);
    }
    std::vector<std::string> lines;
    const std::size_t found =
        programs.file_ended(file, [&lines](std::string_view line) { lines.emplace_back(line); });
    if (faults != nullptr) {
        *faults = found;
    }
    return lines;
}

const ProgramChoice COCO_PROGRAMS{true, BasicDialect::coco};

TEST(ProgramRows, ATokenizedFileListsAcrossItsBlocks) {
    ProgramRows programs(COCO_PROGRAMS);
    // 10 PRINT / 20 END, cut between two blocks inside the second line's header.
    const auto lines =
        rows(programs, file_of_type(0x00, 0x00), {hex("1E 07 00 0A 87 00 1E"), hex("0D 00 14 8A 00 00 00")});
    EXPECT_EQ(lines, (std::vector<std::string>{"10 PRINT", "20 END"}));
}

TEST(ProgramRows, FaultsComeAsLinesNamingTheFileAndTheByte) {
    ProgramRows programs(COCO_PROGRAMS);
    std::size_t faults = 0;
    const auto lines = rows(programs, file_of_type(0x00, 0x00), {hex("1E 07 00 0A E9 00")}, &faults);
    EXPECT_EQ(
        lines,
        (std::vector<std::string>{
            "fault in the program at byte 4 (file 3): a token no keyword of the dialect has", "10 \\xE9",
            "fault in the program at byte 6 (file 3): the program ends inside a line, before its end mark"}));
    EXPECT_EQ(faults, 2U);
}

TEST(ProgramRows, AnAsciiFileListsItsText) {
    ProgramRows programs(COCO_PROGRAMS);
    EXPECT_EQ(rows(programs, file_of_type(0x00, 0xFF), {hex("31 30 20 43 4C 53 0D")}),
              (std::vector<std::string>{"10 CLS"}));
}

TEST(ProgramRows, OtherFilesAndAListingWithoutProgramsShowNothing) {
    ProgramRows programs(COCO_PROGRAMS);
    EXPECT_TRUE(rows(programs, file_of_type(0x02, 0x00), {hex("1E 07 00 0A 87 00 00 00")}).empty());
    EXPECT_TRUE(rows(programs, file_of_type(0x01, 0xFF), {hex("31 0D")}).empty());
    ProgramRows without(ProgramChoice{false, BasicDialect::coco});
    EXPECT_TRUE(rows(without, file_of_type(0x00, 0x00), {hex("1E 07 00 0A 87 00 00 00")}).empty());
}

TEST(ProgramRows, AFileLongerThanAMachinesMemoryIsListedTo64KiBAndSaysSo) {
    ProgramRows programs(COCO_PROGRAMS);
    std::vector<Bytes> blocks;
    for (int i = 0; i < 300; ++i) {  // 300 blocks of 42 six-byte lines: 75,600 bytes
        Bytes block;
        for (int j = 0; j < 42; ++j) {
            const Bytes line = hex("1E 07 00 0A 87 00");
            block.insert(block.end(), line.begin(), line.end());
        }
        blocks.push_back(block);
    }
    std::size_t faults = 0;
    const auto lines = rows(programs, file_of_type(0x00, 0x00), blocks, &faults);
    ASSERT_EQ(lines.size(), 65536U / 6 + 1);  // the whole lines within 64 KiB, then the fault
    EXPECT_EQ(lines.front(), "10 PRINT");
    EXPECT_EQ(
        lines.back(),
        "fault in the program at byte 65536 (file 3): the program runs past the 64 KiB a machine holds; the "
        "rest is not listed");
    EXPECT_EQ(faults, 1U);
}

}  // namespace
