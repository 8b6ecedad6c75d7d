#include "leader_equaliser.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>

#include "tape_signal.h"

namespace tapejoin {
namespace {

constexpr double TWO_PI = 2 * std::numbers::pi;

// Each figure below (and the training pairs), moved to 0.7 or 1.4 times,
// leaves the sweep's equalised points (eight all-pass stages at 600, 1,200
// and 1,700 Hz) hearing every block; no scorecard row is equalised.

// Pairs of a leader as long as the slowest deck plays them (the machines' low
// tones, 15 % slow), with room, are the longest it learns from.
constexpr double LONGEST_PAIR_SECONDS = (1.0 / 1088 + 1.0 / 2033) / 0.85 * 1.2;
// The pair's length is looked for this share either side of the decoder's
// guess; a window whose samples, taken from those a pair before, leave more
// than this share of their power repeats no leader (a leader under hiss at 4
// dB SNR leaves 0.2; data, more than its power).
constexpr double PAIR_SEARCH = 0.1;
constexpr double MOST_UNREPEATED = 0.5;
// Fewer harmonics in the band than this say too little of the line: at 8,000
// samples a second three are left, at 5,000 none.
constexpr std::size_t LEAST_HARMONICS = 3;
// The equaliser's length: a line that delays one tone by more than a 0's
// cycle against the other needs about that much either side.
constexpr double TAPS_SECONDS = 0.0022;
// No harmonic is raised more than this many times the least raised: the
// weak ones are mostly hiss.
constexpr double MOST_GAIN_RATIO = 4;
// The leader's pair as written: a 1's cycle, then a 0's of twice its length.
constexpr double ONE_SHARE = static_cast<double>(ZERO_BIT_HZ) / (ZERO_BIT_HZ + ONE_BIT_HZ);
constexpr unsigned PAIR_STEPS = 4096;

double written_pair(double u) {  // u: where in the pair, from 0 to 1
    return u < ONE_SHARE ? std::sin(TWO_PI * u / ONE_SHARE)
                         : std::sin(TWO_PI * (u - ONE_SHARE) / (1 - ONE_SHARE));
}

}  // namespace

LeaderEqualiser::LeaderEqualiser(double sample_rate, double band_hz)
    : rate_(sample_rate),
      band_hz_(band_hz),
      size_(static_cast<std::size_t>(
          std::ceil(((TRAINING_PAIRS + 2) * LONGEST_PAIR_SECONDS + TAPS_SECONDS) * sample_rate))),
      history_(2 * size_, 0.0F),
      taps_(std::max<std::size_t>(2, static_cast<std::size_t>(std::lround(TAPS_SECONDS * sample_rate)))) {
    double power = 0;
    for (unsigned step = 0; step < PAIR_STEPS; ++step) {
        const double u = (step + 0.5) / PAIR_STEPS;
        const double v = written_pair(u);
        power += v * v;
        for (std::size_t k = 1; k <= MOST_HARMONICS; ++k) {
            leader_[k] += v * std::polar(1.0 / PAIR_STEPS, -TWO_PI * static_cast<double>(k) * u);
        }
    }
    leader_rms_ = std::sqrt(power / PAIR_STEPS);
}

bool LeaderEqualiser::learn(double pair_guess) {
    double pair_samples = 0;
    if (!(pair_guess > 0) || !repeating_pair(pair_guess, pair_samples)) {
        return false;
    }
    std::size_t harmonics = 0;
    while (harmonics < MOST_HARMONICS &&
           static_cast<double>(harmonics + 1) * rate_ / pair_samples < band_hz_) {
        ++harmonics;
    }
    Harmonics line{};
    if (harmonics < LEAST_HARMONICS || !line_response(pair_samples, harmonics, line)) {
        return false;
    }
    Inverse inverse = inverse_of(line, harmonics);
    smoothest_steps(inverse);
    design(inverse, pair_samples);
    return true;
}

bool LeaderEqualiser::repeating_pair(double guess, double& pair) const {
    // The length near the guess at which the samples repeat best, refined
    // between the steps tried; none when nothing repeats as a leader does.
    const auto count = static_cast<std::size_t>(TRAINING_PAIRS * guess);
    if (count + static_cast<std::size_t>((1 + PAIR_SEARCH) * guess) + 2 + taps_.size() > size_) {
        return false;
    }
    constexpr std::size_t STEPS = 20;  // either side
    const double step = guess * PAIR_SEARCH / STEPS;
    const double shortest = guess - STEPS * step;
    double best = shortest;
    double least = INFINITY;
    for (std::size_t i = 0; i <= 2 * STEPS; ++i) {
        const double tried = shortest + static_cast<double>(i) * step;
        const double left = unrepeated(count, tried);
        if (left < least) {
            least = left;
            best = tried;
        }
    }
    if (!(least < MOST_UNREPEATED)) {
        return false;
    }
    // The bottom of the parabola through the best step and those either side.
    const double before = unrepeated(count, best - step);
    const double after = unrepeated(count, best + step);
    const double bend = before - 2 * least + after;
    pair = best + (bend > 0 ? (before - after) / (2 * bend) : 0.0) * step;
    return true;
}

double LeaderEqualiser::unrepeated(std::size_t count, double pair) const {
    // Of the latest `count` samples, the power left when each is taken from
    // the one a pair before it (between two samples, on the line between them), over their own.
    const std::size_t first = at_ + size_ - count;
    double left = 0;
    double power = 0;
    for (std::size_t n = 0; n < count; ++n) {
        const double back = static_cast<double>(first + n) - pair;
        const auto whole = static_cast<std::size_t>(back);
        const double part = back - static_cast<double>(whole);
        const double earlier = history_[whole % size_] * (1 - part) + history_[(whole + 1) % size_] * part;
        const double v = history_[(first + n) % size_];
        left += (v - earlier) * (v - earlier);
        power += v * v;
    }
    return power > 0 ? left / power : INFINITY;
}

bool LeaderEqualiser::line_response(double pair_samples, std::size_t harmonics, Harmonics& line) const {
    // What the line made of each harmonic of the written leader, at the level it came in at.
    const auto count = static_cast<std::size_t>(TRAINING_PAIRS * pair_samples);
    if (count + taps_.size() > size_) {
        return false;
    }
    const std::size_t first = at_ + size_ - count;
    Harmonics heard{};
    double power = 0;
    for (std::size_t n = 0; n < count; ++n) {
        const double v = history_[(first + n) % size_];
        power += v * v;
        for (std::size_t k = 1; k <= harmonics; ++k) {
            heard[k] += v * std::polar(1.0, -TWO_PI * static_cast<double>(k * n) / pair_samples);
        }
    }
    const double rms = std::sqrt(power / static_cast<double>(count));
    if (!(rms > 0)) {
        return false;
    }
    for (std::size_t k = 1; k <= harmonics; ++k) {
        line[k] = heard[k] / static_cast<double>(count) / (leader_[k] * rms / leader_rms_);
    }
    return true;
}

LeaderEqualiser::Inverse LeaderEqualiser::inverse_of(const Harmonics& line, std::size_t harmonics) {
    Inverse inverse;
    inverse.harmonics = harmonics;
    double least = INFINITY;
    for (std::size_t k = 1; k <= harmonics; ++k) {
        inverse.gain[k] = 1 / std::abs(line[k]);
        inverse.phase[k] = -std::arg(line[k]);
        least = std::min(least, inverse.gain[k]);
    }
    for (std::size_t k = 1; k <= harmonics; ++k) {
        inverse.gain[k] = std::min(inverse.gain[k], MOST_GAIN_RATIO * least);
    }
    return inverse;
}

void LeaderEqualiser::smoothest_steps(Inverse& inverse) {
    // Between two harmonics the leader says nothing, and each span's phase
    // step is known only to a whole turn: of a turn more or less on each, the
    // steps that bend least, as a real line's delay does. (A whole turn on
    // every span is a pair's delay, which changes nothing; the least delay is
    // taken.) Then the phase at each harmonic runs on by those steps.
    const std::size_t spans = inverse.harmonics - 1;
    Values principal{};
    for (std::size_t k = 1; k <= spans; ++k) {
        principal[k] = std::remainder(inverse.phase[k + 1] - inverse.phase[k], TWO_PI);
    }
    std::size_t choices = 1;
    for (std::size_t s = 0; s < spans; ++s) {
        choices *= 3;
    }
    double best_cost = INFINITY;
    for (std::size_t choice = 0; choice < choices; ++choice) {
        Values steps{};
        double mean = 0;
        for (std::size_t k = 1, c = choice; k <= spans; ++k, c /= 3) {
            steps[k] = principal[k] + TWO_PI * (static_cast<double>(c % 3) - 1);
            mean += steps[k] / static_cast<double>(spans);
        }
        double cost = 1e-6 * mean * mean;
        for (std::size_t k = 1; k < spans; ++k) {
            cost += (steps[k + 1] - steps[k]) * (steps[k + 1] - steps[k]);
        }
        if (cost < best_cost) {
            best_cost = cost;
            inverse.step = steps;
        }
    }
    for (std::size_t k = 1; k <= spans; ++k) {
        inverse.phase[k + 1] = inverse.phase[k] + inverse.step[k];
    }
}

void LeaderEqualiser::design(const Inverse& inverse, double pair_samples) {
    // The response between the harmonics, linear in gain and phase; below the
    // first, the first span's delay runs on and the gain falls away to DC;
    // above the last, the last span's runs on and the gain falls to nothing
    // a harmonic further on. Centred in the taps: the spans' mean delay out,
    // half the length in.
    const std::size_t last = inverse.harmonics;
    const auto& gain = inverse.gain;
    const auto& phase = inverse.phase;
    const auto& step = inverse.step;
    const double pair_hz = 1 / pair_samples;  // in cycles a sample
    const auto [least_step, most_step] = std::minmax_element(step.begin() + 1, step.begin() + last);
    delay_spread_ = (*most_step - *least_step) / (TWO_PI * pair_hz);
    const double mean_step =
        std::accumulate(step.begin() + 1, step.begin() + last, 0.0) / static_cast<double>(last - 1);
    const double centre = latency() + mean_step / (TWO_PI * pair_hz);
    const auto response = [&](double f) {
        const double x = f / pair_hz;  // in harmonics
        if (x <= 1) {
            return std::polar(gain[1] * std::min(1.0, 2 * x), phase[1] + (x - 1) * step[1]);
        }
        if (x >= static_cast<double>(last)) {
            const double beyond = x - static_cast<double>(last);
            return std::polar(gain[last] * std::max(0.0, 1 - beyond), phase[last] + beyond * step[last - 1]);
        }
        const auto k = static_cast<std::size_t>(x);
        const double t = x - static_cast<double>(k);
        return std::polar(gain[k] * (1 - t) + gain[k + 1] * t, phase[k] + t * step[k]);
    };
    // The taps from the response on a fine grid, tapered at their ends.
    const std::size_t length = taps_.size();
    std::size_t grid = 1;
    while (grid < 8 * length) {
        grid *= 2;
    }
    for (std::size_t n = 0; n < length; ++n) {
        double sum = 0;
        for (std::size_t i = 0; i <= grid / 2; ++i) {
            const double f = static_cast<double>(i) / static_cast<double>(grid);
            const double weight = i == 0 || i == grid / 2 ? 1 : 2;
            sum += weight *
                   (response(f) * std::polar(1.0, TWO_PI * f * (static_cast<double>(n) - centre))).real();
        }
        const double taper =
            std::sin(std::numbers::pi * (static_cast<double>(n) + 0.5) / static_cast<double>(length));
        taps_[length - 1 - n] = sum / static_cast<double>(grid) * taper;  // the newest sample's tap last
    }
}

double LeaderEqualiser::equalised() const {
    const std::size_t from = at_ + size_ - taps_.size();
    return std::inner_product(taps_.begin(), taps_.end(),
                              history_.begin() + static_cast<std::ptrdiff_t>(from), 0.0);
}

}  // namespace tapejoin
