// Every render loads on the machine: tapes of two programs and a file with
// gaps, under names whose namefile checksum ends on a 1 and on a 0, at every
// rate and width tapewav writes, read by the model of the machine's own
// reader, each file loaded whole, and heard back by tapescan's decoder as the
// image byte for byte.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "bit_framer.h"
#include "cassette_format.h"
#include "cassette_writer.h"
#include "machine_reader.h"
#include "support/heard.h"
#include "support/hex.h"
#include "support/sample_formats.h"
#include "tape_decoder.h"
#include "wav_reader.h"
#include "wav_signal.h"

using namespace tapejoin;
using testing_support::Bytes;

namespace {

// The name, and its namefile's checksum for examples/hello.bin (machine
// language at 0x0E00, run at 0x0E00), summed by hand: 0F + 02 + 0E + 0E and
// the eight name bytes, spaces included. A checksum with its top bit set is
// the last bit of the namefile block, a 1.
struct NameCase {
    const char* name;
    std::uint8_t namefile_checksum;
};
constexpr NameCase NAMES[] = {
    {"GAME", 0xC7},  {"DEMO", 0xD2}, {"ZAP", 0xB8},    {"SPACEWAR", 0x83}, {"TAPEJOIN", 0x87},
    {"HELLO", 0x01}, {"A", 0x4E},    {"ROCKET", 0x35}, {"Q", 0x5E},
};

Bytes hello_program() {
    std::ifstream in(std::string(EXAMPLES_DIR) + "/hello.bin", std::ios::binary);
    const Bytes file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // Its one segment: 53 bytes after the five-byte preamble.
    return Bytes(file.begin() + 5, file.begin() + 5 + 0x35);
}

// A data file with gaps, by hand: DATA's namefile (gap flag FF), two data
// blocks and the end-of-file block, each behind a leader long enough for the
// machine's motor wait and leader search (0.586 s and 24 bytes, 0.71 s).
Bytes gapped_file() {
    using testing_support::hex;
    using testing_support::join;
    using testing_support::repeat;
    return join({repeat(0x55, 512), hex("3C 00 0F 44 41 54 41 20 20 20 20 01 00 FF 00 00 00 00 A9"),
                 repeat(0x55, 256), hex("3C 01 02 AA BB 68"), repeat(0x55, 256), hex("3C 01 01 10 12"),
                 repeat(0x55, 256), hex("3C FF 00 FF"), repeat(0x55, 1)});
}

// hello.bin under `name`, the same program as SECOND, then a file with gaps.
Bytes tape_for(const char* name) {
    const Bytes program = hello_program();
    Bytes image;
    write_cassette_file(image, program, name, 0x0E00, 0x35, 0x0E00);
    write_cassette_file(image, program, "SECOND", 0x0E00, 0x35, 0x0E00);
    const Bytes gapped = gapped_file();
    image.insert(image.end(), gapped.begin(), gapped.end());
    return image;
}

// The samples of a WAV file, as a reader of the file gets them.
std::vector<float> samples_of(const Bytes& wav_file) {
    std::istringstream wav(std::string(wav_file.begin(), wav_file.end()));
    struct Mono : WavSampleSink {
        std::vector<float> samples;
        void samples_read(std::span<const float> mono) override {
            samples.insert(samples.end(), mono.begin(), mono.end());
        }
    } mono;
    EXPECT_EQ(read_wav(wav, ChannelChoice::mix, mono).outcome, WavOutcome::read_whole);
    return mono.samples;
}

class RenderLoads : public ::testing::TestWithParam<testing_support::FormatCase> {};

TEST_P(RenderLoads, OnTheMachineUnderEveryNameAndBackByteForByte) {
    const SampleFormat format = GetParam().format();
    for (const NameCase& name : NAMES) {
        SCOPED_TRACE(name.name);
        const Bytes image = tape_for(name.name);
        // The namefile block's checksum stands 512 + 3 + 15 bytes in.
        ASSERT_EQ(image[LEADER_BEFORE_NAMEFILE + BLOCK_HEADER_SIZE + NAMEFILE_DATA_SIZE],
                  name.namefile_checksum);
        const std::vector<float> samples = samples_of(testing_support::rendered_wav(image, GetParam()));

        const MachineReading machine = read_like_machine(samples, format.rate);
        ASSERT_EQ(machine.files.size(), 3U);
        for (const MachineFile& file : machine.files) {
            EXPECT_EQ(file.stop, MachineStop::loaded)
                << machine_stop_text(file.stop) << " at " << file.stop_seconds;
        }
        EXPECT_EQ(std::string(machine.files[0].info.name.begin(), machine.files[0].info.name.end()),
                  std::string(name.name) + std::string(8 - std::string(name.name).size(), ' '));
        EXPECT_EQ(machine.files[0].data_bytes, 0x35U);

        testing_support::Heard heard;
        testing_support::HeardRecorder recorder(heard);
        BitFramer framer(recorder);
        TapeDecoder decoder(format.rate, framer);
        decoder.take(samples);
        decoder.finish();
        framer.finish();
        EXPECT_TRUE(heard.bytes == image) << heard.bytes.size() << " bytes heard of " << image.size();
    }
}

INSTANTIATE_TEST_SUITE_P(RatesAndWidths, RenderLoads, ::testing::ValuesIn(testing_support::every_format()),
                         [](const auto& info) { return testing_support::format_name(info.param); });

}  // namespace
