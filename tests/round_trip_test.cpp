// What tapewav renders is heard back byte for byte at every rate and width: by
// tapescan's hearing, block by block, and by the suite's own reader of the
// signal, which finds each half second of silence where it belongs.
#include <gtest/gtest.h>

#include <limits>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "support/hex.h"
#include "support/sample_formats.h"
#include "support/tape_blocks.h"
#include "support/tape_images.h"
#include "support/wav_decoder.h"
#include "tape_hearing.h"

using namespace tapejoin;
using testing_support::Bytes;
using testing_support::FormatCase;

namespace {

struct BlockLog : BlockWatcher {
    std::vector<HeardBlock> blocks;
    void block_heard(const HeardBlock& block) override { blocks.push_back(block); }
};

class RenderedRecording : public ::testing::TestWithParam<FormatCase> {};

// A tape and the blocks it holds. A leader after a silence starts wherever
// the cycles before it left the sample clock, and what its first cycle rises
// from: the namefile's name sets both, so names whose namefile checksums end
// in different bits each start the leader after it at another phase.
struct RecordedTape {
    std::string name;
    Bytes image;
    std::size_t blocks;
};

void PrintTo(const RecordedTape& tape, std::ostream* os) {
    *os << tape.name;
}

// One 53-byte program named `name`, then the gapped data file, each of whose
// blocks follows a silence.
RecordedTape program_then_gapped_file(const std::string& name) {
    return {name,
            testing_support::join(
                {testing_support::cassette_image({{testing_support::pattern(53), name, 0x0E00, 0x0E00}}),
                 testing_support::gapped_file_image()}),
            3 + 4};
}

// An ASCII BASIC file with gaps named `name`: the gapped data file's blocks
// behind a namefile of type 00, ASCII and gaps flagged FF, the last byte the
// sum of the block's type, length and fifteen bytes.
RecordedTape ascii_basic_with_gaps(const std::string& name) {
    Bytes namefile = testing_support::hex("00 0F");
    namefile.insert(namefile.end(), name.begin(), name.end());
    namefile.resize(2 + 8, ' ');
    for (const std::uint8_t byte : testing_support::hex("00 FF FF 00 00 00 00")) namefile.push_back(byte);
    unsigned sum = 0;
    for (const std::uint8_t byte : namefile) sum += byte;
    namefile.push_back(static_cast<std::uint8_t>(sum));
    const Bytes gapped = testing_support::gapped_file_image();
    const std::size_t blocks_after_namefile = 128 + 19;
    return {"ascii_" + name,
            testing_support::join({testing_support::repeat(0x55, 128), testing_support::hex("3C"), namefile,
                                   Bytes(gapped.begin() + blocks_after_namefile, gapped.end())}),
            4};
}

std::vector<RecordedTape> recorded_tapes() {
    std::vector<RecordedTape> tapes = {
        {"two_files_then_gapped",
         testing_support::join({testing_support::two_file_image(), testing_support::gapped_file_image()}),
         7 + 4},
    };
    // The programs' namefile checksums, by hand (the sum of type, length and
    // the fifteen bytes): FD, 35, 01, 4E, 4F, 87, 6F, D7 and F6, whose last
    // bits on tape (their top bits) are 1, 0, 0, 0, 0, 1, 0, 1 and 1. Each
    // ends the cycles before a silence at another sample, so the timeout
    // that ends the silence falls at another place in the leader's first lobe.
    for (const char* name : {"ZZZZZZZZ", "AAAAAAAA", "HELLO", "A", "B", "MM", "Q1", "TAPE", "PROG1"}) {
        tapes.push_back(program_then_gapped_file(name));
        tapes.push_back(ascii_basic_with_gaps(name));
    }
    return tapes;
}

class RenderedTape : public ::testing::TestWithParam<std::tuple<FormatCase, RecordedTape>> {};

}  // namespace

TEST_P(RenderedTape, IsHeardBackByteForByte) {
    const auto& [format, recorded] = GetParam();
    const Bytes wav = testing_support::rendered_wav(recorded.image, format);
    std::istringstream in(std::string(wav.begin(), wav.end()));
    BlockLog log;
    HeardTape tape(nullptr, std::numeric_limits<std::size_t>::max(), &log);
    const WavReading reading = hear_recording(in, ChannelChoice::mix, tape);
    ASSERT_EQ(reading.outcome, WavOutcome::read_whole) << reading.problem;
    EXPECT_TRUE(tape.image() == recorded.image)
        << tape.image().size() << " bytes heard of " << recorded.image.size();
    ASSERT_EQ(log.blocks.size(), recorded.blocks);
    for (const auto& block : log.blocks) EXPECT_TRUE(block.checksum_matches) << "at " << block.offset;
}

TEST_P(RenderedRecording, DecodesWithItsSilencesInPlace) {
    namespace layout = testing_support::two_files;
    const Bytes image = testing_support::two_file_image();
    const auto wav = testing_support::decode_wav(testing_support::rendered_wav(image, GetParam()));
    ASSERT_EQ(wav.problem, "");
    EXPECT_EQ(wav.rate, GetParam().rate);
    EXPECT_EQ(wav.bits, GetParam().bits);
    EXPECT_TRUE(wav.bytes == image) << "decoded " << wav.bytes.size() << " of " << image.size() << " bytes";
    const auto reading = testing_support::read_tape(wav.bytes);
    EXPECT_TRUE(reading.faults.empty());
    EXPECT_EQ(reading.files.size(), 2U);

    // The start, after each namefile block (BETA's ends as far into BETA as
    // ALPHA's into ALPHA), and the end; each half a second, rounded up. Those
    // right after a block follow one more cycle; the end follows the image's
    // last leader byte.
    const std::vector<std::size_t> expected_at = {
        0, layout::ALPHA_NAMEFILE_END, layout::BETA_START + layout::ALPHA_NAMEFILE_END, image.size()};
    const std::vector<bool> expected_closing = {false, true, true, false};
    ASSERT_EQ(wav.silences.size(), expected_at.size());
    const std::size_t half = (GetParam().rate + 1) / 2;
    for (std::size_t i = 0; i < expected_at.size(); ++i) {
        EXPECT_EQ(wav.silences[i].before_byte, expected_at[i]) << "silence " << i;
        EXPECT_EQ(wav.silences[i].after_closing_cycle, expected_closing[i]) << "silence " << i;
        EXPECT_GE(wav.silences[i].samples, half) << "silence " << i;
        EXPECT_LE(wav.silences[i].samples, half + 1) << "silence " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(RatesAndWidths, RenderedRecording,
                         ::testing::ValuesIn(testing_support::every_format()),
                         [](const auto& info) { return testing_support::format_name(info.param); });

INSTANTIATE_TEST_SUITE_P(RatesAndWidths, RenderedTape,
                         ::testing::Combine(::testing::ValuesIn(testing_support::every_format()),
                                            ::testing::ValuesIn(recorded_tapes())),
                         [](const auto& info) {
                             return testing_support::format_name(std::get<0>(info.param)) + "_" +
                                    std::get<1>(info.param).name;
                         });
