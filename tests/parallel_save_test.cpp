// Many runs appending to one image at the same time each leave one whole
// cassette file: the lock keeps them from interleaving.
#include <gtest/gtest.h>

#include <thread>

#include "cassette_format.h"
#include "support/hex.h"
#include "support/run_program.h"
#include "support/scratch.h"
#include "support/tape_blocks.h"

using testing_support::Bytes;

namespace {

std::string bin_name(int run) {
    std::string name = "p";
    name += std::to_string(run);
    name += ".bin";
    return name;
}

}  // namespace

TEST(ParallelSave, ThirtyTwoRunsEachLeaveOneWholeFile) {
    constexpr int kRuns = 32;
    constexpr std::size_t kProgramSize = 60000;
    testing_support::ScratchDir dir;
    // Run i's program has its own bytes and its own load address, 0x1000 + i.
    std::vector<Bytes> programs;
    for (int i = 0; i < kRuns; ++i) {
        programs.push_back(testing_support::pattern(kProgramSize, 100 + static_cast<unsigned>(i)));
        testing_support::write_file(
            dir.path() / bin_name(i),
            testing_support::bin_program(programs.back(), static_cast<std::uint16_t>(0x1000 + i)));
    }

    std::vector<int> statuses(kRuns, -1);
    std::vector<std::thread> runs;
    for (int i = 0; i < kRuns; ++i) {
        runs.emplace_back([&, i] {
            statuses[i] =
                testing_support::run_program(TAPEJOIN_EXE, {"-q", "shared.cas", bin_name(i)}, dir.path())
                    .exit_status;
        });
    }
    for (auto& run : runs) run.join();
    for (int i = 0; i < kRuns; ++i) EXPECT_EQ(statuses[i], 0) << "run " << i;

    const Bytes image = *testing_support::read_file(dir.path() / "shared.cas");
    const std::size_t one_file = tapejoin::cassette_file_size(kProgramSize);
    EXPECT_EQ(image.size(), kRuns * one_file);
    const auto reading = testing_support::read_tape(image);
    EXPECT_TRUE(reading.faults.empty()) << reading.faults.front();
    ASSERT_EQ(reading.files.size(), static_cast<std::size_t>(kRuns));
    std::vector<bool> seen(kRuns, false);
    for (const auto& file : reading.files) {
        const int run = file.load_address - 0x1000;
        ASSERT_TRUE(run >= 0 && run < kRuns) << file.load_address;
        EXPECT_FALSE(seen[run]) << "run " << run << " appears twice";
        seen[run] = true;
        EXPECT_TRUE(file.data == programs[run]) << "run " << run << "'s data differ";
    }
}
