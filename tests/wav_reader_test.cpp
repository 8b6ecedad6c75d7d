// The WAV reader: every sample layout to the same mono values, channel choice,
// chunks skipped, cut-off data, pieces, and each malformed header named.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "support/hex.h"
#include "wav_reader.h"

using namespace tapejoin;
using testing_support::Bytes;
using testing_support::hex;
using testing_support::join;
using namespace std::string_literals;

namespace {

Bytes le(std::uint32_t value, int width) {
    Bytes bytes;
    for (int i = 0; i < width; ++i) bytes.push_back(static_cast<std::uint8_t>((value >> (8 * i)) & 0xFF));
    return bytes;
}

Bytes text(const std::string& tag) {
    return Bytes(tag.begin(), tag.end());
}

Bytes chunk(const std::string& tag, const Bytes& body) {
    Bytes bytes = join({text(tag), le(static_cast<std::uint32_t>(body.size()), 4), body});
    if (body.size() % 2 == 1) bytes.push_back(0);
    return bytes;
}

Bytes riff(const Bytes& chunks) {
    return join({text("RIFF"), le(static_cast<std::uint32_t>(chunks.size() + 4), 4), text("WAVE"), chunks});
}

// A plain 16-byte fmt body.
Bytes fmt_body(unsigned tag, unsigned channels, unsigned rate, unsigned bits) {
    const unsigned align = channels * ((bits + 7) / 8);
    return join({le(tag, 2), le(channels, 2), le(rate, 4), le(rate * align, 4), le(align, 2), le(bits, 2)});
}

// The extensible layout: the plain fields, then 22 more bytes naming the format by GUID.
Bytes extensible_body(unsigned sub_tag, unsigned channels, unsigned bits, unsigned valid_bits) {
    return join({fmt_body(0xFFFE, channels, 8000, bits), le(22, 2), le(valid_bits, 2), le(3, 4),
                 le(sub_tag, 2), hex("00 00 00 00 10 00 80 00 00 AA 00 38 9B 71")});
}

class Collect : public WavSampleSink {
public:
    void format_read(const WavFormat& format) override {
        ++formats;
        this->format = format;
    }
    void samples_read(std::span<const float> mono) override {
        ++pieces;
        largest_piece = std::max(largest_piece, mono.size());
        samples.insert(samples.end(), mono.begin(), mono.end());
    }
    int formats = 0;
    WavFormat format;
    std::size_t pieces = 0;
    std::size_t largest_piece = 0;
    std::vector<float> samples;
};

struct Read {
    WavReading reading;
    std::vector<float> samples;
};

Read read(const Bytes& file, ChannelChoice channel = ChannelChoice::mix) {
    std::istringstream in(std::string(file.begin(), file.end()), std::ios::binary);
    Collect sink;
    Read result{read_wav(in, channel, sink), sink.samples};
    if (result.reading.outcome == WavOutcome::read_whole) {
        EXPECT_EQ(sink.formats, 1);
    }
    return result;
}

void expect_samples(const std::vector<float>& actual, const std::vector<float>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i)
        EXPECT_NEAR(actual[i], expected[i], 1e-6) << "sample " << i;
}

// The same four values, -1, -0.5, 0 and +0.5 of full scale, in each layout.
struct LayoutCase {
    std::string name;
    Bytes fmt;
    Bytes data;
};

void PrintTo(const LayoutCase& c, std::ostream* os) {
    *os << c.name;
}

class Layouts : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(Layouts, ReadAsTheSameMonoValues) {
    const auto& param = GetParam();
    const Read result = read(riff(join({chunk("fmt ", param.fmt), chunk("data", param.data)})));
    ASSERT_EQ(result.reading.outcome, WavOutcome::read_whole) << result.reading.problem;
    EXPECT_EQ(result.reading.frames, 4U);
    expect_samples(result.samples, {-1.0F, -0.5F, 0.0F, 0.5F});
}

INSTANTIATE_TEST_SUITE_P(
    WavReader, Layouts,
    ::testing::Values(
        LayoutCase{"pcm8", fmt_body(1, 1, 8000, 8), hex("00 40 80 C0")},
        LayoutCase{"pcm16", fmt_body(1, 1, 8000, 16), hex("0080 00C0 0000 0040")},
        LayoutCase{"pcm24", fmt_body(1, 1, 8000, 24), hex("000080 0000C0 000000 000040")},
        LayoutCase{"pcm32", fmt_body(1, 1, 8000, 32), hex("00000080 000000C0 00000000 00000040")},
        LayoutCase{"pcm20_in_24", fmt_body(1, 1, 8000, 20), hex("000080 0000C0 000000 000040")},
        LayoutCase{"float32", fmt_body(3, 1, 8000, 32), hex("000080BF 000000BF 00000000 0000003F")},
        LayoutCase{"float64", fmt_body(3, 1, 8000, 64),
                   hex("000000000000F0BF 000000000000E0BF 0000000000000000 000000000000E03F")},
        LayoutCase{"extensible_pcm16", extensible_body(1, 1, 16, 16), hex("0080 00C0 0000 0040")},
        LayoutCase{"extensible_pcm24_valid20", extensible_body(1, 1, 24, 20),
                   hex("000080 0000C0 000000 000040")},
        LayoutCase{"extensible_float32", extensible_body(3, 1, 32, 32),
                   hex("000080BF 000000BF 00000000 0000003F")}),
    [](const auto& info) { return info.param.name; });

TEST(WavReader, TellsTheFormatBeforeTheSamples) {
    const Read result = read(riff(join({chunk("fmt ", fmt_body(1, 2, 44100, 24)), chunk("data", Bytes(6))})));
    EXPECT_EQ(result.reading.format.rate, 44100U);
    EXPECT_EQ(result.reading.format.channels, 2U);
    EXPECT_EQ(result.reading.format.bits, 24U);
    EXPECT_FALSE(result.reading.format.is_float);
}

struct ChannelCase {
    std::string name;
    unsigned channels;
    ChannelChoice choice;
    std::vector<float> expected;
};

void PrintTo(const ChannelCase& c, std::ostream* os) {
    *os << c.name;
}

class Channels : public ::testing::TestWithParam<ChannelCase> {};

// Frames of (+0.5, -0.25, +1/8 ...) and (0, +0.5, ...): each choice takes its own.
TEST_P(Channels, PickOrMix) {
    const auto& param = GetParam();
    const Bytes data =
        param.channels == 2 ? hex("0040 00E0  0000 0040") : hex("0040 00E0 0010  0000 0040 0010");
    const Read result =
        read(riff(join({chunk("fmt ", fmt_body(1, param.channels, 8000, 16)), chunk("data", data)})),
             param.choice);
    ASSERT_EQ(result.reading.outcome, WavOutcome::read_whole) << result.reading.problem;
    expect_samples(result.samples, param.expected);
}

INSTANTIATE_TEST_SUITE_P(
    WavReader, Channels,
    ::testing::Values(ChannelCase{"stereo_left", 2, ChannelChoice::left, {0.5F, 0.0F}},
                      ChannelCase{"stereo_right", 2, ChannelChoice::right, {-0.25F, 0.5F}},
                      ChannelCase{"stereo_mix", 2, ChannelChoice::mix, {0.125F, 0.25F}},
                      ChannelCase{"three_mixed", 3, ChannelChoice::mix, {0.125F, 0.2083333F}},
                      ChannelCase{"three_right_is_second", 3, ChannelChoice::right, {-0.25F, 0.5F}}),
    [](const auto& info) { return info.param.name; });

TEST(WavReader, MonoIsTheSameWhateverIsMixedOrPickedLeft) {
    const Bytes file = riff(join({chunk("fmt ", fmt_body(1, 1, 8000, 8)), chunk("data", hex("C0 40"))}));
    expect_samples(read(file, ChannelChoice::mix).samples, {0.5F, -0.5F});
    expect_samples(read(file, ChannelChoice::left).samples, {0.5F, -0.5F});
}

TEST(WavReader, SkipsChunksItDoesNotUseAndTheirPadBytes) {
    const Bytes file = riff(join({chunk("LIST", text("INFOISFT\x03")), chunk("fmt ", fmt_body(1, 1, 8000, 8)),
                                  chunk("fact", le(3, 4)), chunk("cue ", hex("00")),
                                  chunk("data", hex("C0 40 80")), chunk("LIST", text("after"))}));
    const Read result = read(file);
    ASSERT_EQ(result.reading.outcome, WavOutcome::read_whole) << result.reading.problem;
    expect_samples(result.samples, {0.5F, -0.5F, 0.0F});
}

TEST(WavReader, ALongFmtChunkIsReadForItsFirstFields) {
    const Bytes body = join({fmt_body(1, 1, 8000, 8), hex("00 00 11 22 33")});  // odd, with its pad
    const Read result = read(riff(join({chunk("fmt ", body), chunk("data", hex("C0"))})));
    ASSERT_EQ(result.reading.outcome, WavOutcome::read_whole) << result.reading.problem;
    expect_samples(result.samples, {0.5F});
}

TEST(WavReader, ADataSizeOfZeroOrPastTheEndReadsToTheEnd) {
    const Bytes head = join({text("RIFF"), le(0, 4), text("WAVE"), chunk("fmt ", fmt_body(1, 1, 8000, 16))});
    for (const std::uint32_t size : {0U, 1000U, 0xFFFFFFFFU}) {
        // A recording cut off by a crash: the last frame is half there.
        const Read result = read(join({head, text("data"), le(size, 4), hex("0040 00C0 00")}));
        ASSERT_EQ(result.reading.outcome, WavOutcome::read_whole) << size;
        expect_samples(result.samples, {0.5F, -0.5F});
    }
}

TEST(WavReader, ReadsOnlyTheDataChunksOwnBytes) {
    const Bytes file = riff(
        join({chunk("fmt ", fmt_body(1, 1, 8000, 8)), chunk("data", hex("C0 40 80")), text("junkjunkjunk")}));
    EXPECT_EQ(read(file).samples.size(), 3U);
}

// Bytes past the data chunk's own that make up no chunk are counted, for a
// note that the header's size left them out; whole chunks after it are not,
// but a further data chunk's samples, which are not heard either, are.
TEST(WavReader, CountsTheBytesAfterTheDataChunkThatAreNoChunk) {
    const Bytes head = chunk("fmt ", fmt_body(1, 1, 8000, 8));
    struct Case {
        std::string name;
        Bytes after_fmt;
        std::uint64_t stray;
        std::uint64_t later_data = 0;
    };
    for (const Case& c : std::vector<Case>{
             {"nothing_after", chunk("data", hex("C0 40 80 00")), 0},
             {"a_list_after", join({chunk("data", hex("C0 40 80 00")), chunk("LIST", text("INFOIART"))}), 0},
             {"odd_with_pad_then_list", join({chunk("data", hex("C0 40 80")), chunk("LIST", text("after"))}),
              0},
             // A recorder that wrote the size of its first piece only: samples follow.
             {"samples_after", join({text("data"), le(4, 4), hex("C0 40 80 00 C0 40 80 00 C0 40")}), 6},
             {"a_chunk_cut_short",
              join({chunk("data", hex("C0 40 80 00")), text("LIST"), le(100, 4), text("ab")}), 10},
             {"a_second_data_chunk",
              join({chunk("data", hex("C0 40 80 00")), chunk("data", hex("C0 40 80 00 C0 40")),
                    chunk("LIST", text("INFOIART"))}),
              0, 6},
             {"a_second_data_chunk_cut_short",
              join({chunk("data", hex("C0 40 80 00")), text("data"), le(100, 4), text("ab")}), 0, 2}}) {
        const Read result = read(riff(join({head, c.after_fmt})));
        ASSERT_EQ(result.reading.outcome, WavOutcome::read_whole) << c.name;
        EXPECT_EQ(result.reading.frames, c.name == "odd_with_pad_then_list" ? 3U : 4U) << c.name;
        EXPECT_EQ(result.reading.bytes_after_data, c.stray) << c.name;
        EXPECT_EQ(result.reading.later_data_bytes, c.later_data) << c.name;
    }
}

// A data chunk whose size ends inside a frame: the frames it holds whole are
// read, the part of one after them is no sample, and what follows is still
// told apart from the chunks after it.
TEST(WavReader, ADataSizeThatEndsInsideAFrameStillCountsTheBytesAfterIt) {
    struct Case {
        std::string name;
        unsigned bits;
        Bytes after_fmt;
        std::uint64_t stray;
    };
    for (const Case& c : std::vector<Case>{
             // 16-bit: two frames and half of one, then five bytes more (the first where a pad would be).
             {"16_bit_samples_after", 16, join({text("data"), le(5, 4), hex("0040 00C0 00 40 00C0 0040")}),
              5},
             // 24-bit: two frames and a byte, a pad of zero, then a LIST of tags.
             {"24_bit_then_list", 24,
              join({text("data"), le(7, 4), hex("000040 0000C0 00 00"), chunk("LIST", text("INFOIART"))}), 0},
             {"24_bit_samples_after", 24, join({text("data"), le(8, 4), hex("000040 0000C0 0000 40 0000C0")}),
              4}}) {
        const Read result = read(riff(join({chunk("fmt ", fmt_body(1, 1, 8000, c.bits)), c.after_fmt})));
        ASSERT_EQ(result.reading.outcome, WavOutcome::read_whole) << c.name;
        expect_samples(result.samples, {0.5F, -0.5F});
        EXPECT_EQ(result.reading.bytes_after_data, c.stray) << c.name;
    }
}

// Two channels where one is the other turned over mix to nothing; the reader says so.
TEST(WavReader, TellsWhenTheMixedChannelsCancel) {
    struct Case {
        std::string name;
        double right_of_left;  // the right channel as a multiple of the left
        double left_level;
        ChannelChoice choice;
        bool cancels;
        // The peak of each channel's own hiss, uniform: 0.19 is 10 dB below a tone of 0.5.
        double hiss = 0;
    };
    for (const Case& c :
         std::vector<Case>{{"opposite", -1, 0.5, ChannelChoice::mix, true},
                           {"opposite_nearly", -0.95, 0.5, ChannelChoice::mix, true},
                           {"in_phase", 1, 0.5, ChannelChoice::mix, false},
                           {"right_silent", 0, 0.5, ChannelChoice::mix, false},
                           {"opposite_but_hiss", -1, 0.0005, ChannelChoice::mix, false},
                           {"opposite_left_picked", -1, 0.5, ChannelChoice::left, false},
                           // The mix keeps the hiss alone, yet carries no tone.
                           {"opposite_each_its_own_hiss", -1, 0.5, ChannelChoice::mix, true, 0.19},
                           {"in_phase_each_its_own_hiss", 1, 0.5, ChannelChoice::mix, false, 0.19},
                           {"right_hiss_alone", 0, 0.5, ChannelChoice::mix, false, 0.19}}) {
        Bytes data;
        std::uint32_t noise = 1;
        const auto hiss = [&noise, &c] {
            noise = noise * 1664525U + 1013904223U;
            return c.hiss * (2.0 * (noise >> 8U) / (1U << 24U) - 1);
        };
        for (int n = 0; n < 8000; ++n) {
            const double left = c.left_level * std::sin(2 * 3.14159265358979 * 1200 * n / 8000.0);
            for (const double v : {left + hiss(), c.right_of_left * left + hiss()}) {
                data.push_back(
                    static_cast<std::uint8_t>(static_cast<std::uint16_t>(std::lround(v * 32767)) & 0xFF));
                data.push_back(
                    static_cast<std::uint8_t>(static_cast<std::uint16_t>(std::lround(v * 32767)) >> 8));
            }
        }
        const Read result =
            read(riff(join({chunk("fmt ", fmt_body(1, 2, 8000, 16)), chunk("data", data)})), c.choice);
        ASSERT_EQ(result.reading.outcome, WavOutcome::read_whole) << c.name;
        EXPECT_EQ(result.reading.mix_cancels, c.cancels) << c.name;
    }
}

TEST(WavReader, FloatsThatAreNoNumberBecomeSilence) {
    const Bytes file = riff(join({chunk("fmt ", fmt_body(3, 1, 8000, 32)),
                                  chunk("data", hex("0000C07F 0000807F 000080FF 0000003F"))}));
    expect_samples(read(file).samples, {0.0F, 0.0F, 0.0F, 0.5F});
}

// Never the whole recording at once: pieces of a bounded size, the samples all there in order.
TEST(WavReader, DeliversALongRecordingInPieces) {
    constexpr std::size_t FRAMES = 300000;
    Bytes data(FRAMES * 2);
    for (std::size_t i = 0; i < FRAMES; ++i) data[i * 2 + 1] = static_cast<std::uint8_t>(i % 64);
    const Bytes file = riff(join({chunk("fmt ", fmt_body(1, 2, 48000, 8)), chunk("data", data)}));
    std::istringstream in(std::string(file.begin(), file.end()), std::ios::binary);
    Collect sink;
    const WavReading reading = read_wav(in, ChannelChoice::right, sink);
    ASSERT_EQ(reading.outcome, WavOutcome::read_whole);
    EXPECT_EQ(reading.frames, FRAMES);
    ASSERT_EQ(sink.samples.size(), FRAMES);
    EXPECT_GT(sink.pieces, 4U);
    EXPECT_LE(sink.largest_piece, 65536U);
    for (std::size_t i = 0; i < FRAMES; i += 997) {
        EXPECT_FLOAT_EQ(sink.samples[i], (static_cast<float>(i % 64) - 128.0F) / 128.0F) << i;
    }
}

struct MalformedCase {
    std::string name;
    Bytes file;
    std::string problem;
    ChannelChoice channel = ChannelChoice::mix;
};

void PrintTo(const MalformedCase& c, std::ostream* os) {
    *os << c.name;
}

class Malformed : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(Malformed, IsRefusedSayingWhy) {
    const auto& param = GetParam();
    const Read result = read(param.file, param.channel);
    EXPECT_EQ(result.reading.outcome, WavOutcome::malformed);
    EXPECT_EQ(result.reading.problem, param.problem);
    EXPECT_TRUE(result.samples.empty());
}

const Bytes FMT8 = chunk("fmt ", fmt_body(1, 1, 8000, 8));
const Bytes DATA = chunk("data", hex("80 80"));

Bytes fmt_with(unsigned tag, unsigned channels, unsigned rate, unsigned bits, unsigned align) {
    return chunk("fmt ",
                 join({le(tag, 2), le(channels, 2), le(rate, 4), le(rate, 4), le(align, 2), le(bits, 2)}));
}

INSTANTIATE_TEST_SUITE_P(
    WavReader, Malformed,
    ::testing::Values(
        MalformedCase{"empty", {}, "the file is empty"},
        MalformedCase{"not_riff", text("MThd\0\0\0\x06"s), "not a RIFF file"},
        MalformedCase{"three_bytes", text("RIF"), "not a RIFF file"},
        MalformedCase{"big_endian", join({text("RIFX"), le(4, 4), text("WAVE")}),
                      "big-endian RIFX files are not read"},
        MalformedCase{"rf64", join({text("RF64"), le(4, 4), text("WAVE")}), "RF64 files are not read"},
        MalformedCase{"cut_in_riff_header", text("RIFF\x04\0\0\0WA"s),
                      "the file ends inside the RIFF header"},
        MalformedCase{"not_wave", join({text("RIFF"), le(4, 4), text("AVI ")}),
                      "a RIFF file, but not a WAVE file"},
        MalformedCase{"no_chunks", riff({}), "there is no fmt chunk"},
        MalformedCase{"no_data", riff(FMT8), "there is no data chunk"},
        MalformedCase{"no_data_after_list", riff(join({FMT8, chunk("LIST", text("abc"))})),
                      "there is no data chunk"},
        MalformedCase{"data_before_fmt", riff(join({DATA, FMT8})),
                      "the data chunk comes before the fmt chunk"},
        MalformedCase{"data_before_list_and_fmt", riff(join({DATA, chunk("LIST", text("abc")), FMT8})),
                      "the data chunk comes before the fmt chunk"},
        MalformedCase{"data_only", riff(DATA), "there is no fmt chunk"},
        MalformedCase{"data_only_of_size_0", riff(join({text("data"), le(0, 4), hex("80 80 80")})),
                      "there is no fmt chunk"},
        MalformedCase{"data_only_past_end", riff(join({text("data"), le(1000, 4), hex("80 80 80")})),
                      "there is no fmt chunk"},
        MalformedCase{"odd_chunk_without_pad_byte",
                      riff(join({FMT8, text("LIST"), le(3, 4), text("abc"), text("data"), le(0xB6, 4),
                                 Bytes(0xB6, 0x80)})),
                      "the file ends inside the \"ata\\xB6\" chunk; the odd-size \"LIST\" chunk before it "
                      "seems to lack its pad byte"},
        MalformedCase{"odd_chunk_with_pad_then_cut",
                      riff(join({FMT8, chunk("LIST", text("abc")), text("junk"), le(100, 4)})),
                      "the file ends inside the \"junk\" chunk"},
        MalformedCase{"cut_in_chunk_header", riff(join({FMT8, text("dat")})),
                      "the file ends inside a chunk header"},
        MalformedCase{"chunk_past_end", riff(join({FMT8, text("LIST"), le(100, 4), text("abc")})),
                      "the file ends inside the \"LIST\" chunk"},
        MalformedCase{"fmt_too_short", riff(join({chunk("fmt ", Bytes(14)), DATA})),
                      "the fmt chunk is 14 bytes, too short"},
        MalformedCase{"fmt_cut_off", riff(join({text("fmt "), le(16, 4), Bytes(10)})),
                      "the file ends inside the fmt chunk"},
        MalformedCase{"adpcm", riff(join({fmt_with(2, 1, 8000, 4, 1), DATA})),
                      "sample format 0x0002 is not read (only PCM and IEEE float are)"},
        MalformedCase{"mu_law", riff(join({fmt_with(7, 1, 8000, 8, 1), DATA})),
                      "sample format 0x0007 is not read (only PCM and IEEE float are)"},
        MalformedCase{"no_channels", riff(join({fmt_with(1, 0, 8000, 8, 0), DATA})),
                      "the fmt chunk says the recording has no channels"},
        // Two samples a cycle of the 2,400 Hz tone are 4,800 a second; 5,000 leaves a margin.
        MalformedCase{"rate_too_low", riff(join({fmt_with(1, 1, 4999, 8, 1), DATA})),
                      "sample rate 4999 Hz is below 5000 Hz, too low to hold the 2400 Hz tone"},
        MalformedCase{"rate_far_too_low", riff(join({fmt_with(1, 1, 4000, 8, 1), DATA})),
                      "sample rate 4000 Hz is below 5000 Hz, too low to hold the 2400 Hz tone"},
        MalformedCase{"rate_too_high", riff(join({fmt_with(1, 1, 192001, 8, 1), DATA})),
                      "sample rate 192001 Hz is above 192000 Hz"},
        MalformedCase{"pcm_zero_bits", riff(join({fmt_with(1, 1, 8000, 0, 1), DATA})),
                      "PCM samples of 0 bits are not read"},
        MalformedCase{"pcm_40_bits", riff(join({fmt_with(1, 1, 8000, 40, 5), DATA})),
                      "PCM samples of 40 bits are not read"},
        MalformedCase{"float_16_bits", riff(join({fmt_with(3, 1, 8000, 16, 2), DATA})),
                      "float samples of 16 bits are not read"},
        MalformedCase{"block_size_wrong", riff(join({fmt_with(1, 2, 8000, 16, 2), DATA})),
                      "the fmt chunk's block size of 2 bytes does not fit 2 channel(s) of 16 bits"},
        MalformedCase{"pcm_12_bits_in_one_byte", riff(join({fmt_with(1, 1, 8000, 12, 1), DATA})),
                      "the fmt chunk's block size of 1 bytes does not fit 1 channel(s) of 12 bits "
                      "(each held in 2 bytes)"},
        MalformedCase{"extensible_short", riff(join({chunk("fmt ", fmt_body(0xFFFE, 1, 8000, 16)), DATA})),
                      "the fmt chunk says WAVE_FORMAT_EXTENSIBLE but is too short for it"},
        MalformedCase{"extensible_other_guid",
                      riff(join({chunk("fmt ", join({fmt_body(0xFFFE, 1, 8000, 16), le(22, 2), le(16, 2),
                                                     le(4, 4), le(1, 2), Bytes(14, 0x11)})),
                                 DATA})),
                      "the extensible fmt chunk names a sample format that is not PCM or IEEE float"},
        MalformedCase{"extensible_adpcm", riff(join({chunk("fmt ", extensible_body(2, 1, 16, 16)), DATA})),
                      "sample format 0x0002 is not read (only PCM and IEEE float are)"},
        MalformedCase{"extensible_valid_past_container",
                      riff(join({chunk("fmt ", extensible_body(1, 1, 16, 24)), DATA})),
                      "the fmt chunk says 24 valid bits in a 16-bit sample"},
        MalformedCase{"right_of_mono", riff(join({FMT8, DATA})),
                      "the recording has one channel, so there is no right channel", ChannelChoice::right}),
    [](const auto& info) { return info.param.name; });

}  // namespace
