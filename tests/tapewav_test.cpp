// tapewav: the WAV file it writes at the rate and width asked, the silences
// of a file with gaps, and the command's outcomes.
#include <gtest/gtest.h>

#include "cassette_reader.h"
#include "support/hex.h"
#include "support/run_program.h"
#include "support/sample_formats.h"
#include "support/scratch.h"
#include "support/tape_blocks.h"
#include "support/tape_images.h"
#include "support/wav_decoder.h"

using namespace tapejoin;
using testing_support::Bytes;
using testing_support::hex;
using testing_support::join;
using testing_support::repeat;

namespace {

struct Rendered {
    testing_support::ProgramResult run;
    Bytes wav;
};

Rendered render(const Bytes& image, const std::vector<std::string>& options) {
    testing_support::ScratchDir dir;
    testing_support::write_file(dir.path() / "t.cas", image);
    std::vector<std::string> arguments = options;
    arguments.insert(arguments.end(), {"t.cas", "t.wav"});
    Rendered rendered{testing_support::run_program(TAPEWAV_EXE, arguments, dir.path()), {}};
    if (auto wav = testing_support::read_file(dir.path() / "t.wav")) rendered.wav = *wav;
    return rendered;
}

class Signal : public ::testing::TestWithParam<testing_support::FormatCase> {};

}  // namespace

// The signal itself is held to being heard back in round_trip_test, at every
// rate and width; here the tool, told the rate and the width, writes it.
TEST_P(Signal, IsWhatTheRendererMakesAtTheRateAndWidthAsked) {
    const Bytes image = testing_support::two_file_image();
    std::vector<std::string> options{"--rate", std::to_string(GetParam().rate)};
    if (GetParam().bits == 16) options.insert(options.end(), {"--bits", "16"});
    const Rendered rendered = render(image, options);
    ASSERT_EQ(rendered.run.exit_status, 0) << rendered.run.standard_error;
    EXPECT_EQ(rendered.run.standard_error, "");
    EXPECT_TRUE(rendered.wav == testing_support::rendered_wav(image, GetParam()))
        << rendered.wav.size() << " bytes written";
}

INSTANTIATE_TEST_SUITE_P(Formats, Signal, ::testing::ValuesIn(testing_support::formats_through_the_tools()),
                         [](const auto& info) { return testing_support::format_name(info.param); });

TEST(Tapewav, GapFilesHaveSilenceBeforeEachBlocksLeader) {
    // A data file with gaps, by hand: 128 leader bytes, the namefile block
    // (gap flag FF), then two data blocks and the end-of-file block, each
    // behind 16 leader bytes.
    const Bytes image =
        join({repeat(0x55, 128), hex("3C 00 0F 44 41 54 41 20 20 20 20 01 00 FF 00 00 00 00 A9"),
              repeat(0x55, 16), hex("3C 01 02 AA BB 68"), repeat(0x55, 16), hex("3C 01 01 10 12"),
              repeat(0x55, 16), hex("3C FF 00 FF")});
    ASSERT_TRUE(testing_support::read_tape(image).faults.size() == 1);  // only: no final single leader byte
    const Rendered rendered = render(image, {});
    ASSERT_EQ(rendered.run.exit_status, 0) << rendered.run.standard_error;
    const auto wav = testing_support::decode_wav(rendered.wav);
    ASSERT_EQ(wav.problem, "");
    EXPECT_TRUE(wav.bytes == image);
    // The namefile block ends at 147, where the first data block's leader
    // starts: one silence there. Each silence but the first follows a block's
    // last byte, the image's end included, so one more cycle stands before it.
    std::vector<std::size_t> at;
    std::vector<bool> closing;
    for (const auto& silence : wav.silences) {
        at.push_back(silence.before_byte);
        closing.push_back(silence.after_closing_cycle);
    }
    EXPECT_EQ(at, (std::vector<std::size_t>{0, 147, 169, 190, 210}));
    EXPECT_EQ(closing, (std::vector<bool>{false, true, true, true, true}));
}

TEST(Tapewav, ImageWithAFaultIsRefusedUnlessForced) {
    Bytes image = testing_support::two_file_image();
    image[1043 + 5] ^= 0x01;
    testing_support::ScratchDir dir;
    testing_support::write_file(dir.path() / "bad.cas", image);
    testing_support::write_file(dir.path() / "out.wav", hex("01 02 03"));

    const auto refused = testing_support::run_program(TAPEWAV_EXE, {"bad.cas", "out.wav"}, dir.path());
    EXPECT_EQ(refused.exit_status, 1);
    EXPECT_NE(refused.standard_error.find("fault at offset 1043 (file 1): block checksum does not match"),
              std::string::npos)
        << refused.standard_error;
    EXPECT_EQ(testing_support::read_file(dir.path() / "out.wav"), hex("01 02 03"))
        << "the old file stays whole";

    const auto forced =
        testing_support::run_program(TAPEWAV_EXE, {"--force", "bad.cas", "out.wav"}, dir.path());
    EXPECT_EQ(forced.exit_status, 1);
    EXPECT_NE(forced.standard_error.find("as far as it reads"), std::string::npos) << forced.standard_error;
    const auto wav = testing_support::decode_wav(*testing_support::read_file(dir.path() / "out.wav"));
    EXPECT_EQ(wav.problem, "");
    EXPECT_TRUE(wav.bytes == image);
}

// Bytes outside any file never reach a CLOADM, so they only warn; a fault
// inside a file still refuses, and --force writes it with exit status 1.
struct OutsideCase {
    const char* name;
    Bytes image;
    std::vector<std::string> options;
    int exit_status;
    std::vector<std::string> error_lines;
    bool written;
};

class FaultsOutsideAFile : public ::testing::TestWithParam<OutsideCase> {};

void PrintTo(const OutsideCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<std::string> lines_in(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t from = 0;
    for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', from)) {
        std::string line = text.substr(from, end - from);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        from = end + 1;
    }
    return lines;
}

TEST_P(FaultsOutsideAFile, WarnButDoNotRefuse) {
    const OutsideCase& c = GetParam();
    const Rendered rendered = render(c.image, c.options);
    EXPECT_EQ(rendered.run.exit_status, c.exit_status);
    EXPECT_EQ(lines_in(rendered.run.standard_error), c.error_lines);
    EXPECT_EQ(!rendered.wav.empty(), c.written);
    if (c.written) {
        EXPECT_TRUE(testing_support::decode_wav(rendered.wav).bytes == c.image) << "rendered as they are";
    }
}

// The two files, then a trailer: 55 is leader, what follows it is no block (at 2443).
const Bytes WITH_TRAILER =
    join({testing_support::two_file_image(), hex("55 5B 43 55 45 20 2D 20 43 4F 43 4F")});
const Bytes DAMAGED_WITH_TRAILER = testing_support::flipped(WITH_TRAILER, 1043 + 5);
const std::string TRAILER_WARNING =
    "tapewav: t.cas: warning: fault at offset 2443: bytes that are neither leader nor a block, outside any "
    "file";
const std::string DAMAGE_FAULT =
    "tapewav: t.cas: fault at offset 1043 (file 1): block checksum does not match";

INSTANTIATE_TEST_SUITE_P(
    Images, FaultsOutsideAFile,
    ::testing::Values(
        OutsideCase{"trailer_after_the_last_file", WITH_TRAILER, {}, 0, {TRAILER_WARNING}, true},
        OutsideCase{"data_block_after_the_last_file",
                    join({testing_support::two_file_image(), hex("3C 01 01 10 12 55")}),
                    {},
                    0,
                    {"tapewav: t.cas: warning: fault at offset 2442: block outside a file, outside any file"},
                    true},
        OutsideCase{
            "trailer_and_a_damaged_file",
            DAMAGED_WITH_TRAILER,
            {},
            1,
            {DAMAGE_FAULT, TRAILER_WARNING,
             "tapewav: t.cas has faults inside a file; no WAV file written (--force renders it anyway)"},
            false},
        OutsideCase{"trailer_and_a_damaged_file_forced",
                    DAMAGED_WITH_TRAILER,
                    {"--force"},
                    1,
                    {DAMAGE_FAULT, TRAILER_WARNING,
                     "tapewav: wrote t.wav from an image with faults inside a file, as far as it reads"},
                    true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Tapewav, UsageAndIoErrors) {
    testing_support::ScratchDir dir;
    testing_support::write_file(dir.path() / "t.cas", testing_support::two_file_image());
    const auto help = testing_support::run_program(TAPEWAV_EXE, {"--help"}, dir.path());
    EXPECT_EQ(help.exit_status, 0);
    EXPECT_TRUE(help.standard_output.starts_with("Usage: tapewav"));
    const auto version = testing_support::run_program(TAPEWAV_EXE, {"--version"}, dir.path());
    EXPECT_EQ(version.standard_output, testing_support::console_text("tapewav 0.1.0\n"));

    for (const std::vector<std::string>& wrong : {std::vector<std::string>{},
                                                  {"t.cas"},
                                                  {"--rate", "9599", "t.cas", "o.wav"},
                                                  {"--rate", "96001", "t.cas", "o.wav"},
                                                  {"--rate", "fast", "t.cas", "o.wav"},
                                                  {"--bits", "24", "t.cas", "o.wav"},
                                                  {"--loud", "t.cas", "o.wav"},
                                                  {"missing.cas", "o.wav"},
                                                  {"t.cas", "no/such/folder/o.wav"}}) {
        const auto result = testing_support::run_program(TAPEWAV_EXE, wrong, dir.path());
        EXPECT_EQ(result.exit_status, 2) << wrong.size();
        EXPECT_TRUE(result.standard_error.starts_with("tapewav: ")) << result.standard_error;
    }
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "o.wav"));
    // Nothing but the image is left behind: no temporary files.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 1U);
}

TEST(Tapewav, APipeRendersTheSameWavAsTheFile) {
#ifdef _WIN32
    GTEST_SKIP() << "the pipe is made by a POSIX shell";
#endif
    // A file with gaps (silences before leaders), then a cut-short block, so
    // that every kind of stretch the reader hands over crosses the pipe. Its
    // faults are all outside any file: warnings, and exit status 0.
    const Bytes image = join({testing_support::two_file_image(), repeat(0x55, 128),
                              hex("3C 00 0F 44 41 54 41 20 20 20 20 01 00 FF 00 00 00 00 A9"),
                              repeat(0x55, 16), hex("3C 01 02 AA BB 68"), repeat(0x55, 16),
                              hex("3C FF 00 FF"), hex("00 11 55 55 3C 01 09 01")});
    testing_support::ScratchDir dir;
    testing_support::write_file(dir.path() / "t.cas", image);
    std::filesystem::create_directory(dir.path() / "scratch");
    const auto from_file =
        testing_support::run_program(TAPEWAV_EXE, {"--force", "t.cas", "file.wav"}, dir.path());
    ASSERT_EQ(from_file.exit_status, 0) << from_file.standard_error;
    const auto from_pipe = testing_support::run_program(
        "/bin/sh",
        {"-c", std::string("cat t.cas | TMPDIR=scratch '") + TAPEWAV_EXE + "' --force /dev/stdin pipe.wav"},
        dir.path());
    EXPECT_EQ(from_pipe.exit_status, 0) << from_pipe.standard_error;
    const auto wav = testing_support::read_file(dir.path() / "pipe.wav");
    ASSERT_TRUE(wav.has_value());
    EXPECT_TRUE(*wav == *testing_support::read_file(dir.path() / "file.wav"));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "scratch")) << "the scratch copy is left behind";
}

TEST(Tapewav, APipeWithoutAScratchFolderSaysSoAndWritesNothingHere) {
#ifdef _WIN32
    GTEST_SKIP() << "the pipe is made by a POSIX shell";
#endif
    testing_support::ScratchDir dir;
    testing_support::write_file(dir.path() / "t.cas", testing_support::two_file_image());
    const auto result = testing_support::run_program(
        "/bin/sh",
        {"-c", std::string("cat t.cas | TMPDIR=missing '") + TAPEWAV_EXE + "' /dev/stdin pipe.wav"},
        dir.path());
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_TRUE(result.standard_error.starts_with("tapewav: cannot make a scratch copy of /dev/stdin: "))
        << result.standard_error;
    EXPECT_EQ(testing_support::names_in(dir.path()), (std::vector<std::string>{"t.cas"}));
}

namespace {

struct DashCase {
    const char* title;  // the tool's name, '_', what the case is
    const char* tool;
    std::vector<std::string> arguments;
    int exit_status;
};

class DashNames : public ::testing::TestWithParam<DashCase> {};

void PrintTo(const DashCase& c, std::ostream* os) {
    *os << c.title;
}

}  // namespace

// The companion tools read their arguments alike: "--" ends the options, and
// a name that begins with '-' comes after it.
TEST_P(DashNames, AreReadAlikeByBothTools) {
    testing_support::ScratchDir dir;
    testing_support::write_file(dir.path() / "-t.cas", testing_support::two_file_image());
    const auto result = testing_support::run_program(GetParam().tool, GetParam().arguments, dir.path());
    EXPECT_EQ(result.exit_status, GetParam().exit_status) << result.standard_error;
    if (GetParam().exit_status == 2) {
        const std::string title = GetParam().title;
        const std::string first_line = title.substr(0, title.find('_')) + ": unknown option -t.cas\n";
        EXPECT_TRUE(result.standard_error.starts_with(testing_support::console_text(first_line)))
            << result.standard_error;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, DashNames,
    ::testing::Values(DashCase{"tapelist_after_double_dash", TAPELIST_EXE, {"--", "-t.cas"}, 0},
                      DashCase{"tapewav_after_double_dash", TAPEWAV_EXE, {"--", "-t.cas", "-o.wav"}, 0},
                      DashCase{"tapewav_options_before_double_dash",
                               TAPEWAV_EXE,
                               {"--bits", "16", "--", "-t.cas", "o.wav"},
                               0},
                      DashCase{"tapelist_without_double_dash", TAPELIST_EXE, {"-t.cas"}, 2},
                      DashCase{"tapewav_without_double_dash", TAPEWAV_EXE, {"-t.cas", "o.wav"}, 2},
                      DashCase{"tapescan_after_double_dash", TAPESCAN_EXE, {"--", "-t.cas", "-o.cas"}, 0},
                      DashCase{"tapescan_without_double_dash", TAPESCAN_EXE, {"-t.cas", "o.cas"}, 2}),
    [](const auto& info) { return std::string(info.param.title); });

struct ToolPages {
    const char* tool;
    const char* program;
};

void PrintTo(const ToolPages& c, std::ostream* os) {
    *os << c.tool;
}

class DoubleDash : public ::testing::TestWithParam<ToolPages> {};

// Each companion tool that takes "--" says so in its help and on its manual page.
TEST_P(DoubleDash, IsListedInHelpAndOnTheManualPage) {
    testing_support::ScratchDir dir;
    const auto help = testing_support::run_program(GetParam().program, {"--help"}, dir.path());
    EXPECT_NE(help.standard_output.find("end of the options: a name after it may begin with '-'"),
              std::string::npos)
        << help.standard_output;
    const std::string page =
        testing_support::read_text(std::filesystem::path(MAN_DIR) / (std::string(GetParam().tool) + ".1"));
    EXPECT_NE(page.find(".It Fl \\-\nEnd of the options: a name after it may begin with\n.Ql - .\n"),
              std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Tools, DoubleDash,
                         ::testing::Values(ToolPages{"tapelist", TAPELIST_EXE},
                                           ToolPages{"tapewav", TAPEWAV_EXE},
                                           ToolPages{"tapescan", TAPESCAN_EXE}),
                         [](const auto& info) { return std::string(info.param.tool); });

// An image without a cassette file: tapelist lists no row, and tapewav writes
// its silence and says that the image holds no file.
struct NoFileCase {
    const char* title;
    Bytes image;
    bool holds_a_file;
};

void PrintTo(const NoFileCase& c, std::ostream* os) {
    *os << c.title;
}

class NoFile : public ::testing::TestWithParam<NoFileCase> {};

TEST_P(NoFile, IsSaidByTapewavAndListsNoRow) {
    testing_support::ScratchDir dir;
    testing_support::write_file(dir.path() / "t.cas", GetParam().image);
    const auto wav = testing_support::run_program(TAPEWAV_EXE, {"t.cas", "t.wav"}, dir.path());
    EXPECT_EQ(wav.exit_status, 0);
    EXPECT_EQ(wav.standard_error,
              GetParam().holds_a_file
                  ? ""
                  : testing_support::console_text("tapewav: t.cas holds no file; t.wav is silence only\n"));
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "t.wav"));
    const auto listing = testing_support::run_program(TAPELIST_EXE, {"t.cas"}, dir.path());
    EXPECT_EQ(listing.exit_status, 0);
    const auto lines = std::count(listing.standard_output.begin(), listing.standard_output.end(), '\n');
    EXPECT_EQ(lines, GetParam().holds_a_file ? 3 : 1) << listing.standard_output;
}

INSTANTIATE_TEST_SUITE_P(Images, NoFile,
                         ::testing::Values(NoFileCase{"empty", {}, false},
                                           NoFileCase{"only_leader", Bytes(600, 0x55), false},
                                           NoFileCase{"two_files", testing_support::two_file_image(), true}),
                         [](const auto& info) { return std::string(info.param.title); });

TEST(Tapewav, APipePastTheLargestRenderableImageStopsBeingCopiedAtOnce) {
#ifdef _WIN32
    GTEST_SKIP() << "the pipe is made by a POSIX shell";
#endif
    // At 96,000 Hz in 16 bits a byte takes at least eight 1 cycles of 40
    // samples, 640 bytes, so no image over 4 GiB / 640, about 6.7 MB, can be
    // rendered. The pipe holds 64 MiB: its writer finishes only if tapewav
    // reads it all.
    testing_support::ScratchDir dir;
    std::filesystem::create_directory(dir.path() / "scratch");
    const std::string command =
        std::string("{ head -c 67108864 /dev/zero && echo done > wrote_all; } | TMPDIR=") +
        (dir.path() / "scratch").string() + " '" + TAPEWAV_EXE +
        "' --rate 96000 --bits 16 /dev/stdin out.wav";
    const auto result = testing_support::run_program("/bin/sh", {"-c", command}, dir.path());
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_TRUE(result.standard_error.ends_with("tapewav: /dev/stdin is too long for a WAV file\n"))
        << result.standard_error;
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "wrote_all")) << "the whole pipe was read";
    EXPECT_TRUE(testing_support::names_in(dir.path() / "scratch").empty());
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "out.wav"));
}
