// LeaderEqualiser: taught by a leader that eight all-pass stages have bent,
// it gives the block after it its written shape back; it measures how far
// the line spreads the delay of the leader's harmonics, from a rough guess of
// the pair's length; and it refuses to learn from silence, from data or from
// a recording too slow to hold the harmonics.
#include "leader_equaliser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <vector>

#include "support/tape_synthesiser.h"

using tapejoin::LeaderEqualiser;

namespace {

constexpr double RATE = 44100;
constexpr double LEVEL = 0.5;

// Bits as written: one sine cycle each, 2,400 Hz for a 1 and 1,200 Hz for a 0.
std::vector<double> written(const std::vector<bool>& bits, double rate) {
    std::vector<double> out;
    double phase = 0;
    for (const bool one : bits) {
        const double step = (one ? 2400.0 : 1200.0) / rate;
        for (; phase < 1; phase += step) out.push_back(LEVEL * std::sin(2 * std::numbers::pi * phase));
        phase -= 1;
    }
    return out;
}

// First-order all-pass stages, each a quarter turn at `hz`.
std::vector<double> all_pass(std::vector<double> signal, unsigned stages, double hz, double rate) {
    testing_support::all_pass(signal, stages, hz, rate);
    return signal;
}

std::vector<bool> leader(unsigned pairs) {
    std::vector<bool> bits;
    for (unsigned i = 0; i < pairs; ++i) {
        bits.push_back(true);
        bits.push_back(false);
    }
    return bits;
}

// A block's bytes, least significant bit first: the sync byte, then bytes with runs and changes of every
// kind.
std::vector<bool> block_bits() {
    std::vector<bool> bits;
    for (const std::uint8_t byte : {0x3C, 0x00, 0x0F, 0x53, 0x57, 0x45, 0xFF, 0x81, 0x6A, 0x29, 0xC3, 0x00}) {
        for (unsigned i = 0; i < 8; ++i) bits.push_back(((byte >> i) & 1U) != 0);
    }
    return bits;
}

// The lengths of the cycles from one rising crossing of zero to the next.
std::vector<double> rising_cycles(const std::vector<double>& signal) {
    std::vector<double> lengths;
    double last = -1;
    for (std::size_t n = 1; n < signal.size(); ++n) {
        if (signal[n - 1] < 0 && signal[n] >= 0) {
            const double at = static_cast<double>(n - 1) + signal[n - 1] / (signal[n - 1] - signal[n]);
            if (last >= 0) lengths.push_back(at - last);
            last = at;
        }
    }
    return lengths;
}

// Where the block's cycles stand among `cycles`, each told a 1 when shorter
// than halfway between the tones' cycles, the farthest any is from the
// length it was written at, as a share of that; 1 when the block is not there.
double worst_cycle(const std::vector<double>& cycles, const std::vector<bool>& block, double rate) {
    const double one = rate / 2400;
    const double zero = rate / 1200;
    std::vector<bool> bits;
    for (const double length : cycles) bits.push_back(length < (one + zero) / 2);
    const auto at = std::search(bits.begin(), bits.end(), block.begin(), block.end());
    if (at == bits.end()) return 1;
    double worst = 0;
    for (std::size_t i = 0; i < block.size(); ++i) {
        const double written = block[i] ? one : zero;
        worst = std::max(
            worst, std::abs(cycles[static_cast<std::size_t>(at - bits.begin()) + i] - written) / written);
    }
    return worst;
}

}  // namespace

TEST(LeaderEqualiser, GivesTheBlockAfterABentLeaderItsWrittenShapeBack) {
    // Eight stages at 1,200 Hz delay a 1's tone about 0.6 ms less than a
    // 0's: timed from rising crossing to rising crossing, the bent block's
    // cycles stray almost half their length, a 1's most of the way to the
    // halfway mark (its bits are told apart by a sample or two); equalised,
    // none strays a fifth.
    constexpr unsigned LEADER_PAIRS = 64;
    std::vector<bool> bits = leader(LEADER_PAIRS);
    const std::vector<bool> block = block_bits();
    bits.insert(bits.end(), block.begin(), block.end());
    bits.insert(bits.end(), 16, true);  // room for the delays after it
    const std::vector<double> bent = all_pass(written(bits, RATE), 8, 1200, RATE);
    EXPECT_GT(worst_cycle(rising_cycles(bent), block, RATE), 0.4);

    const std::size_t block_start = written(leader(LEADER_PAIRS), RATE).size();
    LeaderEqualiser equaliser(RATE, 4500);
    std::vector<double> heard;
    double loudest = 0;
    for (std::size_t n = 0; n < bent.size(); ++n) {
        if (n == block_start - 2 * static_cast<std::size_t>(RATE / 800)) {
            ASSERT_TRUE(equaliser.learn(RATE / 800));  // a pair: a 1's cycle and a 0's
        }
        equaliser.push(bent[n]);
        heard.push_back(equaliser.equalised());
        if (n > block_start) loudest = std::max(loudest, std::abs(heard.back()));
    }
    EXPECT_LT(worst_cycle(rising_cycles(heard), block, RATE), 0.2);
    // At the level the leader came in at.
    EXPECT_NEAR(loudest, LEVEL, 0.25 * LEVEL);
}

TEST(LeaderEqualiser, MeasuresHowFarTheLineSpreadsTheLeadersDelay) {
    // N stages at f0 turn a tone of f by -2N atan(f / f0): over 800 to 1,600
    // Hz they delay it 2N (atan(4/3) - atan(2/3)) / (2 pi 800) s, over 3,200 to
    // 4,000 Hz 2N (atan(10/3) - atan(8/3)) / (2 pi 800) s; for eight stages at
    // 1,200 Hz, 1.080 and 0.214 ms, 0.866 ms apart. A clean leader: none.
    // The pair's length is found from a guess 5 % off, as the lobes under hiss may give it.
    struct Case {
        unsigned stages;
        double spread_ms;
    };
    for (const Case& c : {Case{0, 0.0}, Case{8, 0.866}, Case{4, 0.433}}) {
        const std::vector<double> signal = all_pass(written(leader(40), RATE), c.stages, 1200, RATE);
        for (const double guess : {0.95, 1.0, 1.05}) {
            LeaderEqualiser equaliser(RATE, 4500);
            for (const double v : signal) equaliser.push(v);
            ASSERT_TRUE(equaliser.learn(guess * RATE / 800)) << c.stages << " stages, guess " << guess;
            EXPECT_NEAR(equaliser.delay_spread() / RATE * 1000, c.spread_ms, 0.03)
                << c.stages << " stages, guess " << guess;
        }
    }
}

TEST(LeaderEqualiser, LearnsNothingFromSilenceDataOrTooNarrowABand) {
    LeaderEqualiser silent(RATE, 4500);
    for (int n = 0; n < 4000; ++n) silent.push(0);
    EXPECT_FALSE(silent.learn(RATE / 800));
    // A block's bits do not repeat a pair later, as a leader's do.
    const std::vector<bool> block = block_bits();
    std::vector<bool> data;
    for (int i = 0; i < 4; ++i) data.insert(data.end(), block.begin(), block.end());
    LeaderEqualiser unrepeated(RATE, 4500);
    for (const double v : written(data, RATE)) unrepeated.push(v);
    EXPECT_FALSE(unrepeated.learn(RATE / 800));
    // Below 2,400 Hz only the leader's 800 and 1,600 Hz harmonics are left: too few to say what the line
    // does.
    constexpr double SLOW_RATE = 6000;
    LeaderEqualiser narrow(SLOW_RATE, 0.4 * SLOW_RATE);
    for (const double v : written(leader(40), SLOW_RATE)) narrow.push(v);
    EXPECT_FALSE(narrow.learn(SLOW_RATE / 800));
    LeaderEqualiser wide(SLOW_RATE, 2 * 0.4 * SLOW_RATE);
    for (const double v : written(leader(40), SLOW_RATE)) wide.push(v);
    EXPECT_TRUE(wide.learn(SLOW_RATE / 800));
}
