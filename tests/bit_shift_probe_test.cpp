// The probe that tells a bit-shifted image: it hears blocks off the byte
// boundaries in an image's first bytes, and none in an aligned image or in
// bytes that hold no block.
#include <gtest/gtest.h>

#include <sstream>

#include "bit_shift_probe.h"
#include "cassette_writer.h"
#include "support/hex.h"
#include "support/run_program.h"
#include "support/scratch.h"

using namespace tapejoin;
using testing_support::Bytes;

namespace {

Bytes one_program() {
    ByteSink out;
    write_cassette_file(out, testing_support::pattern(300, 5), "ONE", 0x0E00, 300, 0x0E00);
    return out;
}

// `image`'s bits, least significant first, after `shift` zero bits.
Bytes shifted(const Bytes& image, unsigned shift) {
    Bytes out(image.size() + 1, 0);
    for (std::size_t i = 0; i < image.size() * 8; ++i) {
        if (((image[i / 8] >> (i % 8)) & 1U) != 0) {
            const std::size_t at = i + shift;
            out[at / 8] = static_cast<std::uint8_t>(out[at / 8] | (1U << (at % 8)));
        }
    }
    return out;
}

std::size_t shifted_blocks(const Bytes& image) {
    BitShiftProbe probe;
    std::istringstream source(std::string(image.begin(), image.end()), std::ios::binary);
    ProbedStream in(source, probe);
    std::string everything((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(everything.size(), image.size()) << "the stream passes every byte on";
    EXPECT_FALSE(in.failed());
    return probe.shifted_blocks();
}

}  // namespace

TEST(BitShiftProbe, HearsTheBlocksAtEveryShiftButNone) {
    const Bytes image = one_program();
    EXPECT_EQ(shifted_blocks(image), 0U) << "an aligned image";
    for (unsigned shift = 1; shift < 8; ++shift) {
        // The namefile block, two data blocks and the end-of-file block.
        EXPECT_EQ(shifted_blocks(shifted(image, shift)), 4U) << "shift " << shift;
    }
}

TEST(BitShiftProbe, HearsNothingInBytesThatHoldNoBlock) {
    EXPECT_EQ(shifted_blocks(testing_support::pattern(5000, 9)), 0U);
    EXPECT_EQ(shifted_blocks(Bytes(3000, 0x55)), 0U);
    EXPECT_EQ(shifted_blocks(Bytes(3000, 0xAA)), 0U);
}

TEST(BitShiftProbe, HearsOnlyTheImagesFirstBytes) {
    Bytes late(PROBE_BYTES, 0x00);
    const Bytes image = shifted(one_program(), 3);
    late.insert(late.end(), image.begin(), image.end());
    EXPECT_EQ(shifted_blocks(late), 0U);
}

TEST(BitShiftProbe, TapelistSaysToRealignAShiftedImage) {
    testing_support::ScratchDir dir;
    const std::string note =
        "note: this image's blocks sit at no byte boundary; realign it with: tapescan t.cas OUT.cas";
    for (unsigned shift = 0; shift < 8; ++shift) {
        testing_support::write_file(dir.path() / "t.cas",
                                    shift == 0 ? one_program() : shifted(one_program(), shift));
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
