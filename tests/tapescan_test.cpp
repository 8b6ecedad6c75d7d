// tapescan run as a user runs it: recordings tapewav makes heard back to the
// image byte for byte, in every sample layout the reader takes; bit-shifted
// images framed again; the report, the fault places and the exit statuses.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <thread>
#endif

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <numbers>
#include <sstream>

#include "cassette_writer.h"
#include "support/hex.h"
#include "support/run_program.h"
#include "support/sample_formats.h"
#include "support/scratch.h"
#include "support/tape_images.h"
#include "support/tape_synthesiser.h"
#include "tapescan_command.h"
#include "tapewav_command.h"
#include "wav_bounds.h"

using namespace tapejoin;
using testing_support::Bytes;
using testing_support::hex;
using testing_support::join;
using testing_support::ProgramResult;
using testing_support::repeat;
using testing_support::run_program;
using testing_support::ScratchDir;

namespace {

// A data file with gaps, by hand: the namefile block says FF in its gap flag,
// and every block stands behind its own leader run.
Bytes gapped_file() {
    return join({repeat(0x55, 128), hex("3C 00 0F 44 41 54 41 20 20 20 20 01 00 FF 00 00 00 00 A9"),
                 repeat(0x55, 16), hex("3C 01 02 AA BB 68"), repeat(0x55, 16), hex("3C 01 01 10 12"),
                 repeat(0x55, 16), hex("3C FF 00 FF"), repeat(0x55, 1)});
}

// A 2 KiB program, a gapped file and a short program, back to back.
Bytes three_files() {
    ByteSink out;
    write_cassette_file(out, testing_support::pattern(2048, 3), "LONG", 0x0E00, 2048, 0x0E00);
    const Bytes gapped = gapped_file();
    out.insert(out.end(), gapped.begin(), gapped.end());
    write_cassette_file(out, testing_support::pattern(20, 4), "SHORT", 0x3000, 20, 0x3000);
    return out;
}

// The recording tapewav makes of `image`.
Bytes tapewav_recording(const ScratchDir& dir, const Bytes& image, unsigned rate, unsigned bits,
                        bool force = false) {
    testing_support::write_file(dir.path() / "source.cas", image);
    std::vector<std::string> arguments{"--rate", std::to_string(rate), "--bits", std::to_string(bits)};
    if (force) arguments.emplace_back("--force");
    arguments.insert(arguments.end(), {"source.cas", "source.wav"});
    const ProgramResult rendered = run_program(TAPEWAV_EXE, arguments, dir.path());
    EXPECT_EQ(rendered.exit_status, force ? 1 : 0) << rendered.standard_error;
    return testing_support::read_file(dir.path() / "source.wav").value_or(Bytes{});
}

struct Scan {
    ProgramResult run;
    std::optional<Bytes> written;
};

Scan scan(const ScratchDir& dir, const std::string& in_name, const Bytes& in,
          const std::vector<std::string>& options = {}) {
    testing_support::write_file(dir.path() / in_name, in);
    std::vector<std::string> arguments = options;
    arguments.insert(arguments.end(), {in_name, "out.cas"});
    Scan result{run_program(TAPESCAN_EXE, arguments, dir.path()),
                testing_support::read_file(dir.path() / "out.cas")};
    std::filesystem::remove(dir.path() / "out.cas");
    return result;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// What tapelist prints for an image.
std::vector<std::string> tapelist_lines(const ScratchDir& dir, const Bytes& image) {
    testing_support::write_file(dir.path() / "listed.cas", image);
    return lines_of(run_program(TAPELIST_EXE, {"listed.cas"}, dir.path()).standard_output);
}

// The samples of a mono 16-bit recording as tapewav writes it: a 44-byte header, then the data.
std::vector<std::int16_t> samples_of(const Bytes& wav) {
    std::vector<std::int16_t> samples;
    for (std::size_t i = 44; i + 1 < wav.size(); i += 2) {
        samples.push_back(static_cast<std::int16_t>(wav[i] | (wav[i + 1] << 8)));
    }
    return samples;
}

void put_le(Bytes& out, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>((value >> (8 * i)) & 0xFF));
}

// The same signal in another layout, built field by field.
struct Layout {
    std::string name;
    unsigned tag = 1;  // 1 PCM, 3 float
    unsigned bits = 16;
    unsigned channels = 1;
    unsigned signal_channel = 0;  // the one that carries the signal; the others carry a steady hum
    bool extensible = false;
    std::vector<std::string> options;
};

Bytes relaid(const std::vector<std::int16_t>& samples, unsigned rate, const Layout& layout) {
    const unsigned width = layout.bits / 8;
    const unsigned align = width * layout.channels;
    Bytes data;
    for (std::size_t n = 0; n < samples.size(); ++n) {
        for (unsigned c = 0; c < layout.channels; ++c) {
            const double value =
                c == layout.signal_channel
                    ? samples[n] / 32768.0
                    : 0.5 * std::sin(2 * 3.14159265358979 * 50.0 * static_cast<double>(n) / rate);
            if (layout.tag == 3 && layout.bits == 32) {
                const auto f = static_cast<float>(value);
                std::uint32_t raw = 0;
                std::memcpy(&raw, &f, 4);
                put_le(data, raw, 4);
            } else if (layout.tag == 3) {
                std::uint64_t raw = 0;
                std::memcpy(&raw, &value, 8);
                put_le(data, raw, 8);
            } else if (layout.bits == 8) {
                data.push_back(static_cast<std::uint8_t>(128 + std::lround(value * 127)));
            } else {
                const double scale = std::ldexp(1.0, static_cast<int>(layout.bits) - 1) - 1;
                put_le(data, static_cast<std::uint64_t>(std::llround(value * scale)),
                       static_cast<int>(width));
            }
        }
    }
    Bytes fmt;
    put_le(fmt, layout.extensible ? 0xFFFE : layout.tag, 2);
    put_le(fmt, layout.channels, 2);
    put_le(fmt, rate, 4);
    put_le(fmt, rate * align, 4);
    put_le(fmt, align, 2);
    put_le(fmt, layout.bits, 2);
    if (layout.extensible) {
        put_le(fmt, 22, 2);
        put_le(fmt, layout.bits, 2);
        put_le(fmt, layout.channels == 1 ? 4 : 3, 4);
        put_le(fmt, layout.tag, 2);
        const Bytes tail = hex("00 00 00 00 10 00 80 00 00 AA 00 38 9B 71");
        fmt.insert(fmt.end(), tail.begin(), tail.end());
    }
    Bytes file{'R', 'I', 'F', 'F'};
    put_le(file, 4 + 8 + fmt.size() + 8 + data.size() + data.size() % 2, 4);
    file.insert(file.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put_le(file, fmt.size(), 4);
    file.insert(file.end(), fmt.begin(), fmt.end());
    file.insert(file.end(), {'d', 'a', 't', 'a'});
    put_le(file, data.size(), 4);
    file.insert(file.end(), data.begin(), data.end());
    if (data.size() % 2 == 1) file.push_back(0);
    return file;
}

std::vector<std::string> cells_of(const std::string& line) {
    std::vector<std::string> cells;
    std::istringstream in(line);
    for (std::string cell; in >> cell;) cells.push_back(cell);
    return cells;
}

class CleanRecording : public ::testing::TestWithParam<testing_support::FormatCase> {};

}  // namespace

TEST_P(CleanRecording, IsHeardBackByteForByte) {
    ScratchDir dir;
    const Bytes image = three_files();
    const Bytes wav = tapewav_recording(dir, image, GetParam().rate, GetParam().bits);
    const Scan result = scan(dir, "tape.wav", wav);
    EXPECT_EQ(result.run.exit_status, 0) << result.run.standard_error;
    EXPECT_EQ(result.run.standard_error, "");
    ASSERT_TRUE(result.written);
    EXPECT_TRUE(*result.written == image)
        << "heard " << result.written->size() << " of " << image.size() << " bytes";
    // The report is tapelist's table of the image heard.
    EXPECT_EQ(lines_of(result.run.standard_output), tapelist_lines(dir, image));
}

// Every rate and width is heard back in round_trip_test; through the two tools, two corners of the table.
INSTANTIATE_TEST_SUITE_P(Tapescan, CleanRecording,
                         ::testing::ValuesIn(testing_support::formats_through_the_tools()),
                         [](const auto& info) { return testing_support::format_name(info.param); });

namespace {

class Layouts : public ::testing::TestWithParam<Layout> {};

void PrintTo(const Layout& layout, std::ostream* os) {
    *os << layout.name;
}

}  // namespace

TEST_P(Layouts, CarryTheSameTape) {
    ScratchDir dir;
    const Bytes image = testing_support::two_file_image();
    const auto samples = samples_of(tapewav_recording(dir, image, 22050, 16));
    const Scan result = scan(dir, "tape.WAV", relaid(samples, 22050, GetParam()), GetParam().options);
    EXPECT_EQ(result.run.exit_status, 0) << result.run.standard_error;
    ASSERT_TRUE(result.written);
    EXPECT_TRUE(*result.written == image)
        << "heard " << result.written->size() << " of " << image.size() << " bytes";
}

INSTANTIATE_TEST_SUITE_P(
    Tapescan, Layouts,
    ::testing::Values(Layout{"pcm24", 1, 24, 1, 0, false, {}}, Layout{"pcm32", 1, 32, 1, 0, false, {}},
                      Layout{"float32", 3, 32, 1, 0, false, {}}, Layout{"float64", 3, 64, 1, 0, false, {}},
                      Layout{"extensible_pcm16", 1, 16, 1, 0, true, {}},
                      Layout{"extensible_float32", 3, 32, 1, 0, true, {}},
                      Layout{"stereo_left", 1, 16, 2, 0, false, {"--channel", "left"}},
                      Layout{"stereo_right", 1, 16, 2, 1, false, {"--channel", "right"}},
                      Layout{"stereo_8bit_right", 1, 8, 2, 1, false, {"--channel", "right"}},
                      Layout{"four_channels_left_24bit", 1, 24, 4, 0, true, {"--channel", "left"}}),
    [](const auto& info) { return info.param.name; });

// As a pipe brings it: a name that says nothing, a RIFF header that does.
TEST(Tapescan, ARecordingByAnotherNameIsKnownByItsHeader) {
    ScratchDir dir;
    const Bytes image = testing_support::two_file_image();
    const Scan result = scan(dir, "fd63", tapewav_recording(dir, image, 22050, 8));
    EXPECT_EQ(result.run.exit_status, 0) << result.run.standard_error;
    ASSERT_TRUE(result.written);
    EXPECT_TRUE(*result.written == image);
}

// A worn deck in stereo, through the built tool: every channel choice hears the tape.
TEST(Tapescan, HearsAWornDeckInStereoOnEitherChannel) {
    ScratchDir dir;
    const Bytes image = three_files();
    testing_support::Deck deck;
    deck.rate = 48000;
    deck.width = testing_support::SampleWidth::s24;
    deck.channels = 2;
    deck.speed = 0.93;
    deck.zero_hz = 1100;
    deck.one_hz = 2050;
    deck.hum_db = -20;
    deck.dc_offset = 0.1;
    deck.snr_db = 20;
    deck.seed = 11;
    const Bytes wav = testing_support::wav_file(testing_support::play(image, deck), deck.width);
    for (const char* channel : {"mix", "left", "right"}) {
        const Scan result = scan(dir, "worn.wav", wav, {"--channel", channel});
        EXPECT_EQ(result.run.exit_status, 0) << channel << ": " << result.run.standard_error;
        ASSERT_TRUE(result.written) << channel;
        EXPECT_TRUE(*result.written == image) << channel;
    }
}

// A deck running 15 % slow shows in the tones --blocks reports.
TEST(Tapescan, ShowsADeckRunningSlowInTheTones) {
    ScratchDir dir;
    const Bytes image = testing_support::two_file_image();
    // The mean tones over the blocks, as --blocks reports them.
    const auto tones = [&](double speed) {
        testing_support::Deck deck;
        deck.speed = speed;
        const Scan result =
            scan(dir, "deck.wav", testing_support::wav_file(testing_support::play(image, deck), deck.width),
                 {"--blocks"});
        EXPECT_EQ(result.run.exit_status, 0) << result.run.standard_error;
        const auto lines = lines_of(result.run.standard_output);
        const auto header = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
            return line.find("ZERO HZ") != std::string::npos;
        });
        double zero = 0;
        double one = 0;
        double rows = 0;
        for (auto row = header == lines.end() ? lines.end() : header + 1; row != lines.end() && !row->empty();
             ++row) {
            const auto cells = cells_of(*row);
            zero += std::stod(cells.at(4));
            one += std::stod(cells.at(5));
            ++rows;
        }
        EXPECT_EQ(rows, 7) << result.run.standard_output;
        return std::pair{zero / rows, one / rows};
    };
    const auto [zero, one] = tones(1.0);
    const auto [slow_zero, slow_one] = tones(0.85);
    EXPECT_NEAR(slow_zero / zero, 0.85, 0.02);
    EXPECT_NEAR(slow_one / one, 0.85, 0.02);
}

TEST(Tapescan, AnAlignedImageComesOutUnchanged) {
    ScratchDir dir;
    const Bytes image = three_files();
    const Scan result = scan(dir, "tape.cas", image);
    EXPECT_EQ(result.run.exit_status, 0) << result.run.standard_error;
    ASSERT_TRUE(result.written);
    EXPECT_TRUE(*result.written == image);
    EXPECT_EQ(lines_of(result.run.standard_output), tapelist_lines(dir, image));
}

TEST(Tapescan, AnAlignedImageKeepsEveryByteItHolds) {
    // Damaged leader bytes (and bytes that are no leader at all) before the
    // first block, a damaged byte in a leader between blocks, bytes after
    // the last block: all of them are the image's, and all come out.
    const Bytes image = join({hex("00 12 54"), repeat(0x55, 3), hex("D5 55 55 3C 01 02 AA BB 68"),
                              repeat(0x55, 2), hex("57"), repeat(0x55, 4), hex("3C FF 00 FF 55 00 9A")});
    ScratchDir dir;
    const Scan result = scan(dir, "damaged.cas", image);
    ASSERT_TRUE(result.written) << result.run.standard_error;
    EXPECT_EQ(*result.written, image);
    // The first fault stands where the image starts.
    EXPECT_NE(result.run.standard_output.find("at input bit 0: fault at offset 0:"), std::string::npos)
        << result.run.standard_output;
}

TEST(Tapescan, AnAlignedImageWhoseLeaderReadsAsASyncByteABitEarlyComesOutUnchanged) {
    // 15 restarts the first leader's alternation at its last bit, and a 1E
    // further on reads, one bit early, as a sync byte behind a long leader:
    // the image was rewritten a bit off its byte boundaries.
    Bytes image = testing_support::two_file_image();
    image[100] = 0x15;
    image[109] = 0x1E;
    ScratchDir dir;
    const Scan result = scan(dir, "damaged.cas", image);
    ASSERT_TRUE(result.written) << result.run.standard_error;
    EXPECT_TRUE(*result.written == image);
    const auto listed = tapelist_lines(dir, image);
    EXPECT_EQ(lines_of(result.run.standard_output).size(), listed.size()) << result.run.standard_output;
}

TEST(Tapescan, ABitShiftedImageComesOutAlignedAndReadable) {
    const Bytes image = testing_support::two_file_image();
    for (const unsigned shift : {1U, 2U, 3U, 4U, 5U, 6U, 7U}) {
        for (const bool filler : {false, true}) {
            ScratchDir dir;
            const Bytes archive = testing_support::shifted_by_bits(image, shift, filler);
            const Scan result = scan(dir, "archive.cas", archive);
            EXPECT_EQ(result.run.exit_status, 0) << "shift " << shift << ": " << result.run.standard_error;
            ASSERT_TRUE(result.written) << "shift " << shift;
            EXPECT_TRUE(*result.written == image) << "shift " << shift << " filler " << filler;
            testing_support::write_file(dir.path() / "aligned.cas", *result.written);
            const ProgramResult listed = run_program(TAPELIST_EXE, {"aligned.cas"}, dir.path());
            EXPECT_EQ(listed.exit_status, 0) << listed.standard_output;
            EXPECT_EQ(lines_of(listed.standard_output).size(), 3U) << "the header and two files";
        }
    }
}

// The fault is placed at its block's sync byte: in bits of an image, in seconds of a recording.
TEST(Tapescan, PlacesEachFaultInTheInput) {
    Bytes image = testing_support::two_file_image();
    image[1043 + 5] ^= 0x01;  // a data byte of ALPHA's first data block
    const std::string fault = "fault at offset 1043 (file 1): block checksum does not match";
    ScratchDir dir;
    const auto listed = tapelist_lines(dir, image);
    const auto at = std::find(listed.begin(), listed.end(), fault);
    ASSERT_NE(at, listed.end());
    const auto fault_row = static_cast<std::size_t>(at - listed.begin());

    // tapelist's lines, the fault's led by its place.
    const auto place_of_fault = [&](const Scan& scanned) {
        const auto lines = lines_of(scanned.run.standard_output);
        EXPECT_EQ(lines.size(), listed.size());
        if (lines.size() != listed.size()) return std::string();
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (i != fault_row) {
                EXPECT_EQ(lines[i], listed[i]);
            }
        }
        const std::string& line = lines[fault_row];
        EXPECT_TRUE(line.starts_with("at ") && line.ends_with(": " + fault)) << line;
        return line.substr(3, line.size() - 3 - 2 - fault.size());
    };

    const Scan from_image = scan(dir, "bad.cas", image);
    EXPECT_EQ(from_image.run.exit_status, 1);
    ASSERT_TRUE(from_image.written) << "a block that fails its checksum is still written";
    EXPECT_TRUE(*from_image.written == image);
    EXPECT_EQ(place_of_fault(from_image), "input bit " + std::to_string(1043 * 8));

    // At 9,600 Hz a 1 is 4 samples and a 0 is 8; half a second of silence
    // stands at the start and after ALPHA's namefile block, which ends at 531.
    constexpr double RATE = 9600;
    double expected = 2 * 0.5;
    for (std::size_t i = 0; i < 1043; ++i) {
        const int ones = std::popcount(image[i]);
        expected += (ones * 4 + (8 - ones) * 8) / RATE;
    }
    const Scan from_recording = scan(dir, "bad.wav", tapewav_recording(dir, image, 9600, 16, true));
    EXPECT_EQ(from_recording.run.exit_status, 1);
    ASSERT_TRUE(from_recording.written);
    EXPECT_TRUE(*from_recording.written == image);
    const std::string place = place_of_fault(from_recording);
    ASSERT_TRUE(place.ends_with(" s")) << place;
    EXPECT_NEAR(std::stod(place), expected, 0.002) << place;
    EXPECT_EQ(place.find('.'), place.size() - 6) << "three decimals: " << place;
}

TEST(Tapescan, ListsEveryBlockOnRequest) {
    ScratchDir dir;
    const Bytes image = testing_support::two_file_image();
    const Scan from_image = scan(dir, "t.cas", image, {"--blocks"});
    EXPECT_EQ(from_image.run.exit_status, 0);
    const auto lines = lines_of(from_image.run.standard_output);
    // The header of blocks and ALPHA's namefile, two data and end-of-file blocks, then BETA's
    // namefile, data and end-of-file blocks, as they were heard; a blank line; then tapelist's lines.
    const auto listed = tapelist_lines(dir, image);
    ASSERT_EQ(lines.size(), 1U + 7 + 1 + listed.size()) << from_image.run.standard_output;
    EXPECT_EQ(lines[0], "   INPUT BIT  TYPE      LENGTH  CHECKSUM   ZERO HZ  ONE HZ      OFFSET");
    EXPECT_EQ(lines[1], "        4096  NAMEFILE      15  good             -       -         512");
    EXPECT_EQ(lines[2], "        8344  DATA         255  good             -       -        1043");
    EXPECT_EQ(lines[3], "       10480  DATA          45  good             -       -        1310");
    EXPECT_EQ(lines[4], "       10936  EOF            0  good             -       -        1367");
    EXPECT_EQ(lines[8], "");
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 9, lines.end()), listed);

    const Scan from_recording = scan(dir, "t.wav", tapewav_recording(dir, image, 48000, 16), {"--blocks"});
    EXPECT_EQ(from_recording.run.exit_status, 0) << from_recording.run.standard_error;
    const auto heard = lines_of(from_recording.run.standard_output);
    ASSERT_EQ(heard.size(), lines.size());
    EXPECT_EQ(heard[0], "     SECONDS  TYPE      LENGTH  CHECKSUM   ZERO HZ  ONE HZ      OFFSET");
    for (std::size_t i = 1; i < 8; ++i) {
        const auto cells = cells_of(heard[i]);
        const auto same = cells_of(lines[i]);
        ASSERT_EQ(cells.size(), 7U) << heard[i];
        // Type, length, checksum and offset as the image says; the place and the tones as heard.
        EXPECT_EQ((std::vector<std::string>{cells[1], cells[2], cells[3], cells[6]}),
                  (std::vector<std::string>{same[1], same[2], same[3], same[6]}));
        EXPECT_GT(std::stod(cells[0]), 0.5) << heard[i];
        // 48,000 Hz cycles of 40 and 20 samples: exactly 1,200 and 2,400 Hz.
        EXPECT_NEAR(std::stod(cells[4]), 1200, 24) << heard[i];
        EXPECT_NEAR(std::stod(cells[5]), 2400, 48) << heard[i];
    }
    EXPECT_EQ(std::vector<std::string>(heard.begin() + 8, heard.end()),
              std::vector<std::string>(lines.begin() + 8, lines.end()));
}

// Seconds a stretch of bytes plays at the nominal tones.
double nominal_seconds(const Bytes& bytes) {
    double seconds = 0;
    for (const auto byte : bytes) {
        for (unsigned bit = 0; bit < 8; ++bit) seconds += ((byte >> bit) & 1U) != 0 ? 1.0 / 2400 : 1.0 / 1200;
    }
    return seconds;
}

TEST(Tapescan, SignalInWhichNoBlockWasHeardIsAFaultWithItsPlaceAndLength) {
    // A program whose data block's sync byte was worn to 0x3D: that block
    // cannot be framed, and its 0.9 s of signal are told, where they stand.
    ByteSink saved;
    write_cassette_file(saved, Bytes(128, 0x00), "WORN", 0x0E00, 128, 0x0E00);
    Bytes image(saved.begin(), saved.end());
    const Bytes sync = hex("55 3C");
    const auto namefile_sync = std::search(image.begin(), image.end(), sync.begin(), sync.end()) + 1;
    const auto data_sync = std::search(namefile_sync, image.end(), sync.begin(), sync.end()) + 1;
    *data_sync = 0x3D;
    const auto namefile_end = namefile_sync + 4 + 15;
    const auto data_end = data_sync + 4 + 128;
    ScratchDir dir;
    // At 48,000 Hz every cycle tapewav makes is exactly 1,200 or 2,400 Hz.
    const Scan result = scan(dir, "worn.wav", tapewav_recording(dir, image, 48000, 16, true));
    EXPECT_EQ(result.run.exit_status, 1) << result.run.standard_error;
    const auto lines = lines_of(result.run.standard_output);
    const auto line = std::find_if(lines.begin(), lines.end(), [](const std::string& text) {
        return text.find("s of signal in which no block was heard") != std::string::npos;
    });
    ASSERT_NE(line, lines.end()) << result.run.standard_output;
    double at = 0;
    double length = 0;
    ASSERT_EQ(std::sscanf(line->c_str(), "at %lf s: %lf s of signal", &at, &length), 2) << *line;
    // Half a second of silence, the namefile, half a second more, the leader;
    // the worn byte's first three bits (1, 0, 1) still run on from the leader.
    const double run_on = 1.0 / 2400 + 1.0 / 1200 + 1.0 / 2400;
    const double start = 0.5 + nominal_seconds(Bytes(image.begin(), namefile_end)) + 0.5 +
                         nominal_seconds(Bytes(namefile_end, data_sync)) + run_on;
    EXPECT_NEAR(at, start, 0.005) << *line;
    EXPECT_NEAR(length, nominal_seconds(Bytes(data_sync, data_end)) - run_on, 0.005) << *line;
}

// Every sync byte of a program worn to 0x3D: no block is heard, nothing is
// written, and the signal that was there is still told, where it stands.
TEST(Tapescan, SignalIsToldWhenNoBlockAtAllWasHeard) {
    ByteSink saved;
    write_cassette_file(saved, Bytes(128, 0x00), "WORN", 0x0E00, 128, 0x0E00);
    Bytes image(saved.begin(), saved.end());
    const Bytes sync = hex("55 3C");
    const auto namefile_sync = std::search(image.begin(), image.end(), sync.begin(), sync.end()) + 1;
    const auto data_sync = std::search(namefile_sync, image.end(), sync.begin(), sync.end()) + 1;
    const auto end_sync = std::search(data_sync, image.end(), sync.begin(), sync.end()) + 1;
    for (const auto worn : {namefile_sync, data_sync, end_sync}) *worn = 0x3D;
    ScratchDir dir;
    const Scan result = scan(dir, "worn.wav", tapewav_recording(dir, image, 48000, 16));
    EXPECT_EQ(result.run.exit_status, 1);
    EXPECT_FALSE(result.written);
    EXPECT_NE(result.run.standard_error.find("tapescan: no block heard in worn.wav; out.cas not written"),
              std::string::npos)
        << result.run.standard_error;
    // Half a second of silence, then the image's bytes back to back (with
    // no namefile to be seen, tapewav puts no gap after it); each worn
    // byte's first three bits (1, 0, 1) still run on from the leader. The end
    // block's four bytes are too short to be told.
    const double run_on = 1.0 / 2400 + 1.0 / 1200 + 1.0 / 2400;
    const std::vector<std::pair<double, double>> told{
        {0.5 + nominal_seconds(Bytes(image.begin(), namefile_sync)) + run_on,
         nominal_seconds(Bytes(namefile_sync, namefile_sync + 4 + 15)) - run_on},
        {0.5 + nominal_seconds(Bytes(image.begin(), data_sync)) + run_on,
         nominal_seconds(Bytes(data_sync, data_sync + 4 + 128)) - run_on}};
    const auto lines = lines_of(result.run.standard_output);
    ASSERT_EQ(lines.size(), told.size()) << result.run.standard_output;
    for (std::size_t i = 0; i < told.size(); ++i) {
        double at = 0;
        double length = 0;
        ASSERT_EQ(std::sscanf(lines[i].c_str(), "at %lf s: %lf s of signal in which no block was heard", &at,
                              &length),
                  2)
            << lines[i];
        EXPECT_NEAR(at, told[i].first, 0.005) << lines[i];
        EXPECT_NEAR(length, told[i].second, 0.005) << lines[i];
    }
}

// A recording started inside a block, at every sample of a cycle: the
// signal it opens on starts where the recording does, never before it.
TEST(Tapescan, SignalTheRecordingOpensOnIsPlacedAtItsStart) {
    ScratchDir dir;
    const std::vector<std::int16_t> samples =
        samples_of(tapewav_recording(dir, testing_support::two_file_image(), 44100, 16));
    // The first data block runs from about 6.2 s to 7.5 s; a 1,200 Hz cycle is 37 samples.
    const std::size_t inside = 44100 * 25 / 4;
    for (std::size_t skip = 0; skip < 37; skip += 4) {
        testing_support::Recording recording;
        recording.rate = 44100;
        for (std::size_t n = inside + skip; n < samples.size(); ++n) {
            recording.samples.push_back(static_cast<float>(samples[n]) / 32768.0F);
        }
        const Scan result =
            scan(dir, "late.wav", testing_support::wav_file(recording, testing_support::SampleWidth::s16));
        EXPECT_EQ(result.run.exit_status, 1) << result.run.standard_error;
        const auto lines = lines_of(result.run.standard_output);
        const auto line = std::find_if(lines.begin(), lines.end(), [](const std::string& text) {
            return text.find("s of signal in which no block was heard") != std::string::npos;
        });
        ASSERT_NE(line, lines.end()) << result.run.standard_output;
        EXPECT_TRUE(line->starts_with("at 0.000 s: ")) << "starting " << skip << " samples on: " << *line;
    }
}

TEST(Tapescan, ABlockHeardWithLittleMarginIsDoubtful) {
    // One 1 of the data block played at 1,780 Hz, by the 1,800 Hz that parts
    // the tones: it is heard as a 1 and the checksum matches, but so narrowly
    // that the match may be chance, so --blocks and the listing say so.
    ByteSink saved;
    write_cassette_file(saved, Bytes{0x0F}, "WEAK", 0x0E00, 1, 0x0E00);
    const Bytes image(saved.begin(), saved.end());
    const Bytes sync = hex("55 3C");
    const auto namefile_sync = std::search(image.begin(), image.end(), sync.begin(), sync.end()) + 1;
    const auto data_sync = std::search(namefile_sync, image.end(), sync.begin(), sync.end()) + 1;
    const auto data_offset = static_cast<std::size_t>(data_sync - image.begin());
    testing_support::Recording recording;
    recording.rate = 48000;
    recording.samples.assign(24000, 0.0F);
    double phase = 0;
    for (std::size_t at = 0; at < image.size(); ++at) {
        for (unsigned bit = 0; bit < 8; ++bit) {
            const bool one = ((image[at] >> bit) & 1U) != 0;
            // The data byte 0x0F: its third bit, between two 1s.
            const double hz = at == data_offset + 3 && bit == 2 ? 1780 : (one ? 2400 : 1200);
            for (; phase < 1; phase += hz / 48000) {
                recording.samples.push_back(static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * phase)));
            }
            phase -= 1;
        }
        if (at + 1 == static_cast<std::size_t>(namefile_sync - image.begin()) + 4 + 15) {
            recording.samples.resize(recording.samples.size() + 24000, 0.0F);
        }
    }
    recording.samples.resize(recording.samples.size() + 24000, 0.0F);
    ScratchDir dir;
    const Scan result =
        scan(dir, "weak.wav", testing_support::wav_file(recording, testing_support::SampleWidth::s16),
             {"--blocks"});
    EXPECT_EQ(result.run.exit_status, 1) << result.run.standard_error;
    ASSERT_TRUE(result.written);
    EXPECT_EQ(*result.written, image);
    const auto lines = lines_of(result.run.standard_output);
    const auto row = std::find_if(lines.begin(), lines.end(), [](const std::string& text) {
        return text.find("DATA") != std::string::npos && text.find("ZERO") == std::string::npos;
    });
    ASSERT_NE(row, lines.end()) << result.run.standard_output;
    EXPECT_NE(row->find(" doubtful "), std::string::npos) << *row;
    EXPECT_NE(result.run.standard_output.find(
                  ": doubtful block at offset " + std::to_string(data_offset) +
                  ": its checksum matches, but a bit of it was heard with little margin"),
              std::string::npos)
        << result.run.standard_output;
}

// A recorder that crashed leaves its header's sizes as they were and the data cut off.
TEST(Tapescan, ARecordingCutOffInABlockKeepsWhatWasHeard) {
    ScratchDir dir;
    const Bytes image = testing_support::two_file_image();
    Bytes wav = tapewav_recording(dir, image, 22050, 16);
    // Half a second of silence, ALPHA's bytes to the end of its namefile block,
    // half a second more, 512 leader bytes: at about 5 ms a byte the first
    // data block starts near 6.2 s and lasts 1.3 s.
    wav.resize(44 + 2 * 22050 * 7);
    const Scan result = scan(dir, "crashed.wav", wav);
    EXPECT_EQ(result.run.exit_status, 1) << result.run.standard_error;
    ASSERT_TRUE(result.written);
    ASSERT_GT(result.written->size(), 1043U + 4);
    ASSERT_LT(result.written->size(), 1043U + 4 + 255);
    EXPECT_TRUE(std::equal(result.written->begin(), result.written->end(), image.begin()))
        << "what was heard is the image as far as it goes";
    const auto lines = lines_of(result.run.standard_output);
    const bool cut_short = std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.starts_with("at ") &&
               line.ends_with("fault at offset 1043 (file 1): block cut short by the end of the image");
    });
    EXPECT_TRUE(cut_short) << result.run.standard_output;
}

// A dropout to silence inside the first data block (6.2 s to 7.5 s, as
// above), with more after it: the rows and the listing both call it cut short.
TEST(Tapescan, TheRowsAndTheListingNameACutBlockTheSameWay) {
    ScratchDir dir;
    Bytes wav = tapewav_recording(dir, testing_support::two_file_image(), 22050, 16);
    std::fill(wav.begin() + 44 + 2 * 22050 * 13 / 2, wav.begin() + 44 + 2 * 22050 * 7, 0);
    const Scan result = scan(dir, "dropout.wav", wav, {"--blocks"});
    EXPECT_EQ(result.run.exit_status, 1) << result.run.standard_error;
    const auto lines = lines_of(result.run.standard_output);
    const auto row = std::find_if(lines.begin(), lines.end(),
                                  [](const std::string& line) { return line.ends_with(" 1043"); });
    ASSERT_NE(row, lines.end()) << result.run.standard_output;
    EXPECT_NE(row->find("DATA         255  cut short"), std::string::npos) << *row;
    const bool listed = std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.starts_with("at ") &&
               line.ends_with(
                   "fault at offset 1043 (file 1): block cut short, its missing bytes written as zeros");
    });
    EXPECT_TRUE(listed) << result.run.standard_output;
}

TEST(Tapescan, WritesNothingWhenNoBlockIsHeard) {
    ScratchDir dir;
    // One second of silence at 8,000 Hz, 8-bit.
    Bytes silence =
        hex("52494646 00000000 57415645 666D7420 10000000 0100 0100 401F0000 401F0000 0100 0800"
            "64617461 401F0000");
    silence.insert(silence.end(), 8000, 0x80);
    testing_support::write_file(dir.path() / "out.cas", hex("01 02 03"));
    for (const auto& [name, bytes] :
         std::vector<std::pair<std::string, Bytes>>{{"quiet.wav", silence}, {"notes.txt", Bytes(100, 'x')}}) {
        testing_support::write_file(dir.path() / name, bytes);
        const ProgramResult result = run_program(TAPESCAN_EXE, {name, "out.cas"}, dir.path());
        EXPECT_EQ(result.exit_status, 1) << name;
        EXPECT_EQ(result.standard_error, testing_support::console_text("tapescan: no block heard in " + name +
                                                                       "; out.cas not written\n"));
        EXPECT_EQ(result.standard_output, "");
        EXPECT_EQ(testing_support::read_file(dir.path() / "out.cas"), hex("01 02 03"))
            << "the old file stays";
    }
}

// Two channels of which one is the other turned over: mixed, they are silence.
TEST(Tapescan, ChannelsThatCancelWhenMixedGiveAHintToPickOne) {
    ScratchDir dir;
    const Bytes image = testing_support::two_file_image();
    const auto samples = samples_of(tapewav_recording(dir, image, 22050, 16));
    Layout stereo;
    stereo.channels = 2;
    Bytes wav = relaid(samples, 22050, stereo);
    for (std::size_t n = 0; n < samples.size(); ++n) {
        const int left = std::max<int>(samples[n], -32767);
        for (const auto& [at, value] : {std::pair{0, left}, std::pair{2, -left}}) {
            const auto raw = static_cast<std::uint16_t>(value);
            wav[44 + 4 * n + at] = static_cast<std::uint8_t>(raw & 0xFFU);
            wav[44 + 4 * n + at + 1] = static_cast<std::uint8_t>(raw >> 8U);
        }
    }
    const Scan mixed = scan(dir, "both.wav", wav);
    EXPECT_EQ(mixed.run.exit_status, 1);
    EXPECT_EQ(mixed.run.standard_error,
              testing_support::console_text(
                  "tapescan: note: the channels of both.wav cancel each other when mixed (one is the other "
                  "turned over); hear one alone with --channel left or --channel right\n"
                  "tapescan: no block heard in both.wav; out.cas not written\n"));
    const Scan left = scan(dir, "both.wav", wav, {"--channel", "left"});
    EXPECT_EQ(left.run.exit_status, 0) << left.run.standard_error;
    EXPECT_EQ(left.run.standard_error, "");
    EXPECT_EQ(left.written, image);
}

// A data chunk whose size leaves out the second half of the samples: the first
// half is heard, as the header says, and a note tells of the rest.
TEST(Tapescan, ADataChunkShorterThanTheFileIsReadAsItsHeaderSaysWithANote) {
    ScratchDir dir;
    Bytes wav = tapewav_recording(dir, testing_support::two_file_image(), 22050, 16);
    const std::size_t samples_bytes = wav.size() - 44;
    const std::size_t said = samples_bytes / 4 * 2;
    for (unsigned i = 0; i < 4; ++i) wav[40 + i] = static_cast<std::uint8_t>((said >> (8 * i)) & 0xFF);
    const Scan result = scan(dir, "short.wav", wav);
    const std::string note = "tapescan: note: short.wav: " + std::to_string(samples_bytes - said) +
                             " bytes follow the data chunk, as its header gives its size, and belong to no "
                             "chunk; they were not heard";
    EXPECT_NE(result.run.standard_error.find(note), std::string::npos) << result.run.standard_error;
    const Scan whole =
        scan(dir, "whole.wav", tapewav_recording(dir, testing_support::two_file_image(), 22050, 16));
    EXPECT_EQ(whole.run.standard_error, "");
}

// A recording whose samples stand in two data chunks, split in the silence
// between the two files: the first is heard, and the second is named as not heard.
TEST(Tapescan, ASecondDataChunkIsNamedAsNotHeard) {
    ScratchDir dir;
    const Bytes wav = tapewav_recording(dir, testing_support::two_file_image(), 22050, 16);
    // ALPHA ends near 8.6 s and BETA's leader starts half a second later.
    const std::size_t first = std::size_t{2} * 22050 * 88 / 10;
    Bytes split(wav.begin(), wav.begin() + 40);
    put_le(split, first, 4);
    split.insert(split.end(), wav.begin() + 44, wav.begin() + 44 + static_cast<std::ptrdiff_t>(first));
    split.insert(split.end(), {'d', 'a', 't', 'a'});
    put_le(split, wav.size() - 44 - first, 4);
    split.insert(split.end(), wav.begin() + 44 + static_cast<std::ptrdiff_t>(first), wav.end());
    const Scan result = scan(dir, "split.wav", split);
    const auto lines = lines_of(result.run.standard_output);
    ASSERT_FALSE(lines.empty()) << result.run.standard_error;
    EXPECT_TRUE(lines.back().ends_with("ALPHA")) << result.run.standard_output;
    EXPECT_NE(result.run.standard_error.find(
                  "tapescan: note: split.wav: " + std::to_string(wav.size() - 44 - first) +
                  " bytes of samples in a further data chunk follow the first; "
                  "they were not heard"),
              std::string::npos)
        << result.run.standard_error;
}

TEST(Tapescan, RefusesAMalformedRecordingSayingWhy) {
    ScratchDir dir;
    const Bytes mono =
        hex("52494646 24000000 57415645 666D7420 10000000 0100 0100 401F0000 401F0000 0100 0800"
            "64617461 00000000");
    struct Case {
        std::string name;
        Bytes file;
        std::vector<std::string> options;
        std::string message;
    };
    for (const Case& c : std::vector<Case>{
             {"empty.wav", {}, {}, "tapescan: empty.wav: the file is empty\n"},
             {"song.wav", Bytes(64, 'I'), {}, "tapescan: song.wav: not a RIFF file\n"},
             {"mono.wav",
              mono,
              {"--channel", "right"},
              "tapescan: mono.wav: the recording has one channel, so there is no right channel\n"},
             {"cut.wav",
              Bytes(mono.begin(), mono.begin() + 30),
              {},
              "tapescan: cut.wav: the file ends inside the fmt chunk\n"},
             // 4,800 samples a second: two a cycle of the 2,400 Hz tone, with nothing to spare.
             {"slow.wav",
              hex("52494646 24000000 57415645 666D7420 10000000 0100 0100 C0120000 C0120000 0100 0800"
                  "64617461 00000000"),
              {},
              "tapescan: slow.wav: sample rate 4800 Hz is below 5000 Hz, too low to hold the 2400 Hz "
              "tone\n"}}) {
        testing_support::write_file(dir.path() / c.name, c.file);
        std::vector<std::string> arguments = c.options;
        arguments.insert(arguments.end(), {c.name, "out.cas"});
        const ProgramResult result = run_program(TAPESCAN_EXE, arguments, dir.path());
        EXPECT_EQ(result.exit_status, 2) << c.name;
        EXPECT_EQ(result.standard_error, testing_support::console_text(c.message));
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "out.cas"));
    }
}

TEST(Tapescan, UsageAndIoErrors) {
    ScratchDir dir;
    testing_support::write_file(dir.path() / "t.cas", testing_support::two_file_image());
    const ProgramResult help = run_program(TAPESCAN_EXE, {"--help"}, dir.path());
    EXPECT_EQ(help.exit_status, 0);
    EXPECT_TRUE(help.standard_output.starts_with("Usage: tapescan")) << help.standard_output;
    const ProgramResult version = run_program(TAPESCAN_EXE, {"--version"}, dir.path());
    EXPECT_EQ(version.exit_status, 0);
    EXPECT_TRUE(version.standard_output.starts_with("tapescan ")) << version.standard_output;

    for (const std::vector<std::string>& wrong : {std::vector<std::string>{},
                                                  {"t.cas"},
                                                  {"t.cas", "a.cas", "b.cas"},
                                                  {"--channel", "both", "t.wav", "o.cas"},
                                                  {"--channel"},
                                                  {"--channel", "left", "t.cas", "o.cas"},
                                                  {"--fast", "t.cas", "o.cas"},
                                                  {"missing.wav", "o.cas"},
                                                  {"missing.cas", "o.cas"},
                                                  {"t.cas", "no/such/folder/o.cas"}}) {
        const ProgramResult result = run_program(TAPESCAN_EXE, wrong, dir.path());
        EXPECT_EQ(result.exit_status, 2) << (wrong.empty() ? "" : wrong[0]);
        EXPECT_TRUE(result.standard_error.starts_with("tapescan: ")) << result.standard_error;
    }
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "o.cas"));
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 1U) << "no temporary left behind";
}

TEST(Tapescan, RefusesToWriteOverItsInput) {
    ScratchDir dir;
    const Bytes image = testing_support::shifted_by_bits(testing_support::two_file_image(), 3);
    testing_support::write_file(dir.path() / "t.cas", image);
    const ProgramResult result = run_program(TAPESCAN_EXE, {"t.cas", "./t.cas"}, dir.path());
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_EQ(result.standard_error,
              testing_support::console_text("tapescan: ./t.cas is the input itself; it is left as it is\n"));
    EXPECT_EQ(testing_support::read_file(dir.path() / "t.cas"), image);
}

#ifndef _WIN32
TEST(Tapescan, WritesThroughADevice) {
    ScratchDir dir;
    testing_support::write_file(dir.path() / "t.cas", testing_support::two_file_image());
    const ProgramResult result = run_program(TAPESCAN_EXE, {"t.cas", "/dev/null"}, dir.path());
    EXPECT_EQ(result.exit_status, 0) << result.standard_error;
    EXPECT_EQ(lines_of(result.standard_output), tapelist_lines(dir, testing_support::two_file_image()));
}

// Standard output sent to a file and named as the image: the image alone
// reaches it, the rows and the listing go to standard error.
TEST(Tapescan, AnImageToStandardOutputSendsTheListingToStandardError) {
    ScratchDir dir;
    const Bytes image = testing_support::two_file_image();
    testing_support::write_file(dir.path() / "t.cas", image);
    const ProgramResult plain = run_program(TAPESCAN_EXE, {"--blocks", "t.cas", "out.cas"}, dir.path());
    ASSERT_EQ(plain.exit_status, 0) << plain.standard_error;
    const ProgramResult result = run_program(TAPESCAN_EXE, {"--blocks", "t.cas", "/dev/stdout"}, dir.path());
    EXPECT_EQ(result.exit_status, 0) << result.standard_error;
    EXPECT_EQ(Bytes(result.standard_output.begin(), result.standard_output.end()), image);
    EXPECT_EQ(result.standard_error, plain.standard_output);
    EXPECT_NE(result.standard_error.find(tapelist_lines(dir, image).front()), std::string::npos);
}

// An image too long to keep for the listing is listed from the file written;
// a device cannot be read back, so the listing is left out and says so.
TEST(Tapescan, ALongImageThroughADeviceIsNotReadBack) {
    ScratchDir dir;
    Bytes image;
    const Bytes one = testing_support::two_file_image();
    while (image.size() < 5 * 1024 * 1024) image.insert(image.end(), one.begin(), one.end());
    testing_support::write_file(dir.path() / "t.cas", image);
    const ProgramResult result = run_program(TAPESCAN_EXE, {"t.cas", "/dev/null"}, dir.path());
    EXPECT_EQ(result.exit_status, 0) << result.standard_error;
    EXPECT_NE(result.standard_error.find("/dev/null is a device or a pipe, so it is not read back"),
              std::string::npos)
        << result.standard_error;
}
#endif

TEST(Tapescan, NamesAfterTwoDashesAndNamesStartingWithADash) {
    ScratchDir dir;
    const Bytes image = testing_support::two_file_image();
    testing_support::write_file(dir.path() / "-t.cas", image);
    const ProgramResult result = run_program(TAPESCAN_EXE, {"--", "-t.cas", "-o.cas"}, dir.path());
    EXPECT_EQ(result.exit_status, 0) << result.standard_error;
    EXPECT_EQ(testing_support::read_file(dir.path() / "-o.cas"), image);
}

// Memory stays flat: a recording larger than the bound is heard within it.
TEST(Tapescan, ALongRecordingIsHeardInBoundedMemory) {
#ifdef TAPEJOIN_SANITIZED
    GTEST_SKIP() << "sanitizers change the memory figures";
#endif
    ScratchDir dir;
    ByteSink image;
    for (int i = 0; i < 5; ++i) {
        write_cassette_file(image, testing_support::pattern(9000, 10 + i), "PART" + std::to_string(i), 0x0E00,
                            9000, 0x0E00);
    }
    // Rendered in this process, so the child's peak is the scan's own.
    testing_support::write_file(dir.path() / "long.cas", image);
    std::ostringstream quiet;
    const std::vector<std::string> render{"--bits", "16", dir.file("long.cas"), dir.file("long.wav")};
    ASSERT_EQ(run_tapewav(render, quiet, quiet), 0) << quiet.str();
    ASSERT_GT(std::filesystem::file_size(dir.path() / "long.wav"), 20U * 1024 * 1024);
    const ProgramResult result = run_program(TAPESCAN_EXE, {"long.wav", "out.cas"}, dir.path());
    EXPECT_EQ(result.exit_status, 0) << result.standard_error;
    EXPECT_EQ(testing_support::read_file(dir.path() / "out.cas"), image);
#ifndef _WIN32
    EXPECT_LT(result.max_resident_kib, 16 * 1024) << "peak memory in KiB";
#endif
}

// An image too long to keep in memory is listed from the file written, and memory stays flat.
TEST(Tapescan, ALongImageIsReframedInBoundedMemory) {
    ScratchDir dir;
    // Written a program at a time, so this process stays small: the child
    // starts as a view of it, and its peak would count this one's.
    std::ofstream expected(dir.path() / "expected.cas", std::ios::binary);
    std::ofstream archive(dir.path() / "long.cas", std::ios::binary);
    unsigned carry = 0x1F;  // five filler bits of 1 before the image's first bit
    std::size_t size = 0;
    for (int i = 0; i < 200; ++i) {
        ByteSink program;
        write_cassette_file(program, testing_support::pattern(30000, 20 + i),
                            std::string("P").append(std::to_string(i)), 0x0E00, 30000, 0x0E00);
        expected.write(reinterpret_cast<const char*>(program.data()),
                       static_cast<std::streamsize>(program.size()));
        for (const std::uint8_t byte : program) {
            archive.put(static_cast<char>(((byte << 5U) | carry) & 0xFFU));
            carry = byte >> 3U;
        }
        size += program.size();
    }
    archive.put(static_cast<char>(carry));
    expected.close();
    archive.close();
    ASSERT_TRUE(expected && archive);
    ASSERT_GT(size, 5U * 1024 * 1024);

    const ProgramResult result = run_program(TAPESCAN_EXE, {"long.cas", "out.cas"}, dir.path());
    EXPECT_EQ(result.exit_status, 0) << result.standard_error;
#if !defined(_WIN32) && !defined(TAPEJOIN_SANITIZED)
    EXPECT_LT(result.max_resident_kib, 16 * 1024) << "peak memory in KiB";
#endif
    EXPECT_TRUE(testing_support::read_file(dir.path() / "out.cas") ==
                testing_support::read_file(dir.path() / "expected.cas"));
    EXPECT_EQ(lines_of(result.standard_output),
              lines_of(run_program(TAPELIST_EXE, {"expected.cas"}, dir.path()).standard_output));
}

// The new image is bounded by the largest a WAV file holds: past it the input
// is read no further and nothing is written, so an endless pipe cannot fill
// the disk. Run in this process with a small bound: gapped_file() is 211
// bytes, and comes out of its image or its recording as it went in.
struct BoundCase {
    const char* name;
    const char* in_name;
    std::uint64_t largest_image;
    bool written;
    std::vector<std::string> options;
};

void PrintTo(const BoundCase& c, std::ostream* os) {
    *os << c.name;
}

class ImageBound : public ::testing::TestWithParam<BoundCase> {};

TEST_P(ImageBound, RefusesAnImagePastItAndLeavesNothing) {
    ScratchDir dir;
    const Bytes image = gapped_file();
    ASSERT_EQ(image.size(), 211U);
    const std::string in_name = GetParam().in_name;
    const ScratchDir rendering;
    const Bytes in = in_name.ends_with(".wav") ? tapewav_recording(rendering, image, 22050, 8) : image;
    testing_support::write_file(dir.path() / in_name, in);
    std::ostringstream out;
    std::ostringstream err;
    std::vector<std::string> arguments = GetParam().options;
    arguments.insert(arguments.end(), {dir.file(in_name), dir.file("out.cas")});
    const int status = run_tapescan_bounded(arguments, out, err, GetParam().largest_image);
    if (GetParam().written) {
        EXPECT_EQ(status, TAPESCAN_SOUND) << err.str();
        EXPECT_EQ(testing_support::read_file(dir.path() / "out.cas"), image);
        return;
    }
    EXPECT_EQ(status, TAPESCAN_TROUBLE);
    EXPECT_EQ(err.str(), "tapescan: " + dir.file(in_name) + " makes an image too long for a WAV file (over " +
                             std::to_string(GetParam().largest_image) + " bytes); " + dir.file("out.cas") +
                             " not written\n");
    EXPECT_EQ(out.str(), "");
    // Only the input stands in the folder: no image, no half-made one.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{in_name});
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, ImageBound,
    ::testing::Values(BoundCase{"image_at_the_bound", "in.cas", 211, true, {}},
                      BoundCase{"image_past_the_bound", "in.cas", 210, false, {}},
                      BoundCase{"image_far_past_the_bound", "in.cas", 20, false, {}},
                      BoundCase{"recording_at_the_bound", "in.wav", 211, true, {}},
                      BoundCase{"recording_past_the_bound", "in.wav", 210, false, {}},
                      BoundCase{"machine_far_past_the_bound", "in.wav", 20, false, {"--machine"}}),
    [](const auto& info) { return std::string(info.param.name); });

#ifndef _WIN32
// What the bound is for: a pipe that never ends, of sound blocks behind their
// leaders, is read no further once the image passes the bound.
TEST(Tapescan, AnEndlessPipeIsReadNoFurtherThanTheBound) {
    ScratchDir dir;
    const std::string fifo = dir.file("endless");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The writer learns that the reader is gone from a failed write, not a signal.
    const auto old_handler = std::signal(SIGPIPE, SIG_IGN);
    std::uint64_t sent = 0;
    std::thread writer([&] {
        const Bytes block = join({repeat(0x55, 8), hex("3C 01 01 10 12")});
        Bytes piece;
        for (int i = 0; i < 1000; ++i) piece = join({piece, block});
        const int fd = open(fifo.c_str(), O_WRONLY);
        while (fd >= 0 && write(fd, piece.data(), piece.size()) > 0) sent += piece.size();
        if (fd >= 0) close(fd);
    });
    std::ostringstream out;
    std::ostringstream err;
    const std::vector<std::string> arguments{fifo, dir.file("out.cas")};
    const int status = run_tapescan_bounded(arguments, out, err, 100000);
    writer.join();
    std::signal(SIGPIPE, old_handler);
    EXPECT_EQ(status, TAPESCAN_TROUBLE);
    EXPECT_EQ(err.str(), "tapescan: " + fifo +
                             " makes an image too long for a WAV file (over 100000 bytes); " +
                             dir.file("out.cas") + " not written\n");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "out.cas"));
    // A pipe holds some 64 KiB, and the reader takes 64 KiB at a time.
    EXPECT_LT(sent, 1000000U);
}
#endif

// The bound itself: a WAV file holds at most 2^32 - 1 bytes, 44 of them its
// header; at 9,600 Hz in 8 bits the half second of silence at each end takes
// 4,800 bytes, and a byte of the image at least eight 1 cycles of 4 samples:
// (4,294,967,295 - 44 - 9,600) / 32 = 134,217,426.
TEST(Tapescan, TheLargestImageIsTheMostAnyWavHolds) {
    EXPECT_EQ(largest_image_in_any_wav(), 134217426U);
}
