// The WAV container: the header tapewav writes, RIFF's little-endian numbers
// and the pad byte, and the first bytes that tell a RIFF WAVE file.
#include "wav_file.h"

#include <gtest/gtest.h>

#include "support/hex.h"

using namespace tapejoin;
using testing_support::Bytes;
using testing_support::hex;

TEST(WavHeader, IsTheRiffLayoutWithItsSizes) {
    const auto header = wav_header(SampleFormat{44100, 8}, 3);
    const Bytes expected = hex(
        "52 49 46 46  28 00 00 00  57 41 56 45"  // RIFF, 36 + 4 (3 bytes and a pad), WAVE
        "66 6D 74 20  10 00 00 00  01 00 01 00"  // fmt, 16, PCM, mono
        "44 AC 00 00  44 AC 00 00  01 00 08 00"  // 44,100 Hz, 44,100 bytes a second, 1 byte a sample, 8 bits
        "64 61 74 61  03 00 00 00");             // data, 3 bytes
    EXPECT_EQ(Bytes(header.begin(), header.end()), expected);

    const auto wide = wav_header(SampleFormat{96000, 16}, 4);
    EXPECT_EQ(Bytes(wide.begin() + 24, wide.begin() + 36), hex("00 77 01 00  00 EE 02 00  02 00 10 00"));
    EXPECT_EQ(Bytes(wide.begin() + 4, wide.begin() + 8), hex("28 00 00 00"));
}

TEST(WavFile, NumbersAreLittleEndianWhateverTheHighBit) {
    Bytes bytes(4, 0);
    put_little_endian(bytes.data(), 0x80FF017FU, 4);
    EXPECT_EQ(bytes, hex("7F 01 FF 80"));
    EXPECT_EQ(little_endian_32(bytes.data()), 0x80FF017FU);
    EXPECT_EQ(little_endian_16(bytes.data() + 2), 0x80FF);
    put_little_endian(bytes.data(), 0xABCD, 2);
    EXPECT_EQ(bytes, hex("CD AB FF 80")) << "only the bytes asked for";
    EXPECT_EQ(wav_pad_size(3), 1U);
    EXPECT_EQ(wav_pad_size(4), 0U);
}

TEST(WavFile, TellsARiffWaveFileByItsFirstTwelveBytes) {
    const struct {
        const char* title;
        Bytes head;
        bool riff;
        bool wave;
    } cases[] = {
        {"a WAVE file", hex("52 49 46 46 24 00 00 00 57 41 56 45"), true, true},
        {"RIFF of another kind", hex("52 49 46 46 24 00 00 00 41 56 49 20"), true, false},
        {"cut inside its kind", hex("52 49 46 46 24 00 00 00 57 41 56"), true, false},
        {"only the tag", hex("52 49 46 46"), true, false},
        {"shorter than the tag", hex("52 49 46"), false, false},
        {"big-endian RIFX", hex("52 49 46 58 00 00 00 24 57 41 56 45"), false, false},
        {"lower case", hex("72 69 66 66 24 00 00 00 77 61 76 65"), false, false},
        {"a cassette image", hex("55 55 55 55 55 55 55 55 55 55 55 55"), false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(starts_as_riff(c.head), c.riff) << c.title;
        EXPECT_EQ(starts_as_wave(c.head), c.wave) << c.title;
    }
}
