// An equaliser taught by a leader: a line that turns the phase of the two
// tones apart (a chain of all-pass stages, a filter's slope) moves a 1's
// cycles against a 0's until the cycles no longer tell the bits apart. A
// leader's waveform is known (a 1 cycle then a 0 cycle, over and over), so
// what the line did to it says what the line does, and its inverse, applied
// to the block that follows, gives the tones their own shape back.
#pragma once

#include <array>
#include <complex>
#include <cstddef>
#include <vector>

namespace tapejoin {

class LeaderEqualiser {
public:
    // The leader's pairs of cycles it learns from (20 ms at the nominal tones).
    static constexpr unsigned TRAINING_PAIRS = 16;

    // Holds enough samples at `sample_rate` for the slowest leader a deck
    // plays; learns only from harmonics below `band_hz`, what the recording holds.
    LeaderEqualiser(double sample_rate, double band_hz);

    // Every sample while it learns or equalises: the latest ones are what it learns from.
    void push(double sample) {
        history_[at_] = static_cast<float>(sample);
        history_[at_ + size_] = static_cast<float>(sample);
        at_ = at_ + 1 == size_ ? 0 : at_ + 1;
    }
    // Learns from the last TRAINING_PAIRS pairs pushed, a leader of about
    // this many samples a pair: false, and nothing learnt, when they cannot
    // say what the line does (no leader repeats there, too few harmonics in
    // the band, pairs too long to hold).
    bool learn(double pair_guess);
    // The latest sample through the equaliser: the signal as it was written,
    // at the level the leader came in at, `latency()` samples late.
    [[nodiscard]] double equalised() const;
    [[nodiscard]] double latency() const { return static_cast<double>(taps_.size()) / 2; }
    // In samples, as learnt: how much longer the line delays the leader's
    // lowest harmonics than its highest, or the other way round.
    [[nodiscard]] double delay_spread() const { return delay_spread_; }

private:
    // The harmonics of the leader's pair that carry it: 800 to 4,000 Hz at the nominal tones.
    static constexpr std::size_t MOST_HARMONICS = 5;
    using Harmonics = std::array<std::complex<double>, MOST_HARMONICS + 1>;  // [0] unused
    using Values = std::array<double, MOST_HARMONICS + 1>;
    // The inverse of the line at each harmonic, and the phase step over each span to the next.
    struct Inverse {
        std::size_t harmonics = 0;
        Values gain{};
        Values phase{};
        Values step{};
    };

    [[nodiscard]] bool repeating_pair(double guess, double& pair) const;
    [[nodiscard]] double unrepeated(std::size_t count, double pair) const;
    [[nodiscard]] bool line_response(double pair_samples, std::size_t harmonics, Harmonics& line) const;
    [[nodiscard]] static Inverse inverse_of(const Harmonics& line, std::size_t harmonics);
    static void smoothest_steps(Inverse& inverse);
    void design(const Inverse& inverse, double pair_samples);

    double rate_;
    double band_hz_;
    std::size_t size_;
    std::vector<float> history_;  // twice over, so the taps read it in one run
    std::size_t at_ = 0;
    std::vector<double> taps_;
    Harmonics leader_{};  // of the written leader, one pair at unit peak
    double leader_rms_ = 0;
    double delay_spread_ = 0;
};

}  // namespace tapejoin
