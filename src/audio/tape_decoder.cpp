#include "tape_decoder.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "tape_signal.h"

namespace tapejoin {
namespace {

// Above the DC's drift and the hum, well below a slow deck's 0 (about 930
// Hz): the lower, the less it bends the cycles around a change of tone.
constexpr double HIGH_PASS_HZ = 200;
// Above the fastest deck's 1 (about 2,760 Hz), below most of the hiss.
constexpr double LOW_PASS_HZ = 4500;
constexpr double LOW_PASS_OF_RATE = 0.42;
// Half cycles a tone can have: from a fast deck's 1 to a slow deck's 0, with room.
constexpr double SHORTEST_HALF_SECONDS = 0.5 / 2760 / 1.6;
constexpr double LONGEST_HALF_SECONDS = 0.5 / 930 * 1.6;
// The tones any deck plays, which the learned ones never leave.
constexpr double HIGHEST_ONE_HZ = 3200;
constexpr double LOWEST_ONE_HZ = 1500;
constexpr double HIGHEST_ZERO_HZ = 1650;
constexpr double LOWEST_ZERO_HZ = 800;
// No crossing for this long: silence, or a dropout.
constexpr double TIMEOUT_SECONDS = 0.002;

// A bias too small to hear keeps the filters' state out of subnormal numbers
// in digital silence; values within the band count as zero.
constexpr double BIAS = 1e-12;
constexpr double ZERO_BAND = 1e-9;

// Levels are of lobe peaks. The trigger's hysteresis, in a stretch and in silence.
constexpr double HYSTERESIS_OF_LEVEL = 0.2;
constexpr double HYSTERESIS_OF_NOISE = 0.5;
constexpr double MIN_HYSTERESIS = 1e-5;
// A glitch: weaker than this, or shorter than this share of a 1's half cycle.
constexpr double WEAK_OF_LEVEL = 0.25;
constexpr double GLITCH_OF_SHORT_HALF = 0.4;
// Silence: the last few lobes (a fast average) this far below the level for
// so many lobes, or at once this far below.
constexpr double SILENT_OF_LEVEL = 0.55;
constexpr double GONE_OF_LEVEL = 0.2;
constexpr unsigned QUIET_LOBES = 40;
constexpr double RECENT_STEP = 1.0 / 4;
// Lobes wait this many places before they make bits.
constexpr unsigned DELAY = 48;
// A stretch starts at this many lobes in a row of tone-like length, none
// below this share of the loudest (at 8,000 Hz the samples nearest a 1's
// peaks vary this much on their own), all this far above the silence's.
constexpr unsigned LOBES_TO_START = 12;
constexpr double STEADY_OF_LOUDEST = 0.4;
constexpr double SIGNAL_OVER_NOISE = 1.6;
// As many lobes in a row this much louder than the level: a new signal.
constexpr double LOUD_OF_LEVEL = 2.5;
constexpr double LEVEL_STEP = 1.0 / 32;
constexpr double NOISE_FALL = 1.0 / 16;
constexpr double NOISE_RISE = 1.0 / 256;
constexpr double NOISE_DECAY = 0.7;  // each timeout in silence
// Two cycles run together: longer than any 0, or lopsided and longer than two 1s' worth.
constexpr double SPLIT_OF_HALF = 2.2;
constexpr double MERGED_OF_LONG = 1.35;
constexpr double MERGED_OF_SHORT = 1.6;
constexpr double TONE_STEP = 1.0 / 16;
// A stretch that starts inside a block may guess its polarity wrong; this
// many cycles of a leader heard the other way round turn it over.
constexpr unsigned CYCLES_TO_TURN = 8;
// Rates the decoder is built for; outside, it keeps to the nearest.
constexpr double LOWEST_RATE = MIN_RECORDING_RATE;
constexpr double HIGHEST_RATE = MAX_RECORDING_RATE;

Biquad butterworth(double rate, double hz, bool high) {
    const double w = 2 * std::numbers::pi * hz / rate;
    const double cosw = std::cos(w);
    const double alpha = std::sin(w) / std::numbers::sqrt2;  // Q = 1/sqrt(2)
    const double a0 = 1 + alpha;
    Biquad f;
    const double edge = high ? (1 + cosw) / 2 : (1 - cosw) / 2;
    f.b0 = edge / a0;
    f.b1 = (high ? -2 * edge : 2 * edge) / a0;
    f.b2 = edge / a0;
    f.a1 = -2 * cosw / a0;
    f.a2 = (1 - alpha) / a0;
    return f;
}

}  // namespace

TapeDecoder::TapeDecoder(double sample_rate, HeardSink& sink)
    : TapeDecoder(sink, std::clamp(sample_rate, LOWEST_RATE, HIGHEST_RATE)) {}

TapeDecoder::TapeDecoder(HeardSink& sink, double sample_rate)
    : framer_(sink),
      rate_(sample_rate),
      high_(butterworth(sample_rate, HIGH_PASS_HZ, true)),
      low_(butterworth(sample_rate, std::min(LOW_PASS_HZ, LOW_PASS_OF_RATE * sample_rate), false)),
      hysteresis_(MIN_HYSTERESIS),
      timeout_(static_cast<std::uint64_t>(std::ceil(TIMEOUT_SECONDS * sample_rate))),
      short_(sample_rate / ONE_BIT_HZ),
      long_(sample_rate / ZERO_BIT_HZ),
      min_half_(SHORTEST_HALF_SECONDS * sample_rate),
      max_half_(LONGEST_HALF_SECONDS * sample_rate) {
    deadline_ = timeout_;
    set_threshold();
}

void TapeDecoder::take(std::span<const float> samples) {
    // The loop keeps its state in locals; only a lobe's end or a timeout leaves it.
    Biquad hp = high_;
    Biquad lp = low_;
    std::uint64_t n = sample_;
    double previous = previous_;
    double rise = last_rise_;
    double fall = last_fall_;
    bool positive = positive_;
    double peak = peak_;
    double start = lobe_start_;
    double hysteresis = hysteresis_;
    std::uint64_t deadline = deadline_;

    for (const float sample : samples) {
        // The bias keeps the filters' state out of subnormal numbers in silence.
        const double x = static_cast<double>(sample) + BIAS;
        const double h = hp.b0 * x + hp.s1;
        hp.s1 = hp.b1 * x - hp.a1 * h + hp.s2;
        hp.s2 = hp.b2 * x - hp.a2 * h;
        const double y = lp.b0 * h + lp.s1;
        lp.s1 = lp.b1 * h - lp.a1 * y + lp.s2;
        lp.s2 = lp.b2 * h - lp.a2 * y;

        // A crossing, between the previous sample (n - 1) and this one. Values
        // within a hair of zero count for both signs, so a signal rising out of
        // digital silence crosses where it leaves it, whichever way it goes.
        if (y > ZERO_BAND && previous <= ZERO_BAND) {
            const double from = previous < -ZERO_BAND ? previous : 0.0;
            rise = static_cast<double>(n) - 1 + from / (from - y);
        } else if (y < -ZERO_BAND && previous >= -ZERO_BAND) {
            const double from = previous > ZERO_BAND ? previous : 0.0;
            fall = static_cast<double>(n) - 1 + from / (from - y);
        }
        previous = y;

        if (positive) {
            if (y > peak) {
                peak = y;
                start = rise;
            } else if (y < -hysteresis) {
                lobe_ended(start, peak, true, fall);
                hysteresis = hysteresis_;
                positive = false;
                peak = -y;
                start = fall;
                deadline = n + timeout_;
            }
        } else {
            if (-y > peak) {
                peak = -y;
                start = fall;
            } else if (y > hysteresis) {
                lobe_ended(start, peak, false, rise);
                hysteresis = hysteresis_;
                positive = true;
                peak = y;
                start = rise;
                deadline = n + timeout_;
            }
        }
        if (n >= deadline) {
            timed_out(start, peak, positive, static_cast<double>(n));
            hysteresis = hysteresis_;
            peak = 0;  // what comes next starts a lobe of its own
            deadline = n + timeout_;
        }
        ++n;
    }

    high_ = hp;
    low_ = lp;
    sample_ = n;
    previous_ = previous;
    last_rise_ = rise;
    last_fall_ = fall;
    positive_ = positive;
    peak_ = peak;
    lobe_start_ = start;
    deadline_ = deadline;
}

void TapeDecoder::finish() {
    timed_out(lobe_start_, peak_, positive_, static_cast<double>(sample_));
    framer_.finish();
}

void TapeDecoder::lobe_ended(double start, double peak, bool positive, double next_start) {
    ring_[ring_count_ % RING] = Lobe{start, peak, next_start - start, positive};
    ++ring_count_;
    if (active_) {
        active_lobe(back(0));
    } else {
        silent_lobe();
    }
}

void TapeDecoder::timed_out(double start, double peak, bool positive, double now) {
    if (active_) {
        // The lobe left open may be the last cycle's second half.
        queue(Lobe{start, peak, now - start, positive});
        stop(now, 0);
    } else {
        unbroken_from_ = ring_count_;
        noise_ *= NOISE_DECAY;
        hysteresis_ = std::max(MIN_HYSTERESIS, HYSTERESIS_OF_NOISE * noise_);
    }
}

bool TapeDecoder::tone_like(const Lobe& lobe) const {
    return lobe.length >= min_half_ && lobe.length <= max_half_;
}

void TapeDecoder::silent_lobe() {
    if (ring_count_ > silent_from_ + LOBES_TO_START) {
        // The lobe leaving the window belongs to the silence before it.
        // Quick to fall, slow to rise: a signal not yet taken for one must not pass for noise.
        const double peak = back(LOBES_TO_START).peak;
        noise_ += (peak - noise_) * (peak < noise_ ? NOISE_FALL : NOISE_RISE);
    }
    if (ring_count_ >= unbroken_from_ + LOBES_TO_START) {
        double loudest = 0;
        double quietest = back(0).peak;
        bool tones = true;
        for (unsigned age = 0; age < LOBES_TO_START; ++age) {
            const Lobe& lobe = back(age);
            loudest = std::max(loudest, lobe.peak);
            quietest = std::min(quietest, lobe.peak);
            tones = tones && tone_like(lobe);
        }
        if (tones && quietest >= STEADY_OF_LOUDEST * loudest && quietest >= SIGNAL_OVER_NOISE * noise_) {
            activate(LOBES_TO_START);
            return;
        }
    }
    hysteresis_ = std::max(MIN_HYSTERESIS, HYSTERESIS_OF_NOISE * noise_);
}

void TapeDecoder::activate(unsigned newest_run) {
    double sum = 0;
    for (unsigned age = 0; age < newest_run; ++age) {
        sum += back(age).peak;
    }
    const double level = sum / newest_run;
    // The signal may have begun a few lobes before the run: take those too.
    unsigned count = newest_run;
    const auto held = static_cast<unsigned>(std::min<std::uint64_t>(ring_count_ - unbroken_from_, RING));
    while (count < held && back(count).peak >= SILENT_OF_LEVEL * level && tone_like(back(count))) {
        ++count;
    }
    // And the one before those, which may have run on from the silence.
    if (count < held && back(count).peak >= SILENT_OF_LEVEL * level) {
        ++count;
    }

    // Polarity: cycles measured from the right lobes alternate 1 and 0 in a
    // leader; from the wrong ones they all come out halfway.
    std::array<double, 2> contrast{};
    for (const bool sign : {true, false}) {
        double previous_start = -1;
        double previous_period = -1;
        double differences = 0;
        double sums = 0;
        for (unsigned age = count; age-- > 0;) {
            const Lobe& lobe = back(age);
            if (lobe.positive != sign) {
                continue;
            }
            if (previous_start >= 0) {
                const double period = lobe.start - previous_start;
                if (previous_period > 0) {
                    differences += std::abs(period - previous_period);
                    sums += period + previous_period;
                }
                previous_period = period;
            }
            previous_start = lobe.start;
        }
        contrast[sign ? 0 : 1] = sums > 0 ? differences / sums : 0;
    }
    if (contrast[0] > 2 * contrast[1] && contrast[0] > 0.1) {
        polarity_ = true;
    } else if (contrast[1] > 2 * contrast[0] && contrast[1] > 0.1) {
        polarity_ = false;
    } else {
        polarity_ = back(count - 1).positive;
    }

    active_ = true;
    level_ = level;
    recent_ = level;
    hysteresis_ = HYSTERESIS_OF_LEVEL * level_;
    have_start_ = false;
    have_mid_ = false;
    weak_run_ = 0;
    quiet_run_ = 0;
    loud_run_ = 0;
    pattern_lobes_ = 0;
    learn_tones(count - 1);  // not the first lobe: its start is a guess
    // The first lobe rose out of whatever the silence held, hum or hiss, so
    // its zero crossing is not to be trusted: its cycle's second half is.
    Lobe first = back(count - 1);
    if (count >= 2) {
        first.start = back(count - 2).start - back(count - 2).length;
        first.length = back(count - 2).length;
    }
    queue(first);
    for (unsigned age = count - 1; age-- > 0;) {
        queue(back(age));
        if (!active_) {
            return;
        }
    }
}

void TapeDecoder::learn_tones(unsigned first) {
    // A leader's cycles alternate: split them at the middle of their range.
    std::array<double, RING> periods{};
    unsigned count = 0;
    double previous_start = -1;
    for (unsigned age = first; age-- > 0;) {
        const Lobe& lobe = back(age);
        if (lobe.positive != polarity_) {
            continue;
        }
        if (previous_start >= 0) {
            periods[count++] = lobe.start - previous_start;
        }
        previous_start = lobe.start;
    }
    if (count < 4) {
        return;
    }
    const auto [low, high] = std::minmax_element(periods.begin(), periods.begin() + count);
    const double middle = (*low + *high) / 2;
    double shorts = 0;
    double longs = 0;
    unsigned short_count = 0;
    unsigned long_count = 0;
    for (unsigned i = 0; i < count; ++i) {
        if (periods[i] < middle) {
            shorts += periods[i];
            ++short_count;
        } else {
            longs += periods[i];
            ++long_count;
        }
    }
    if (short_count == 0 || long_count == 0) {
        return;
    }
    const double s = shorts / short_count;
    const double l = longs / long_count;
    if (l < 1.4 * s || l > 2.8 * s || s < rate_ / HIGHEST_ONE_HZ || s > rate_ / LOWEST_ONE_HZ) {
        return;
    }
    short_ = s;
    long_ = l;
    set_threshold();
}

void TapeDecoder::active_lobe(const Lobe& lobe) {
    // Silence: the lobes' recent level far below the stretch's.
    recent_ += (lobe.peak - recent_) * RECENT_STEP;
    if (recent_ < SILENT_OF_LEVEL * level_) {
        // Quiet for long, or far quieter than the level: the signal has gone.
        // A short dip, a dropout of the oxide, is ridden through.
        if (++quiet_run_ >= QUIET_LOBES || recent_ < GONE_OF_LEVEL * level_) {
            stop(lobe.start, quiet_run_ - 1);
            return;
        }
    } else {
        quiet_run_ = 0;
    }
    if (lobe.peak > LOUD_OF_LEVEL * level_) {
        if (++loud_run_ >= LOBES_TO_START) {
            // Much louder than what started the stretch: that was not the signal.
            while (queued_ > 0) {
                settle(pop_front());
            }
            end_stretch(back(LOBES_TO_START - 1).start);
            unbroken_from_ = ring_count_ - LOBES_TO_START;
            silent_lobe();
            return;
        }
    } else {
        loud_run_ = 0;
    }
    queue(lobe);
}

void TapeDecoder::queue(const Lobe& lobe) {
    // Lobes wait a few places, so that those of the silence after a stretch
    // are known for what they are before they make bits.
    delay_[(first_ + queued_) % delay_.size()] = lobe;
    if (++queued_ > DELAY) {
        settle(pop_front());
    }
}

TapeDecoder::Lobe TapeDecoder::pop_front() {
    const Lobe lobe = delay_[first_];
    first_ = (first_ + 1) % delay_.size();
    --queued_;
    return lobe;
}

void TapeDecoder::stop(double at, unsigned quiet) {
    // The quiet lobes, and those before them much weaker than the stretch,
    // were the silence after it.
    queued_ -= std::min(queued_, quiet);
    while (queued_ > 0 && delay_[(first_ + queued_ - 1) % delay_.size()].peak < SILENT_OF_LEVEL * level_) {
        --queued_;
    }
    while (queued_ > 0) {
        settle(pop_front());
    }
    end_stretch(at);
}

void TapeDecoder::settle(const Lobe& lobe) {
    // A glitch: a lobe far too short for a tone, or far too weak.
    if (lobe.peak < WEAK_OF_LEVEL * level_ || lobe.length < GLITCH_OF_SHORT_HALF * short_ / 2) {
        ++weak_run_;
        return;
    }
    const bool after_weak = weak_run_ > 0;
    weak_run_ = 0;
    level_ += (lobe.peak - level_) * LEVEL_STEP;
    hysteresis_ = HYSTERESIS_OF_LEVEL * level_;
    if (after_weak && lobe.positive == last_positive_) {
        return;  // glitches between two lobes of one sign: one lobe, cut by hiss
    }
    accept(lobe);
    last_positive_ = lobe.positive;
}

void TapeDecoder::accept(const Lobe& lobe) {
    watch_leader(lobe);
    if (lobe.positive != polarity_) {
        cycle_mid_ = lobe.start;
        have_mid_ = have_start_;
        return;
    }
    if (have_start_) {
        const double period = lobe.start - cycle_start_;
        const double first = cycle_mid_ - cycle_start_;
        const double second = period - first;
        // Two cycles run together when hiss hid a lobe between them: longer
        // than any one cycle, or one half far longer than the other. The
        // shorter half is half of the cycle it belongs to.
        const bool lopsided = first > SPLIT_OF_HALF * second || second > SPLIT_OF_HALF * first;
        if (have_mid_ &&
            (period > MERGED_OF_LONG * long_ || (lopsided && period > MERGED_OF_SHORT * short_))) {
            const double split = first > second ? period - 2 * second : 2 * first;
            emit_cycle(cycle_start_, split);
            emit_cycle(cycle_start_ + split, period - split);
        } else {
            emit_cycle(cycle_start_, period);
        }
    }
    cycle_start_ = lobe.start;
    have_start_ = true;
    have_mid_ = false;
}

void TapeDecoder::watch_leader(const Lobe& lobe) {
    // A leader's halves run short, short, long, long: each unlike the one two
    // before it, and each pair led by a lobe of the polarity that starts
    // cycles. A stretch that started inside a block may have guessed that
    // polarity from its data and guessed wrong; then every cycle of a leader
    // reads alike, no leader is ever found, and the rest of the recording
    // would go unheard. The leader itself says which way round it is.
    const bool half_short = lobe.length < threshold_ / 2;
    if (pattern_lobes_ >= 2 && lobe.positive != last_positive_ && half_short != half_short_[1]) {
        ++pattern_lobes_;
        if (half_short != half_short_[0]) {
            ++(lobe.positive == polarity_ ? leads_right_ : leads_wrong_);
        }
    } else {
        pattern_lobes_ = pattern_lobes_ >= 1 && lobe.positive != last_positive_ ? 2 : 1;
        leads_right_ = 0;
        leads_wrong_ = 0;
    }
    half_short_[1] = half_short_[0];
    half_short_[0] = half_short;
    if (leads_wrong_ >= CYCLES_TO_TURN && leads_right_ == 0) {
        // What was heard since the stretch began was heard wrong: the leader starts anew.
        polarity_ = !polarity_;
        framer_.lost(lobe.start / rate_);
        have_start_ = false;
        have_mid_ = false;
        leads_wrong_ = 0;
    }
}

void TapeDecoder::end_stretch(double at) {
    if (have_start_ && have_mid_) {
        // The last cycle: no next one marks its end, its first half does.
        const double half = cycle_mid_ - cycle_start_;
        if (half >= min_half_ && half <= max_half_) {
            emit_cycle(cycle_start_, 2 * half);
        }
    }
    framer_.lost(at / rate_);
    active_ = false;
    queued_ = 0;
    unbroken_from_ = ring_count_;
    silent_from_ = ring_count_;
    have_start_ = false;
    have_mid_ = false;
    weak_run_ = 0;
    loud_run_ = 0;
    hysteresis_ = std::max(MIN_HYSTERESIS, HYSTERESIS_OF_NOISE * noise_);
}

void TapeDecoder::emit_cycle(double start, double period) {
    const bool one = period < threshold_;
    framer_.bit(one, start / rate_, period / rate_);
    // Follow the tones, taking only cycles near what each has been.
    double& mean = one ? short_ : long_;
    if (period > 0.7 * mean && period < 1.4 * mean) {
        mean += (period - mean) * TONE_STEP;
        // Never beyond what any deck plays, however the cycles came out.
        short_ = std::clamp(short_, rate_ / HIGHEST_ONE_HZ, rate_ / LOWEST_ONE_HZ);
        long_ = std::clamp(long_, rate_ / HIGHEST_ZERO_HZ, rate_ / LOWEST_ZERO_HZ);
        set_threshold();
    }
}

void TapeDecoder::set_threshold() {
    threshold_ = 2 * short_ * long_ / (short_ + long_);
}

}  // namespace tapejoin
