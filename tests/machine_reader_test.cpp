// MachineReader: signals built here cycle by cycle, with the bits and counts
// each must give worked out from the machine's figures (31.29 us a count, a 1
// at most 18 counts, 96 one-zero pairs of leader after a 0.586 s motor wait),
// not from the reader.
#include "machine_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "cassette_format.h"
#include "support/hex.h"

using namespace tapejoin;
using testing_support::Bytes;
using testing_support::hex;
using testing_support::repeat;

namespace {

// A signal described as parts: cycles of bits and stretches of silence.
class Signal {
public:
    explicit Signal(double rate = 96000) : rate_(rate) {}

    Signal& one_seconds(double seconds) {
        one_ = seconds;
        return *this;
    }
    Signal& zero_seconds(double seconds) {
        zero_ = seconds;
        return *this;
    }
    // Each byte least significant bit first, one sine cycle a bit, rising first.
    Signal& bytes(const Bytes& bytes) {
        for (const std::uint8_t byte : bytes) {
            for (unsigned bit = 0; bit < 8; ++bit) {
                parts_.push_back(Part{((byte >> bit) & 1U) != 0 ? one_ : zero_, true});
            }
        }
        return *this;
    }
    Signal& leader(std::size_t count) { return bytes(repeat(0x55, count)); }
    Signal& silence(double seconds) {
        parts_.push_back(Part{seconds, false});
        return *this;
    }
    [[nodiscard]] double rate() const { return rate_; }

    [[nodiscard]] std::vector<float> samples(bool inverted = false) const {
        std::vector<float> out;
        double start = 0;
        std::size_t n = 0;
        for (const Part& part : parts_) {
            const double end = start + part.seconds;
            for (; static_cast<double>(n) / rate_ < end; ++n) {
                const double phase = (static_cast<double>(n) / rate_ - start) / part.seconds;
                const double value = part.cycle ? 0.8 * std::sin(2.0 * std::numbers::pi * phase) : 0.0;
                out.push_back(static_cast<float>(inverted ? -value : value));
            }
            start = end;
        }
        return out;
    }

private:
    struct Part {
        double seconds;
        bool cycle;
    };
    double rate_;
    double one_ = 1.0 / 2400;
    double zero_ = 1.0 / 1200;
    std::vector<Part> parts_;
};

// A namefile for GAME, machine language at 0x0E00; checksum by hand:
// 00 + 0F + 47 41 4D 45 + 4 x 20 + 02 00 00 + 0E 00 0E 00 = 0x1C7, so C7.
const Bytes GAME_NAMEFILE = hex("3C 00 0F 47414D4520202020 02 00 00 0E00 0E00 C7");
// 01 + 03 + AA + BB + CC = 0x235, so 35.
const Bytes DATA_BLOCK = hex("3C 01 03 AABBCC 35");
const Bytes END_BLOCK = hex("3C FF 00 FF");

// One count of the machine's timing loop: 28 cycles of 0.894886 MHz.
constexpr double COUNT = 28 / 894886.0;
constexpr double ONE_CYCLE = 1.0 / 2400;
constexpr double ZERO_CYCLE = 1.0 / 1200;

// One file laid out as the machine's CSAVEM writes it: a 0x55 after every
// block, and half a second of silence in the namefile's gap. The blocks'
// cycles may be stretched; the leaders' never are.
Signal saved_file(Signal signal = Signal(), double one = ONE_CYCLE, double zero = ZERO_CYCLE) {
    const auto block = [&](const Bytes& bytes) {
        signal.one_seconds(one).zero_seconds(zero).bytes(bytes).one_seconds(ONE_CYCLE).zero_seconds(
            ZERO_CYCLE);
    };
    signal.silence(0.5).leader(128);
    block(GAME_NAMEFILE);
    signal.leader(1).silence(0.5).leader(128);
    block(DATA_BLOCK);
    signal.leader(1);
    block(END_BLOCK);
    signal.leader(1).silence(0.5);
    return signal;
}

TEST(MachineReader, LoadsAFileAsTheMachineSavesIt) {
    const Signal signal = saved_file();
    const MachineReading reading = read_like_machine(signal.samples(), signal.rate());
    ASSERT_EQ(reading.blocks.size(), 3U);
    EXPECT_EQ(reading.blocks[0].role, MachineBlockRole::namefile);
    EXPECT_EQ(reading.blocks[1].role, MachineBlockRole::in_file);
    EXPECT_EQ(reading.blocks[1].data, hex("AABBCC"));
    EXPECT_EQ(reading.blocks[2].type, BLOCK_EOF);
    for (const MachineBlock& block : reading.blocks) {
        EXPECT_TRUE(block.checksum_matches);
        // A 2,400 Hz cycle is 416.7 us, 13.3 counts: 13 or 14 by where the
        // polls fall, so 4 from 18 at the closest; a 1,200 Hz cycle (26.6,
        // so 26 or 27) is 7 from 19.
        EXPECT_EQ(block.margin, 4U);
    }
    ASSERT_EQ(reading.files.size(), 1U);
    EXPECT_EQ(reading.files[0].stop, MachineStop::loaded);
    EXPECT_EQ(std::string(reading.files[0].info.name.begin(), reading.files[0].info.name.end()), "GAME    ");
    EXPECT_EQ(reading.files[0].data_bytes, 3U);
    // The namefile's sync byte begins after 0.5 s and 128 leader bytes of 5 ms.
    EXPECT_NEAR(reading.files[0].seconds, 0.5 + 128 * 0.005, 1e-3);
    EXPECT_TRUE(reading.every_file_loads());
}

TEST(MachineReader, FindsThePolarityOnTheLeader) {
    const Signal signal = saved_file();
    const MachineReading reading = read_like_machine(signal.samples(true), signal.rate());
    ASSERT_EQ(reading.files.size(), 1U);
    EXPECT_EQ(reading.files[0].stop, MachineStop::loaded);
}

// Every cycle of one kind stretched: the bit turns over where its count passes 18.
struct TimingCase {
    const char* name;
    double one_seconds;
    double zero_seconds;
    bool loads;
    unsigned margin;  // when it loads
};

class MachineTiming : public ::testing::TestWithParam<TimingCase> {};

void PrintTo(const TimingCase& c, std::ostream* os) {
    *os << c.name;
}

TEST_P(MachineTiming, ABitTurnsOverAtItsThreshold) {
    const TimingCase& c = GetParam();
    const Signal signal = saved_file(Signal(), c.one_seconds, c.zero_seconds);
    const MachineReading reading = read_like_machine(signal.samples(), signal.rate());
    EXPECT_EQ(reading.every_file_loads(), c.loads);
    if (c.loads) {
        ASSERT_FALSE(reading.blocks.empty());
        EXPECT_EQ(reading.blocks[0].margin, c.margin);
    }
}

INSTANTIATE_TEST_SUITE_P(Counts, MachineTiming,
                         ::testing::Values(
                             // 17.3 counts: 17 or 18, still a 1, with no count to spare.
                             TimingCase{"slow_ones_at_17_3_counts", 17.3 * COUNT, ZERO_CYCLE, true, 0},
                             // 19.5 counts: 19 or 20, every 1 reads 0 and no sync byte is found.
                             TimingCase{"ones_at_19_5_counts", 19.5 * COUNT, ZERO_CYCLE, false, 0},
                             // 19.5 counts: still a 0, none to spare.
                             TimingCase{"fast_zeros_at_19_5_counts", ONE_CYCLE, 19.5 * COUNT, true, 0},
                             // 17.5 counts: every 0 reads 1.
                             TimingCase{"zeros_at_17_5_counts", ONE_CYCLE, 17.5 * COUNT, false, 0},
                             // 15.5 counts: 15 or 16, so 2 from 18.
                             TimingCase{"ones_at_15_5_counts", 15.5 * COUNT, ZERO_CYCLE, true, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// The last cycle before a silence ends on no edge: its count runs on through
// the silence, wraps every 256 counts, and stops at the leader's first rise.
struct SilenceCase {
    const char* name;
    unsigned wrapped_count;  // where the count stands when the leader starts
    bool namefile_sound;
};

class MachineSilence : public ::testing::TestWithParam<SilenceCase> {};

void PrintTo(const SilenceCase& c, std::ostream* os) {
    *os << c.name;
}

TEST_P(MachineSilence, TheLastBitBeforeASilenceReadsAsItsWrappedCount) {
    const SilenceCase& c = GetParam();
    // GAME's namefile checksum C7 ends on a 1 (its top bit): the cycle takes
    // 416.7 us; the silence brings the count to 256 * 60 + wrapped_count.
    const double silence = (256.0 * 60 + c.wrapped_count + 0.5) * COUNT - ONE_CYCLE;
    Signal signal;
    signal.silence(0.5)
        .leader(128)
        .bytes(GAME_NAMEFILE)
        .silence(silence)
        .leader(200)
        .bytes(DATA_BLOCK)
        .leader(1)
        .bytes(END_BLOCK)
        .leader(1);
    const MachineReading reading = read_like_machine(signal.samples(), signal.rate());
    ASSERT_FALSE(reading.files.empty());
    EXPECT_EQ(reading.blocks[0].checksum_matches, c.namefile_sound);
    EXPECT_EQ(reading.files[0].stop, c.namefile_sound ? MachineStop::loaded : MachineStop::namefile_checksum);
}

INSTANTIATE_TEST_SUITE_P(Wraps, MachineSilence,
                         ::testing::Values(SilenceCase{"wraps_to_a_one", 10, true},
                                           SilenceCase{"wraps_to_a_zero", 100, false},
                                           SilenceCase{"wraps_to_a_zero_just_past_18", 21, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MachineReader, TheMotorWaitHearsNothing) {
    // A block whose leader and sync byte all pass within the first 0.586 s is never heard.
    Signal early;
    early.leader(100).bytes(DATA_BLOCK).leader(1).silence(0.2);
    EXPECT_TRUE(read_like_machine(early.samples(), early.rate()).blocks.empty());
    // Behind 0.6 s of silence the same block is.
    Signal late;
    late.silence(0.6).leader(100).bytes(DATA_BLOCK).leader(1).silence(0.2);
    const MachineReading reading = read_like_machine(late.samples(), late.rate());
    ASSERT_EQ(reading.blocks.size(), 1U);
    EXPECT_EQ(reading.blocks[0].role, MachineBlockRole::outside_file);
    EXPECT_TRUE(reading.blocks[0].checksum_matches);
    EXPECT_TRUE(reading.files.empty());
    EXPECT_FALSE(reading.every_file_loads());
}

struct LeaderCase {
    std::size_t bytes;
    bool heard;
};

class MachineLeader : public ::testing::TestWithParam<LeaderCase> {};

void PrintTo(const LeaderCase& c, std::ostream* os) {
    *os << c.bytes << " leader bytes";
}

TEST_P(MachineLeader, NinetySixPairsMakeALeader) {
    // Each 0x55 is four one-zero pairs: 24 bytes make 96.
    Signal signal;
    signal.silence(0.6).leader(GetParam().bytes).bytes(DATA_BLOCK).leader(1).silence(0.2);
    EXPECT_EQ(read_like_machine(signal.samples(), signal.rate()).blocks.size(), GetParam().heard ? 1U : 0U);
}

INSTANTIATE_TEST_SUITE_P(Pairs, MachineLeader,
                         ::testing::Values(LeaderCase{23, false}, LeaderCase{24, true}, LeaderCase{40, true}),
                         [](const auto& info) { return std::to_string(info.param.bytes) + "_bytes"; });

// What comes between two runs of leader (12 bytes, then 14: 104 pairs in all).
struct LeaderBreakCase {
    const char* name;
    Bytes between;       // bytes played between the two runs
    double silence = 0;  // or a silence between them
    bool heard;
};

class MachineLeaderBreak : public ::testing::TestWithParam<LeaderBreakCase> {};

void PrintTo(const LeaderBreakCase& c, std::ostream* os) {
    *os << c.name;
}

TEST_P(MachineLeaderBreak, OnlyADropoutStartsTheCountAgain) {
    // The ROM's up-to-speed count is not cleared when the pattern breaks,
    // only when a half it times runs past CMP0 counts (0.75 ms): here the
    // last 2,400 Hz half of the ones, stretched by the silence.
    Signal signal;
    signal.silence(0.6).leader(12).bytes(GetParam().between);
    if (GetParam().silence > 0) signal.silence(GetParam().silence);
    signal.leader(14).bytes(DATA_BLOCK).leader(1).silence(0.2);
    EXPECT_EQ(read_like_machine(signal.samples(), signal.rate()).blocks.size(), GetParam().heard ? 1U : 0U);
}

INSTANTIATE_TEST_SUITE_P(Breaks, MachineLeaderBreak,
                         ::testing::Values(LeaderBreakCase{"ones", {0xFF}, 0, true},
                                           LeaderBreakCase{"zeros", {0x00, 0x00}, 0, true},
                                           LeaderBreakCase{"odd_byte", {0x5A}, 0, true},
                                           LeaderBreakCase{"ones_into_a_2_ms_silence", {0xFF}, 0.002, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MachineReader, BlocksAfterTheFirstNeedNoLeader) {
    // After the namefile's gap the ROM searches for a leader once; later
    // blocks follow with none between them.
    Signal signal;
    signal.silence(0.5)
        .leader(128)
        .bytes(GAME_NAMEFILE)
        .leader(1)
        .silence(0.5)
        .leader(128)
        .bytes(DATA_BLOCK)
        .bytes(DATA_BLOCK)
        .bytes(END_BLOCK)
        .leader(1);
    const MachineReading reading = read_like_machine(signal.samples(), signal.rate());
    ASSERT_EQ(reading.files.size(), 1U);
    EXPECT_EQ(reading.files[0].stop, MachineStop::loaded);
    EXPECT_EQ(reading.files[0].data_bytes, 6U);
}

TEST(MachineReader, TheFirstDataBlockNeedsALeaderAfterTheNamefile) {
    // Eight leader bytes after the namefile, and the blocks behind them,
    // pass in the motor wait the namefile's gap begins with.
    Signal signal;
    signal.silence(0.5)
        .leader(128)
        .bytes(GAME_NAMEFILE)
        .leader(8)
        .bytes(DATA_BLOCK)
        .leader(8)
        .bytes(END_BLOCK)
        .leader(1)
        .silence(0.3);
    const MachineReading reading = read_like_machine(signal.samples(), signal.rate());
    ASSERT_EQ(reading.files.size(), 1U);
    EXPECT_EQ(reading.files[0].stop, MachineStop::recording_ended);
    EXPECT_FALSE(reading.every_file_loads());
}

TEST(MachineReader, ABadChecksumStopsTheFileAndTheNextLoads) {
    // The data block's checksum 36 where 35 belongs; then the file again.
    const Bytes bad_data = hex("3C 01 03 AABBCC 36");
    Signal signal;
    signal.silence(0.5)
        .leader(128)
        .bytes(GAME_NAMEFILE)
        .leader(1)
        .silence(0.5)
        .leader(128)
        .bytes(bad_data)
        .leader(1)
        .bytes(END_BLOCK)
        .leader(1)
        .silence(0.5);
    const Signal both = saved_file(signal);
    const MachineReading reading = read_like_machine(both.samples(), both.rate());
    ASSERT_EQ(reading.files.size(), 2U);
    EXPECT_EQ(reading.files[0].stop, MachineStop::block_checksum);
    EXPECT_EQ(reading.files[1].stop, MachineStop::loaded);
    EXPECT_FALSE(reading.every_file_loads());
    EXPECT_EQ(machine_stop_text(reading.files[0].stop),
              "a block's checksum fails: CLOADM stops with I/O ERROR");
}

TEST(MachineReader, ARecordingThatEndsInsideAFileSaysSo) {
    Signal signal;
    signal.silence(0.5).leader(128).bytes(GAME_NAMEFILE).leader(1).silence(0.5).leader(128).bytes(DATA_BLOCK);
    const MachineReading reading = read_like_machine(signal.samples(), signal.rate());
    ASSERT_EQ(reading.files.size(), 1U);
    EXPECT_EQ(reading.files[0].stop, MachineStop::recording_ended);
    EXPECT_NEAR(reading.files[0].stop_seconds, static_cast<double>(signal.samples().size()) / signal.rate(),
                1e-6);
}

TEST(MachineReader, PiecesOfAnySizeReadTheSame) {
    const Signal signal = saved_file();
    const std::vector<float> samples = signal.samples();
    struct Count : MachineSink {
        std::vector<unsigned> margins;
        unsigned loaded = 0;
        void block_read(const MachineBlock& block) override { margins.push_back(block.margin); }
        void file_ended(const MachineFile& file) override {
            loaded += file.stop == MachineStop::loaded ? 1 : 0;
        }
    } counted;
    MachineReader reader(signal.rate(), counted);
    for (std::size_t at = 0; at < samples.size(); at += 777) {
        reader.take(
            std::span<const float>(samples).subspan(at, std::min<std::size_t>(777, samples.size() - at)));
    }
    reader.finish();
    EXPECT_EQ(counted.margins, (std::vector<unsigned>{4, 4, 4}));
    EXPECT_EQ(counted.loaded, 1U);
}

}  // namespace
