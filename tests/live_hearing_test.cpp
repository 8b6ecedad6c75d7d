// The web page's live hearing against tapescan: a recording fed in pieces of
// any size, as the browser's capture delivers them, gives tapescan's image
// byte for byte and tapescan's --blocks report line for line.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "live_hearing.h"
#include "support/run_program.h"
#include "support/scratch.h"
#include "support/tape_images.h"
#include "tapescan_command.h"
#include "wav_reader.h"

using namespace tapejoin;
using testing_support::Bytes;
using testing_support::console_text;
using testing_support::ProgramResult;
using testing_support::run_program;
using testing_support::ScratchDir;

namespace {

struct Recording {
    unsigned rate = 0;
    std::vector<float> samples;
};

class Collect : public WavSampleSink {
public:
    explicit Collect(Recording& recording) : recording_(recording) {}
    void format_read(const WavFormat& format) override { recording_.rate = format.rate; }
    void samples_read(std::span<const float> mono) override {
        recording_.samples.insert(recording_.samples.end(), mono.begin(), mono.end());
    }

private:
    Recording& recording_;
};

Recording samples_of(const std::filesystem::path& wav) {
    Recording recording;
    Collect collect(recording);
    std::ifstream in(wav, std::ios::binary);
    EXPECT_EQ(read_wav(in, ChannelChoice::mix, collect).outcome, WavOutcome::read_whole);
    return recording;
}

struct Heard {
    int status = -1;
    std::string rows;  // as take() gave them, piece by piece
    std::string out;
    std::string err;
};

Heard hear_live(const Recording& recording, std::size_t piece, const std::filesystem::path& cas) {
    LiveHearing hearing(recording.rate);
    Heard heard;
    const std::span<const float> all(recording.samples);
    for (std::size_t at = 0; at < all.size(); at += piece) {
        heard.rows += hearing.take(all.subspan(at, std::min(piece, all.size() - at)));
    }
    std::ostringstream out;
    std::ostringstream err;
    heard.status = hearing.finish(cas.string(), out, err);
    heard.out = out.str();
    heard.err = err.str();
    return heard;
}

struct Case {
    std::string name;
    Bytes image;
    std::vector<std::string> render;  // tapewav's options
    std::size_t piece;                // samples handed over at a time
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class LiveHearingTest : public testing::TestWithParam<Case> {};

TEST_P(LiveHearingTest, HearsWhatTapescanHears) {
    const Case& c = GetParam();
    const ScratchDir dir;
    testing_support::write_file(dir.path() / "tape.cas", c.image);
    std::vector<std::string> render = c.render;
    render.insert(render.end(), {"tape.cas", "tape.wav"});
    const ProgramResult rendered = run_program(TAPEWAV_EXE, render, dir.path());
    ASSERT_LE(rendered.exit_status, 1) << rendered.standard_error;
    const ProgramResult scanned =
        run_program(TAPESCAN_EXE, {"--blocks", "tape.wav", "scanned.cas"}, dir.path());

    const Heard heard = hear_live(samples_of(dir.path() / "tape.wav"), c.piece, dir.path() / "live.cas");

    EXPECT_EQ(heard.status, scanned.exit_status);
    EXPECT_EQ(console_text(heard.rows + heard.out), scanned.standard_output);
    EXPECT_EQ(testing_support::read_file(dir.path() / "live.cas"),
              testing_support::read_file(dir.path() / "scanned.cas"));
    // Every block's row came while the samples were arriving: the whole table, before the end.
    const std::string& report = scanned.standard_output;
    EXPECT_EQ(console_text(heard.rows),
              report.substr(0, report.find(console_text("\n\n")) + console_text("\n").size()));
}

INSTANTIATE_TEST_SUITE_P(
    PiecesAndRecordings, LiveHearingTest,
    testing::Values(Case{"TwoFilesInQuanta", testing_support::two_file_image(), {}, 128},
                    Case{"TwoFilesSampleBySample", testing_support::two_file_image(), {"--rate", "22050"}, 1},
                    Case{"TwoFilesInScriptProcessorPieces",
                         testing_support::two_file_image(),
                         {"--rate", "48000", "--bits", "16"},
                         4096},
                    Case{"TwoFilesWhole",
                         testing_support::two_file_image(),
                         {"--rate", "96000", "--bits", "16"},
                         std::size_t{1} << 30},
                    // A flipped data byte: the block is heard with a bad checksum, and the listing says so.
                    Case{"AFaultHeard",
                         testing_support::flipped(testing_support::two_file_image(), 1100),
                         {"--force"},
                         128}),
    [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

TEST(LiveHearing, SilenceHearsNoBlockAndWritesNothing) {
    const ScratchDir dir;
    Recording silence{48000, std::vector<float>(48000, 0.0F)};
    const Heard heard = hear_live(silence, 128, dir.path() / "live.cas");
    EXPECT_EQ(heard.status, TAPESCAN_FAULTS);
    EXPECT_EQ(heard.rows + heard.out, "");
    EXPECT_NE(heard.err.find("no block heard"), std::string::npos) << heard.err;
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "live.cas"));
}

}  // namespace
