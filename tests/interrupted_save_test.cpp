// Signals and file-size limits never leave a torn image, a temporary or a
// half-written file behind: tapejoin holds the ending signals until its image
// is whole again, tapewav and extraction remove what they had not finished.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <array>
#include <functional>
#include <random>

#include "cassette_format.h"
#include "cassette_writer.h"
#include "support/child_posix.h"
#include "support/hex.h"
#include "support/scratch.h"
#include "support/tape_blocks.h"
#include "support/tape_images.h"

using testing_support::Bytes;
using testing_support::ChildSetup;
using testing_support::names_in;

namespace {

constexpr std::array<int, 4> kEndingSignals{SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// How long a whole run takes here (the middle of three): sanitizers and busy
// machines stretch it, and the moments to stop a run at stretch with it.
std::chrono::microseconds whole_run_time(const std::string& program,
                                         const std::vector<std::string>& arguments,
                                         const std::filesystem::path& folder,
                                         const std::function<void()>& reset) {
    std::array<std::chrono::microseconds, 3> times{};
    for (auto& time : times) {
        reset();
        const auto start = std::chrono::steady_clock::now();
        testing_support::run_child(program, arguments, folder, {});
        time =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    }
    std::sort(times.begin(), times.end());
    return times[1];
}

// What extraction names the tape file F<number>.
std::string extracted_name(int number) {
    std::string name("F");
    name += std::to_string(number);
    name += ".bin";
    return name;
}

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const auto& name : names) text += name + " ";
    return text;
}

}  // namespace

TEST(InterruptedSave, TapejoinStoppedAtRandomMomentsLeavesOnlyWholeFiles) {
    constexpr int kRuns = 300;
    constexpr std::size_t kProgramSize = 60000;
    testing_support::ScratchDir dir;
    const Bytes program = testing_support::pattern(kProgramSize, 21);
    testing_support::write_file(dir.path() / "p.bin", testing_support::bin_program(program, 0x1000));
    const Bytes before =
        testing_support::cassette_image({{testing_support::pattern(700, 3), "OLD", 0x0E00, 0x0E00}});
    const std::size_t grown = before.size() + tapejoin::cassette_file_size(kProgramSize);

    // Moments within the first 3 ms, or a little past a whole run where runs take longer.
    const auto run_time = whole_run_time(TAPEJOIN_EXE, {"-q", "t.cas", "p.bin"}, dir.path(),
                                         [&] { testing_support::write_file(dir.path() / "t.cas", before); });
    std::mt19937 random(20261222);
    std::uniform_int_distribution<long> moment_us(0, std::max<long>(3000, run_time.count() * 3 / 2));
    std::uniform_int_distribution<std::size_t> which(0, kEndingSignals.size() - 1);
    int stopped = 0;
    for (int run = 0; run < kRuns; ++run) {
        testing_support::write_file(dir.path() / "t.cas", before);
        ChildSetup setup;
        setup.signal = kEndingSignals[which(random)];
        setup.signal_after = std::chrono::microseconds(moment_us(random));
        const auto outcome =
            testing_support::run_child(TAPEJOIN_EXE, {"-q", "t.cas", "p.bin"}, dir.path(), setup);
        if (outcome.ended_by != 0) ++stopped;
        const Bytes after = *testing_support::read_file(dir.path() / "t.cas");
        const std::string where = "run " + std::to_string(run) + ", signal " + std::to_string(setup.signal) +
                                  " after " + std::to_string(setup.signal_after.count()) + " us";
        ASSERT_TRUE(after.size() == before.size() || after.size() == grown) << where << ": " << after.size();
        const auto reading = testing_support::read_tape(after);
        ASSERT_TRUE(reading.faults.empty()) << where << ": " << reading.faults.front();
        if (after.size() == grown) {
            ASSERT_EQ(reading.files.size(), 2U) << where;
            EXPECT_TRUE(reading.files[1].data == program) << where;
        } else {
            EXPECT_EQ(after, before) << where;
        }
    }
    // Some runs did end early (how many depends on the machine's load).
    EXPECT_GT(stopped, 0);
}

class InterruptedWav : public ::testing::TestWithParam<int> {};

TEST_P(InterruptedWav, LeavesTheOldWavOrTheWholeNewOneAndNoTemporary) {
    testing_support::ScratchDir dir;
    testing_support::write_file(
        dir.path() / "t.cas",
        testing_support::cassette_image({{testing_support::pattern(40000, 5), "A", 0x1000, 0x1000},
                                         {testing_support::pattern(40000, 6), "B", 0x1000, 0x1000}}));
    const auto whole = testing_support::run_child(TAPEWAV_EXE, {"t.cas", "whole.wav"}, dir.path(), {});
    ASSERT_EQ(whole.exit_status, 0) << whole.standard_error;
    const Bytes new_wav = *testing_support::read_file(dir.path() / "whole.wav");
    std::filesystem::remove(dir.path() / "whole.wav");
    const Bytes old_wav = testing_support::hex("52 49 46 46");

    const auto run_time = whole_run_time(TAPEWAV_EXE, {"t.cas", "out.wav"}, dir.path(), [] {});
    std::mt19937 random(static_cast<unsigned>(GetParam()));
    std::uniform_int_distribution<long> moment_us(0, run_time.count() * 5 / 4);
    int stopped = 0;
    for (int run = 0; run < 20; ++run) {
        testing_support::write_file(dir.path() / "out.wav", old_wav);
        ChildSetup setup;
        setup.signal = GetParam();
        setup.signal_after = std::chrono::microseconds(moment_us(random));
        const auto outcome = testing_support::run_child(TAPEWAV_EXE, {"t.cas", "out.wav"}, dir.path(), setup);
        if (outcome.ended_by != 0) ++stopped;
        const std::string where =
            "run " + std::to_string(run) + " after " + std::to_string(setup.signal_after.count()) + " us";
        EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"out.wav", "t.cas"}))
            << where << ": " << joined(names_in(dir.path()));
        const Bytes after = *testing_support::read_file(dir.path() / "out.wav");
        EXPECT_TRUE(after == old_wav || after == new_wav) << where << ": " << after.size() << " bytes";
        if (outcome.ended_by == 0) {
            EXPECT_EQ(outcome.exit_status, 0) << where;
        }
    }
    EXPECT_GT(stopped, 0);
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptedWav, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& info) {
                             return std::string(info.param == SIGINT    ? "interrupt"
                                                : info.param == SIGTERM ? "terminate"
                                                                        : "hang_up");
                         });

class InterruptedExtraction : public ::testing::TestWithParam<int> {};

TEST_P(InterruptedExtraction, LeavesOnlyWholeFiles) {
    constexpr int kFiles = 150;
    constexpr std::size_t kProgramSize = 3000;
    testing_support::ScratchDir dir;
    tapejoin::ByteSink image;
    std::vector<Bytes> bins;
    for (int i = 0; i < kFiles; ++i) {
        const Bytes data = testing_support::pattern(kProgramSize, 40 + static_cast<unsigned>(i));
        std::string tape_name("F");
        tape_name += std::to_string(100 + i);
        tapejoin::write_cassette_file(image, data, tape_name, 0x0E00, kProgramSize, 0x0E00);
        bins.push_back(testing_support::bin_program(data, 0x0E00));
    }
    testing_support::write_file(dir.path() / "t.cas", image);

    const auto run_time = whole_run_time(TAPELIST_EXE, {"--extract", "out", "t.cas"}, dir.path(),
                                         [&] { std::filesystem::remove_all(dir.path() / "out"); });
    std::mt19937 random(static_cast<unsigned>(GetParam()) + 7);
    std::uniform_int_distribution<long> moment_us(0, run_time.count() * 5 / 4);
    int stopped_midway = 0;
    for (int run = 0; run < 40; ++run) {
        std::filesystem::remove_all(dir.path() / "out");
        ChildSetup setup;
        setup.signal = GetParam();
        setup.signal_after = std::chrono::microseconds(moment_us(random));
        const auto outcome =
            testing_support::run_child(TAPELIST_EXE, {"--extract", "out", "t.cas"}, dir.path(), setup);
        if (!std::filesystem::exists(dir.path() / "out")) continue;
        const std::size_t made = names_in(dir.path() / "out").size();
        if (outcome.ended_by != 0 && made > 0 && made < kFiles) ++stopped_midway;
        for (const std::string& name : names_in(dir.path() / "out")) {
            const int index = std::stoi(name.substr(1, 3)) - 100;
            ASSERT_TRUE(index >= 0 && index < kFiles && name == extracted_name(100 + index))
                << "run " << run << ": " << name;
            EXPECT_TRUE(*testing_support::read_file(dir.path() / "out" / name) == bins[index])
                << "run " << run << ": " << name << " is not whole";
        }
    }
    EXPECT_GT(stopped_midway, 0);
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptedExtraction, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& info) {
                             return std::string(info.param == SIGINT ? "interrupt" : "terminate");
                         });

TEST(FileSizeLimit, TapewavFailsAndLeavesTheOldWavAndNoTemporary) {
    testing_support::ScratchDir dir;
    testing_support::write_file(
        dir.path() / "t.cas",
        testing_support::cassette_image({{testing_support::pattern(2000, 5), "A", 0x1000, 0x1000}}));
    const Bytes old_wav = testing_support::hex("52 49 46 46");
    testing_support::write_file(dir.path() / "out.wav", old_wav);
    ChildSetup setup;
    setup.file_size_limit = 64 * 1024;
    const auto outcome = testing_support::run_child(TAPEWAV_EXE, {"t.cas", "out.wav"}, dir.path(), setup);
    EXPECT_EQ(outcome.ended_by, 0);
    EXPECT_EQ(outcome.exit_status, 2);
    EXPECT_EQ(outcome.standard_error, "tapewav: cannot write out.wav: File too large\n");
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"out.wav", "t.cas"}));
    EXPECT_EQ(testing_support::read_file(dir.path() / "out.wav"), old_wav);
}

TEST(FileSizeLimit, ExtractionRemovesTheFileItCouldNotFinish) {
    testing_support::ScratchDir dir;
    testing_support::write_file(
        dir.path() / "t.cas",
        testing_support::cassette_image({{testing_support::pattern(100, 5), "SMALL", 0x1000, 0x1000},
                                         {testing_support::pattern(5000, 6), "LARGE", 0x1000, 0x1000}}));
    std::filesystem::create_directory(dir.path() / "out");
    ChildSetup setup;
    setup.file_size_limit = 1000;
    const auto outcome =
        testing_support::run_child(TAPELIST_EXE, {"--extract", "out", "t.cas"}, dir.path(), setup);
    EXPECT_EQ(outcome.ended_by, 0);
    EXPECT_EQ(outcome.exit_status, 2);
    EXPECT_NE(outcome.standard_error.find("tapelist: cannot write out/LARGE.bin: File too large\n"),
              std::string::npos)
        << outcome.standard_error;
    EXPECT_EQ(names_in(dir.path() / "out"), (std::vector<std::string>{"SMALL.bin"}));
}

TEST(FileSizeLimit, AListingPastTheLimitFailsStandardOutputInsteadOfEndingTapelist) {
    testing_support::ScratchDir dir;
    testing_support::write_file(dir.path() / "t.cas", testing_support::two_file_image());
    ChildSetup setup;
    setup.file_size_limit = 40;  // standard output and error are files here; the message fits
    const auto outcome = testing_support::run_child(TAPELIST_EXE, {"t.cas"}, dir.path(), setup);
    EXPECT_EQ(outcome.ended_by, 0);
    EXPECT_EQ(outcome.exit_status, 2);
    EXPECT_EQ(outcome.standard_error, "tapelist: cannot write standard output\n");
}
