#include "tape_decoder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <vector>

#include "cassette_format.h"
#include "leader_equaliser.h"
#include "tape_signal.h"

namespace tapejoin {
namespace {

// Each tuning constant below says what it decides and what moving it does to
// the scorecard (bench/scan_scorecard.sh, one seed, the constant times 0.7
// and 1.4): the rows that then lose a block, or "none" when every row holds.
// The noise rows are the white noise ones at 8, 6 and 4 dB.

// The tapes heard: played from 0.85 to 1.15 times the speed they were made
// at, by machines whose tones run from about 1,088 and 2,033 Hz up to the
// nominal 1,200 and 2,400 Hz. Every range of lengths below follows from these.
// The nominal tones are where a stretch's tones start before its leader
// teaches them: 0.7 x loses allpass_2_at_1200Hz; 1.4 x also allpass_6_at_1700Hz
// and highpass_2pole_800Hz. The machines' low tones and the speeds: none.
constexpr double NOMINAL_ONE_HZ = ONE_BIT_HZ;
constexpr double NOMINAL_ZERO_HZ = ZERO_BIT_HZ;
constexpr double LOW_MACHINE_ONE_HZ = 2033;
constexpr double LOW_MACHINE_ZERO_HZ = 1088;
constexpr double SLOWEST_SPEED = 0.85;
constexpr double FASTEST_SPEED = 1.15;
constexpr double FASTEST_ONE_HZ = NOMINAL_ONE_HZ * FASTEST_SPEED;
constexpr double SLOWEST_ONE_HZ = LOW_MACHINE_ONE_HZ * SLOWEST_SPEED;
constexpr double FASTEST_ZERO_HZ = NOMINAL_ZERO_HZ * FASTEST_SPEED;
constexpr double SLOWEST_ZERO_HZ = LOW_MACHINE_ZERO_HZ * SLOWEST_SPEED;
// Half cycles a lobe of a tone can have, with room for wow, flutter and a
// filter's bend: shorter or longer is no tone (it does not start a stretch).
// Moved: none.
constexpr double HALF_CYCLE_ROOM = 1.6;
constexpr double SHORTEST_HALF_SECONDS = 0.5 / FASTEST_ONE_HZ / HALF_CYCLE_ROOM;
constexpr double LONGEST_HALF_SECONDS = 0.5 / SLOWEST_ZERO_HZ * HALF_CYCLE_ROOM;
// The tones the decoder follows never leave the deck range by more than this.
// 0.7 x: only the 4 dB noise row loses more; 1.4 x: none.
constexpr double TONE_ROOM = 1.16;
constexpr double HIGHEST_ONE_HZ = FASTEST_ONE_HZ * TONE_ROOM;
constexpr double LOWEST_ONE_HZ = SLOWEST_ONE_HZ / TONE_ROOM;
constexpr double HIGHEST_ZERO_HZ = FASTEST_ZERO_HZ * TONE_ROOM;
constexpr double LOWEST_ZERO_HZ = SLOWEST_ZERO_HZ / TONE_ROOM;

// DC, its drift and hum go with the signal's baseline: its mean around each
// sample, weighted by a triangle this long each side. Unlike a high-pass
// filter's, it moves no crossing: a two-pole high-pass at 120 Hz moved the end
// of a cycle held 3 x long a sixth of a millisecond early, and at 2,205 Hz
// the 1 after it was heard a 0. 0.7 x loses highpass_2pole_950Hz (its
// leader's polarity is told by a hair), 1.4 x two of its blocks.
constexpr double BASELINE_SECONDS = 0.003;
// Above the fastest 1, below most of the hiss; at a low rate, below its
// Nyquist frequency. 0.7 x loses highpass_2pole_800Hz, 1.4 x hears less in the
// 4 dB noise row; the share of the rate at 1.4 x loses clean_8000Hz.
constexpr double LOW_PASS_HZ = 4500;
constexpr double LOW_PASS_OF_RATE = 0.42;
// Below this rate a 1's cycle is under three and a half samples: the samples
// nearest its peaks are far below them and its crossings bend, so the
// decoder hears the recording at twice its rate, the samples between filled
// in by a windowed sinc of this many taps a side (enough to carry a 2,400 Hz
// tone at 5,000 Hz). Without it rate_5000Hz hears nothing, rate_6000Hz loses
// blocks.
constexpr double LEAST_UNDOUBLED_RATE = 8000;
constexpr std::size_t DOUBLER_TAPS = 16;
constexpr std::size_t DOUBLER_CHUNK = 256;
// Samples lose their baseline this many at a time before the trigger takes
// them; its sums are taken afresh once in so many windows.
constexpr std::size_t HEARD_CHUNK = 512;
constexpr unsigned WINDOWS_TO_RECOUNT = 256;
// No lobe ended for this long, and none is rising: silence, or a dropout.
// Moved: none.
constexpr double TIMEOUT_SECONDS = 0.002;

// A bias too small to hear keeps the filters' state out of subnormal numbers
// in digital silence; values within the band count as zero. Moved: none.
constexpr double BIAS = 1e-12;
constexpr double ZERO_BAND = 1e-9;

// A lobe starts at its zero crossing; but one that hovers near zero for
// longer than this share of a 1's cycle before it rises through this share of
// the level, as a line does after a machine's pause through the filters,
// starts where it rises. Hiss moves the starts: the start level at 1.4 x and
// the hover at 0.7 x lose blocks in the 6 dB noise row.
constexpr double START_OF_LEVEL = 0.35;
constexpr double HOVER_OF_SHORT = 0.5;
// So does one after a lobe that ran on, to where it rises, for longer than
// this share of a 0's cycle: a pause's flat line crosses zero anywhere in it.
// More than three 1s' halves (a 1's lobe merged away by hiss leaves as long a
// lobe), less than a 0's half and a 0.3 ms pause. 0.7 x loses blocks in the 6
// dB noise row; 1.4 x: none here, but the decoder's tests lose a 0.3 ms pause
// at 8,000 Hz.
constexpr double LONG_LOBE_OF_LONG = 0.8;
// Levels are of lobe peaks. The trigger's hysteresis, in a stretch and in
// silence: in a stretch, either way only the 4 dB noise row loses more; the
// rest, none.
constexpr double HYSTERESIS_OF_LEVEL = 0.2;
constexpr double HYSTERESIS_OF_NOISE = 0.5;
constexpr double MIN_HYSTERESIS = 1e-5;
// A glitch: weaker than this share of its tone's level, or shorter than this
// share of a 1's half cycle. Either way only the 4 dB noise row loses more.
constexpr double WEAK_OF_LEVEL = 0.25;
constexpr double GLITCH_OF_SHORT_HALF = 0.4;
// Silence: the last few lobes (a fast average) this far below the level for
// so many lobes, or at once this far below. 1.4 x the first, or 0.7 x the
// lobes, loses dropouts_minus6dB_10ms; the rest, none.
constexpr double SILENT_OF_LEVEL = 0.55;
constexpr double GONE_OF_LEVEL = 0.2;
constexpr unsigned QUIET_LOBES = 40;
constexpr double RECENT_STEP = 1.0 / 4;
// Lobes wait this many places before they make bits. 1.4 x: the 4 dB noise row
// loses more; 0.7 x: none.
constexpr unsigned DELAY = 48;
// The lobes a stretch's start looks back over. Moved: none.
constexpr unsigned RING = 32;
// A stretch starts at this many lobes in a row of tone-like length, none
// below this share of the loudest (at 8,000 Hz the samples nearest a 1's
// peaks vary this much on their own), all this far above the silence's.
// 0.7 x the lobes loses everything_milder; the shares: none.
constexpr unsigned LOBES_TO_START = 12;
constexpr double STEADY_OF_LOUDEST = 0.4;
constexpr double SIGNAL_OVER_NOISE = 1.6;
// And none below -80 dBFS: the steps of a 16-bit quantiser under a drifting
// DC are no tape, however regular (without it, the silences of
// dc_drift_0_3_at_0_2Hz are told as unheard signal). Moved: none.
constexpr double LEAST_SIGNAL_PEAK = 1e-4;
// Tones on the line are told whether or not they make bits, so that signal
// in which no block was framed is told too: a lobe is a tone's when its cycle
// with the lobe before it has a tone's length and the last so many lobes'
// peaks are on average this many times the silence's, and as many of them
// in a row as start a stretch. Lengths alone tell nothing (hiss through the
// low-pass crosses zero at a tone's pace); the level does: the lobes of white
// noise at 4 dB SNR stand about 1 to 2.2 times the silence's level, its tones
// 6 to 8 times. The window rides over a band limit's weak 1s (a square through
// a two-pole low-pass at 1,000 Hz leaves their lobes a fortieth of a 0's).
// Either halved or doubled: no scorecard or sweep row tells signal it heard,
// and the decoder's tests' bent lines are still told; the share at a quarter
// tells the silences of every noise row.
constexpr unsigned TONE_WINDOW = 16;
constexpr double TONES_OVER_SILENCE = 4;
// Or at as many lobes in a row that repeat a leader's pattern of four, each
// two neighbouring lobes (a cycle, taken either way round) within these
// ratios of the two four lobes before them in summed peak and length; the
// silence's level is not followed while they do. Measured with each lobe held
// to the one four before it: any other pattern, or either ratio at 0.7 x,
// lost lowpass_1pole_500Hz, lowpass_2pole_1000Hz and allpass_6_at_1700Hz; the
// ratios at 1.4 x: none. Held lobe by lobe, a square wave through a two-pole
// low-pass at 1,500 Hz, recorded at 22,050 Hz, started no stretch: where its
// edges fall between samples its 1s' lobes swing from a sixth of its 0s' peak
// to more than half, and split a cycle unevenly, but their cycle's swing and
// length hold.
constexpr unsigned LEADER_PATTERN_LOBES = 4;
constexpr double PATTERN_PEAK_RATIO = 1.3;
constexpr double PATTERN_LENGTH_RATIO = 1.15;
// As many lobes in a row this much louder than the level: a new signal. And
// the most a lobe counts for in the levels that follow the lobes, so that a
// click far above them moves them a few per cent; a louder signal's run of
// lobes still moves them all the way. 0.7 x loses lowpass_2pole_1000Hz, 1.4 x
// hears less in the 4 dB noise row. Taken at face value instead, a click of
// 10,000 x in the leader bytes before a block loses it at 44,100 Hz.
constexpr double LOUD_OF_LEVEL = 2.5;
// In a stretch begun with a leader, the samples the baseline's mean takes
// (and below 8,000 Hz the doubler too) are held to within this many times its
// level of the baseline: a click left whole there would push milliseconds of
// signal either side off zero. Moved: none, on the scorecard and on clicks of
// 10 to 65,536 x the tones' peak (tape_decoder_test); without it, a click of
// 100 x or more in the last leader bytes before a block loses the block at
// every rate.
constexpr double LIMIT_OF_LEVEL = 4;
// Samples beyond that limit for longer than this (none further apart than a
// tone's longest half) are a louder signal, or a new baseline, not a click:
// the limit gives way until the stretch ends. Moved: none, nor on a level
// raised 12 to 60 dB inside a leader.
constexpr double LONGEST_CLICK_SECONDS = 0.001;
// How fast the levels follow the signal and the silence. The signal's at
// 1.4 x: the 4 dB noise row loses more; the rest, none.
constexpr double LEVEL_STEP = 1.0 / 32;
constexpr double NOISE_FALL = 1.0 / 16;
constexpr double NOISE_RISE = 1.0 / 256;
constexpr double NOISE_DECAY = 0.7;  // each timeout in silence
// A lobe lifts the silence's level as if it were at most this many times
// that level (or the least signal's peak): a click in the silence lifts it a
// few per cent, not to the signal's level, where the leader after it could no
// longer start a stretch. Moved: none; without it, a click of 10,000 x in a
// silence lost every block up to the next silence.
constexpr double NOISE_RISE_OF_NOISE = 16;
// The polarity whose cycles alternate this much more than the other's (their
// mean difference this share of their mean) is the leader's. A two-pole
// high-pass at 950 Hz leaves the right one only twice the other's: the margin
// at 2 lost every block of highpass_2pole_950Hz to the wrong polarity. Its
// first lobes after a silence, through the filter's transient, blur even
// that: a stepped 6-bit sine through it came out at 1.45, the first lobe's
// sign, the wrong one, stood, and every block was lost; so the polarity is
// told again from the lobes that have waited in the delay.
constexpr double POLARITY_CONTRAST = 0.1;
constexpr double POLARITY_MARGIN = 1.5;
// Cycles of a leader a stretch's start learns the tones from; a 0 this many
// times a 1 at least and at most, else the nominal tones stand. Moved: none.
constexpr unsigned CYCLES_TO_LEARN = 4;
constexpr double LEAST_TONE_RATIO = 1.4;
constexpr double MOST_TONE_RATIO = 2.8;
// A wave whose cycles start off zero (a triangle from its trough, a square
// a quarter cycle in) has one lobe inside each bit and one that spans the
// bit's end and the next bit's start. In a leader the lobe inside each bit
// alternates 1, 0 as the bits do and the spanning one hardly moves; when one
// half of the leader's cycles alternates less than this share of the
// other's, the stretch's last bit, which no next cycle ends, is timed by
// twice the half inside it (a wave cut off at its trough ends with a lobe
// too brief and weak to count, and the spanning half is half the bit before).
// Moved: none.
constexpr double SPANNING_OF_ALTERNATING = 0.5;
// Such a cycle whose length lies this share of the way from the threshold to
// either tone is told by its inner half instead: a 1 before a 0 lasts three
// quarters of a 1 and a quarter of a 0, and a 0 before a 1 the other way, so
// the two come within a sample of each other near 8,000 samples a second,
// while the inner half is half its own bit's cycle. At 0.2 the square from a
// quarter at 8,000 Hz hears 5 blocks fewer in 48 and the sine from its trough
// under hiss 3 fewer; at 0.5 both hear as many.
constexpr double NEAR_OF_TONE_GAP = 0.3;
// Two cycles run together: longer than any 0, or lopsided and longer than
// two 1s' worth. The lopsided share at 0.7 x loses blocks in the 8 and 6 dB
// noise rows; the others, either way, only in the 4 dB one.
constexpr double SPLIT_OF_HALF = 2.2;
constexpr double MERGED_OF_LONG = 1.35;
constexpr double MERGED_OF_SHORT = 1.6;
// Or, with a glitch merged away inside, longer than this share of a 0: a
// low-pass leaves the 1 after a 0 so faint that its lobe is a glitch, and the
// two run together as 1.33 times a 0 (a machine's stepped wave through a
// two-pole low-pass at 1,000 Hz, recorded at 22,050 Hz with no anti-alias
// filter). At 1.3 a sine through that low-pass at 11,025 Hz lost end-of-file
// blocks without a word; at 0.875 the 4 dB noise row loses more; at 1.4 x
// that stepped wave loses blocks again.
constexpr double MERGED_OF_GLITCHED = 1.32;
// A machine pauses between a leader and its block: the cycle before the sync
// byte runs up to 3 times a 0's length, or its line stays flat for up to a
// millisecond. Such a cycle, with no glitch inside it and no longer first half,
// is one 0, as the machine's own reader times it; hiss that hid a lobe leaves
// glitches or a long first half. 0.7 x loses cycle_3x_before_sync; 1.4 x: none.
constexpr double LONGEST_HELD_OF_LONG = 3.4;
// It stands where a leader ends: the bits before it alternate as a leader's
// do, this many of them, the last a 1. Elsewhere a long cycle is a 0 and a 1
// whose lobes a low-pass merged, and is split (the stepped wave through a
// 1,000 Hz low-pass above lost a bit to a held cycle in most of its blocks).
// Seven: a leader byte's bits before its last, so that one leader byte
// between two blocks still holds it, whatever the checksum before ends with.
constexpr unsigned LEADER_BITS_BEFORE_HELD = 7;
// Each bit of the mask one of the changes between those bits.
constexpr std::uint32_t HELD_AFTER_MASK = (1U << (LEADER_BITS_BEFORE_HELD - 1)) - 1;
// A long first half is held too when it is a pause: a wave whose cycles start at a crest
// or a trough goes flat inside a lobe there, which falls back below the start
// level for longer than this share of a 0's cycle before it goes on; a sine's
// lobe that hid the one between falls back for about 0.6 of it. 0.7 x: none;
// 1.4 x loses the decoder's tests' 0.6 ms pause from a crest or a trough.
constexpr double PAUSE_DIP_OF_LONG = 0.7;
// The tones follow the cycles near each, by this step. The window's top at
// 0.7 x loses allpass_2_at_1200Hz, allpass_6_at_1700Hz, highpass_2pole_800Hz
// and half the 6 dB noise row; the rest only more of the 4 dB one.
constexpr double TONE_STEP = 1.0 / 16;
constexpr double FOLLOWED_FROM = 0.7;
constexpr double FOLLOWED_TO = 1.4;
// Each leader that starts a stretch teaches the equaliser what the line did
// to it; a line that delays the leader's lowest harmonics (800 Hz) against
// its highest (4,000 Hz) by more than this, most of a 0's cycle, moves a 1's
// cycles so far against a 0's that the decoder's threshold no longer tells
// the data's bits, and the stretch starts again through the equaliser. Eight
// all-pass stages at 1,200 Hz spread the delay 0.88 ms (0.76 at 11,025 Hz),
// eight at 1,700 Hz 0.74, six 0.55, a clean leader 0.02 (0.09 at 8,000 Hz).
// A square wave's leader, read against a sine's, spreads 0.59 to 0.62 ms
// whatever the line: below this, so that a square through a low-pass (which
// loses blocks unequalised) is always equalised, not by the toss of its
// last few hundredths. Without it allpass_8_at_1200Hz hears nothing; moved
// to 0.6 ms a square through a 1,200 Hz low-pass at 22,050 Hz loses blocks;
// at 0.42 and 0.7 ms no sweep point or scorecard row hears less.
constexpr double LEAST_DELAY_SPREAD_SECONDS = 0.0005;
// It learns from the pairs that follow this many after the stretch's start,
// clear of a filter's transient out of the silence.
constexpr unsigned PAIRS_BEFORE_LEARNING = 6;
constexpr std::uint64_t NEVER = UINT64_MAX;
// A stretch that starts inside a block may guess its polarity wrong; this
// many cycles of a leader heard the other way round turn it over. Moved: none.
constexpr unsigned CYCLES_TO_TURN = 8;
// Unless, where a leader showed the half inside each bit, this many bits in a
// row alternate as they are read.
constexpr unsigned ALTERNATING_TO_KEEP = 5;
// Bits heard the wrong way round that alternated as a leader does are kept
// when there are this many of them, a leader byte's.
constexpr std::uint64_t MIN_KEPT_WRONG_WAY_BITS = 8;
// Rates the decoder is built for; outside, it keeps to the nearest.
constexpr double LOWEST_RATE = MIN_RECORDING_RATE;
constexpr double HIGHEST_RATE = MAX_RECORDING_RATE;

// A lobe's peak as a level following the lobes takes it: a click far above
// the level counts as a lobe LOUD_OF_LEVEL times it, so that it moves the
// level a few per cent, where a louder signal's run of lobes still moves it
// all the way (or restarts the stretch).
double heard_peak(double peak, double level) {
    return std::min(peak, LOUD_OF_LEVEL * level);
}

// `a` and `b` within `ratio` of each other.
bool within(double a, double b, double ratio) {
    return a <= b * ratio && b <= a * ratio;
}

// A second-order filter section and its state.
struct Biquad {
    double b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    double s1 = 0, s2 = 0;

    double step(double x) {
        const double y = b0 * x + s1;
        s1 = b1 * x - a1 * y + s2;
        s2 = b2 * x - a2 * y;
        return y;
    }
};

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

// Doubles a recording's rate: each sample comes out, then the one halfway to
// the next, DOUBLER_TAPS samples late.
class Doubler {
public:
    Doubler() {
        double sum = 0;
        for (std::size_t k = 0; k < DOUBLER_TAPS; ++k) {
            const double offset = static_cast<double>(k) + 0.5;  // from the sample to the halfway point
            const double x = offset * std::numbers::pi;
            const double window = std::cos(std::numbers::pi / 2 * offset / static_cast<double>(DOUBLER_TAPS));
            weight_[k] = std::sin(x) / x * window * window;
            sum += 2 * weight_[k];
        }
        std::transform(weight_.begin(), weight_.end(), weight_.begin(), [sum](double w) { return w / sum; });
    }
    // Takes a sample as held by a clipper, and as it came; true when `out`
    // holds the two that are due.
    bool push(double held, double raw, std::array<float, 2>& out) {
        std::copy(history_.begin() + 1, history_.end(), history_.begin());
        history_.back() = held;
        std::copy(raw_history_.begin() + 1, raw_history_.end(), raw_history_.begin());
        raw_history_.back() = raw;
        if (pushed_ < DOUBLER_TAPS) {
            ++pushed_;
            return false;  // still the zeros before the recording
        }
        double mid = 0;
        for (std::size_t k = 0; k < DOUBLER_TAPS; ++k) {
            mid += weight_[k] * (history_[DOUBLER_TAPS - 1 - k] + history_[DOUBLER_TAPS + k]);
        }
        out = {static_cast<float>(history_[DOUBLER_TAPS - 1]), static_cast<float>(mid)};
        return true;
    }
    // The samples it holds as they came: what was held was no click. A click
    // gives way within far fewer samples than the taps, so none of them has
    // come out yet but through the farthest taps' small weights.
    void unclip() { history_ = raw_history_; }

private:
    std::array<double, DOUBLER_TAPS> weight_{};
    std::array<double, 2 * DOUBLER_TAPS> history_{};
    std::array<double, 2 * DOUBLER_TAPS> raw_history_{};
    std::size_t pushed_ = 0;
};

// Holds the samples the baseline's mean takes to within a limit of it, so
// that a click does not push milliseconds of signal either side off zero; but
// signal beyond the limit for longer than a click lasts is a louder signal, or
// a new baseline, and the limit gives way to it.
struct Clipper {
    double limit = INFINITY;
    std::uint64_t longest_click = 0;  // in samples
    std::uint64_t longest_gap = 0;    // between the samples of one click
    std::uint64_t sample = 0;
    std::uint64_t first = 0;  // of the click going on
    std::uint64_t last = 0;
    bool clipped = false;  // since the last stretch began
    bool gave_way = false;

    // The next sample, held.
    double hold(double x, double centre) {
        ++sample;
        return std::abs(x - centre) <= limit ? x : beyond(x, centre, sample);
    }
    // Sample number `at`, beyond the limit: held, or let through once it
    // has gone on too long for a click.
    double beyond(double x, double centre, std::uint64_t at) {
        if (!clipped || at - last > longest_gap) {
            first = at;
        }
        clipped = true;
        last = at;
        if (at - first > longest_click) {
            gave_way = true;
            limit = INFINITY;
            return x;
        }
        return std::clamp(x, centre - limit, centre + limit);
    }
};

// Takes away the signal's baseline: its mean over a window centred on each
// sample, weighted by a triangle (a running mean of a running mean). The
// sums are taken afresh now and then, so rounding never builds up.
class Baseline {
public:
    explicit Baseline(std::size_t half)
        : samples_(2 * half + 1, 0.0),
          held_(2 * half + 1, 0.0),
          means_(2 * half + 1, 0.0),
          delay_(2 * half),
          scale_(1.0 / static_cast<double>(samples_.size())) {}
    // Takes samples; `out` gets each that is due, `delay()` samples after it
    // came in, less its baseline; the mean takes each as `clipper` holds it
    // around the baseline so far. Returns how many it got (at most as many).
    std::size_t take(std::span<const float> in, double* out, Clipper& clipper) {
        // On locals, which the compiler can keep in registers.
        double* const samples = samples_.data();
        double* const held = held_.data();
        double* const means = means_.data();
        const std::size_t size = samples_.size();
        double sum = sum_;
        double mean_sum = mean_sum_;
        std::size_t at = at_;
        std::size_t made = 0;
        double limit = clipper.limit;
        std::uint64_t number = clipper.sample;
        for (const float sample : in) {
            const double x = static_cast<double>(sample) + BIAS;
            const double baseline = mean_sum * scale_;
            double kept = x;
            ++number;
            if (std::abs(x - baseline) > limit) {
                kept = clipper.beyond(x, baseline, number);
                limit = clipper.limit;
            }
            sum += kept - held[at];
            held[at] = kept;
            samples[at] = x;
            const double mean = sum * scale_;
            mean_sum += mean - means[at];
            means[at] = mean;
            if (++at == size) {
                at = 0;
                if (++windows_ == WINDOWS_TO_RECOUNT) {
                    windows_ = 0;
                    sum = 0;
                    mean_sum = 0;
                    for (std::size_t k = 0; k < size; ++k) {
                        sum += held[k];
                        mean_sum += means[k];
                    }
                }
            }
            if (filled_ < delay_) {
                ++filled_;
                continue;
            }
            out[made++] = samples[at] - mean_sum * scale_;
        }
        sum_ = sum;
        mean_sum_ = mean_sum;
        at_ = at;
        clipper.sample = number;
        return made;
    }
    [[nodiscard]] std::size_t delay() const { return delay_; }
    // The baseline of the samples taken so far.
    [[nodiscard]] double level() const { return mean_sum_ * scale_; }

private:
    std::vector<double> samples_;
    std::vector<double> held_;  // as the mean takes them
    std::vector<double> means_;
    std::size_t delay_;
    double scale_;
    double sum_ = 0;
    double mean_sum_ = 0;
    std::size_t at_ = 0;
    std::size_t filled_ = 0;
    unsigned windows_ = 0;
};

struct Lobe {
    double start = 0;  // in samples
    double peak = 0;
    double length = 0;  // in samples, to the next lobe's start
    bool positive = false;
    double dip = 0;  // in samples: the longest the line fell back below the start level inside it
};

// Where between two samples a rising signal passed `level`, as a share of the step.
double passed(double from, double to, double level) {
    return from < level ? (level - from) / (to - from) : 0.0;
}

// What the trigger keeps from one sample to the next.
struct Trigger {
    Biquad low;
    std::uint64_t sample = 0;
    double previous = 0;
    double last_rise = 0;
    double last_fall = 0;
    bool positive = false;
    double peak = 0;
    double lobe_start = 0;
    double hysteresis = MIN_HYSTERESIS;
    double start_level = 0;
    double hover = 0;         // in samples
    double long_lobe = 0;     // in samples
    double before_start = 0;  // of the lobe before the one open now
    double last_start_rise = -1;
    double last_start_fall = -1;
    double dip_from = -1;
    double dip = 0;
    std::uint64_t deadline = 0;

    // A crossing between the previous sample and this one. Values within a
    // hair of zero count for both signs, so a signal rising out of digital
    // silence crosses where it leaves it, whichever way it goes.
    void note_crossing(double y) {
        const double before = static_cast<double>(sample) - 1;
        if (y > ZERO_BAND && previous <= ZERO_BAND) {
            const double from = previous < -ZERO_BAND ? previous : 0.0;
            last_rise = before + from / (from - y);
        } else if (y < -ZERO_BAND && previous >= -ZERO_BAND) {
            const double from = previous > ZERO_BAND ? previous : 0.0;
            last_fall = before + from / (from - y);
        }
        // The first rise through the start level since the last crossing.
        if (y > start_level && last_start_rise < last_rise) {
            last_start_rise = before + passed(previous, y, start_level);
        } else if (y < -start_level && last_start_fall < last_fall) {
            last_start_fall = before + passed(-previous, -y, start_level);
        }
        previous = y;
    }
    // How long a lobe that has risen past the start level falls back below it
    // before it rises again (`signed_y` is the sample on the lobe's side).
    void note_dip(double signed_y) {
        if (signed_y < start_level) {
            if (dip_from < 0 && start_level > 0 && peak > start_level) {
                dip_from = static_cast<double>(sample);
            }
        } else if (dip_from >= 0) {
            dip = std::max(dip, static_cast<double>(sample) - dip_from);
            dip_from = -1;
        }
    }
    // Where the lobe now rising to a peak starts.
    [[nodiscard]] double rise_start() const {
        return rises_late(last_rise, last_start_rise) ? last_start_rise : last_rise;
    }
    [[nodiscard]] double fall_start() const {
        return rises_late(last_fall, last_start_fall) ? last_start_fall : last_fall;
    }
    // The lobe hovered near zero after its crossing, or the one before ran on to it.
    [[nodiscard]] bool rises_late(double crossing, double start_level_crossing) const {
        return start_level > 0 && start_level_crossing > crossing &&
               (start_level_crossing > crossing + hover || start_level_crossing > before_start + long_lobe);
    }
    // The lobe open now started less than `window` samples ago and has risen past the hysteresis.
    [[nodiscard]] bool lobe_rising(std::uint64_t window) const {
        return peak > hysteresis && lobe_start + static_cast<double>(window) > static_cast<double>(sample);
    }
    [[nodiscard]] std::uint64_t lobe_start_sample() const {
        return static_cast<std::uint64_t>(std::ceil(std::max(lobe_start, 0.0)));
    }
};

}  // namespace

class TapeDecoder::State {
public:
    State(BitSink& sink, double sample_rate);

    void take(std::span<const float> samples);
    void finish();

private:
    void take_doubled(std::span<const float> samples);
    void hear(std::span<const float> samples);
    [[nodiscard]] double sample_limit() const;
    void trigger(std::span<const double> samples);
    // Per sample.
    bool follow_lobe(Trigger& t, double y);
    // Per lobe.
    void lobe_ended(double start, double peak, bool positive, double next_start, double dip);
    void watch_tones();
    [[nodiscard]] bool tone_lobe(double silence) const;
    void timed_out(double start, double peak, bool positive, std::uint64_t now);
    void silent_lobe();
    [[nodiscard]] bool run_starts_signal() const;
    [[nodiscard]] bool run_repeats_a_leader() const;
    void activate(unsigned newest_run);
    void learn_levels(unsigned lobes);
    [[nodiscard]] double mean_peak(unsigned newest) const;
    [[nodiscard]] unsigned run_with_onset(unsigned newest_run, double level) const;
    [[nodiscard]] std::span<const Lobe> newest_run(unsigned count, std::array<Lobe, RING>& into) const;
    [[nodiscard]] std::span<const Lobe> newest_waiting(std::array<Lobe, RING>& into) const;
    [[nodiscard]] static bool leader_polarity(std::span<const Lobe> lobes, bool otherwise);
    [[nodiscard]] static double alternation(std::span<const Lobe> lobes, bool sign);
    void look_again_at_polarity();
    void begin_stretch(double level);
    void replay(unsigned lobes);
    void active_lobe(const Lobe& lobe);
    void restart_louder();
    void queue(const Lobe& lobe);
    Lobe pop_front();
    void stop(unsigned quiet);
    void settle(const Lobe& lobe);
    // Per cycle.
    void accept(const Lobe& lobe);
    void watch_leader(const Lobe& lobe);
    void end_stretch(bool tell_sink = true);
    void emit_cycle(double start, double period, bool split = false) {
        emit_cycle(start, period, split, threshold_);
    }
    void emit_cycle(double start, double period, bool split, double threshold) {
        emit_cycle(start, period, split, threshold, period);
    }
    // A cycle of `period` told 1 or 0 by `measured`, a length of the same scale.
    void emit_cycle(double start, double period, bool split, double threshold, double measured);
    [[nodiscard]] double inner_half(double first, double second) const;
    [[nodiscard]] bool near_threshold(double period) const;
    bool learn_tones(std::span<const Lobe> lobes);
    void choose_inner_half(std::span<const Lobe> lobes);
    void await_equaliser(unsigned lobes);
    double through_equaliser(double y, std::uint64_t sample);
    void equalise();
    void set_threshold();
    [[nodiscard]] bool tone_like(const Lobe& lobe) const;
    // The newest bits alternate as a leader's, the last a 1; or, after a
    // pause, a 0: from a crest or a trough the pause at the sync byte falls
    // in its first bit, after the leader's last 0.
    [[nodiscard]] bool after_leader_bits(bool paused) const {
        const std::uint32_t changes = recent_bits_ ^ (recent_bits_ >> 1U);
        return (paused || (recent_bits_ & 1U) != 0) && (changes & HELD_AFTER_MASK) == HELD_AFTER_MASK;
    }
    // The stretch's newest `count` bits each unlike the one before.
    [[nodiscard]] bool bits_alternate(unsigned count) const {
        const std::uint32_t changes = recent_bits_ ^ (recent_bits_ >> 1U);
        const std::uint32_t mask = (1U << (count - 1)) - 1;
        return stretch_bits_ >= count && (changes & mask) == mask;
    }
    // A 1's half rather than a 0's, and the peak a lobe of its kind has.
    [[nodiscard]] bool is_short(const Lobe& lobe) const { return lobe.length < threshold_ / 2; }
    [[nodiscard]] double expected_level(const Lobe& lobe) const {
        return tone_level_[is_short(lobe) ? 1 : 0];
    }
    [[nodiscard]] const Lobe& back(unsigned age) const { return ring_[(ring_count_ - 1 - age) % RING]; }

    BitSink& sink_;
    bool doubled_;
    Doubler doubler_;
    double rate_;
    Baseline baseline_;
    Clipper clipper_;
    Clipper doubler_clipper_;  // at a doubled rate, of the samples the doubler takes
    std::uint64_t timeout_;
    Trigger trigger_;
    LeaderEqualiser equaliser_;
    std::uint64_t learn_at_ = NEVER;  // the sample at which the equaliser learns the leader
    bool equalising_ = false;         // the stretch is heard through it
    bool feeding_equaliser_ = false;  // either: the samples go to it
    double latency_ = 0;              // in samples: the equaliser's
    double leader_pair_ = 0;          // in samples: a pair of the leader's cycles, as its start measured it

    // Per lobe.
    double hysteresis_ = MIN_HYSTERESIS;
    double start_level_ = 0;  // 0: lobes start at their zero crossing
    std::array<Lobe, RING> ring_{};
    std::uint64_t ring_count_ = 0;
    std::uint64_t unbroken_from_ = 0;  // the first lobe since the last timeout or stretch
    std::uint64_t silent_from_ = 0;    // the first lobe since the last stretch
    bool active_ = false;
    // A lobe is queued before the one it pushes out settles.
    std::array<Lobe, DELAY + 1> delay_{};
    unsigned first_ = 0;
    unsigned queued_ = 0;
    double noise_ = 0;  // typical lobe peak in silence
    double level_ = 0;  // typical lobe peak of the signal
    // Typical lobe peaks of a 0's halves and of a 1's: a band limit or a
    // phase shift can leave one far weaker than the other.
    std::array<double, 2> tone_level_{};
    double expected_recent_ = 0;     // what the last few lobes' peaks should be
    double recent_ = 0;              // of the last few lobes
    bool polarity_ = true;           // cycles start with a positive lobe
    bool polarity_settled_ = false;  // looked at again, from the lobes that waited in the delay
    bool tones_told_apart_ = false;  // the stretch's leader taught them
    bool last_positive_ = false;
    unsigned weak_run_ = 0;
    unsigned loud_run_ = 0;
    unsigned quiet_run_ = 0;
    unsigned tone_run_ = 0;  // lobes of tones in a row, in a stretch or not
    double tone_floor_ = 0;  // the silence's level when they began
    bool have_start_ = false;
    bool have_mid_ = false;
    bool cycle_glitched_ = false;  // a glitch was merged away inside the cycle going on
    // Whether each bit since the stretch began was unlike the one before, as a leader's are; the last.
    bool stretch_alternates_ = true;
    bool began_with_leader_ = false;  // its first byte's worth of bits did
    bool last_bit_one_ = false;
    std::uint32_t recent_bits_ = 0;  // the newest in the lowest bit
    // Which of a cycle's halves lies inside its bit when the other spans the
    // bit's end (a wave whose cycles start off zero), or neither (both do).
    enum class InnerHalf : std::uint8_t { whole, first, second };
    InnerHalf inner_half_ = InnerHalf::whole;
    double cycle_start_ = 0;
    double cycle_mid_ = 0;
    double cycle_dip_ = 0;  // of the lobe that started the cycle, in samples
    // The lengths of the lobes that start the cycle going on and that follow it.
    double start_lobe_length_ = 0;
    double mid_lobe_length_ = 0;
    // The run of lobes that follow a leader's pattern, and its cycles' first lobes by sign.
    std::array<bool, 2> half_short_{};
    unsigned pattern_lobes_ = 0;
    unsigned leads_right_ = 0;
    unsigned leads_wrong_ = 0;
    std::uint64_t stretch_bits_ = 0;  // made since the stretch began
    // In samples of the recording: where the last bit made ends, and until
    // where the bits are already heard (none when negative).
    double last_bit_end_ = 0;
    double heard_until_ = -1;

    // Cycle lengths in samples.
    double short_ = 0;
    double long_ = 0;
    double threshold_ = 0;
    double min_half_ = 0;
    double max_half_ = 0;
};

TapeDecoder::TapeDecoder(double sample_rate, BitSink& sink)
    : state_(std::make_unique<State>(sink, std::clamp(sample_rate, LOWEST_RATE, HIGHEST_RATE))) {}
TapeDecoder::~TapeDecoder() = default;
TapeDecoder::TapeDecoder(TapeDecoder&&) noexcept = default;
TapeDecoder& TapeDecoder::operator=(TapeDecoder&&) noexcept = default;

void TapeDecoder::take(std::span<const float> samples) {
    state_->take(samples);
}

void TapeDecoder::finish() {
    state_->finish();
}

TapeDecoder::State::State(BitSink& sink, double sample_rate)
    : sink_(sink),
      doubled_(sample_rate < LEAST_UNDOUBLED_RATE),
      rate_(doubled_ ? 2 * sample_rate : sample_rate),
      baseline_(static_cast<std::size_t>(std::lround(BASELINE_SECONDS * rate_ / 2))),
      timeout_(static_cast<std::uint64_t>(std::ceil(TIMEOUT_SECONDS * rate_))),
      equaliser_(rate_, std::min(LOW_PASS_HZ, LOW_PASS_OF_RATE * sample_rate)),
      short_(rate_ / NOMINAL_ONE_HZ),
      long_(rate_ / NOMINAL_ZERO_HZ),
      min_half_(SHORTEST_HALF_SECONDS * rate_),
      max_half_(LONGEST_HALF_SECONDS * rate_) {
    clipper_.longest_click = static_cast<std::uint64_t>(std::ceil(LONGEST_CLICK_SECONDS * rate_));
    clipper_.longest_gap = static_cast<std::uint64_t>(std::ceil(max_half_));
    doubler_clipper_.longest_click =
        static_cast<std::uint64_t>(std::ceil(LONGEST_CLICK_SECONDS * sample_rate));
    doubler_clipper_.longest_gap = static_cast<std::uint64_t>(std::ceil(max_half_ / 2));
    trigger_.low = butterworth(rate_, std::min(LOW_PASS_HZ, LOW_PASS_OF_RATE * rate_), false);
    trigger_.deadline = timeout_;
    set_threshold();
}

void TapeDecoder::State::take(std::span<const float> samples) {
    if (doubled_) {
        take_doubled(samples);
    } else {
        hear(samples);
    }
}

void TapeDecoder::State::finish() {
    if (doubled_) {
        // The doubler's last samples, pushed out by silence after the end.
        const std::array<float, DOUBLER_TAPS> zeros{};
        take_doubled(zeros);
    }
    const std::vector<float> zeros(baseline_.delay(), 0.0F);
    hear(zeros);
    timed_out(trigger_.lobe_start, trigger_.peak, trigger_.positive, trigger_.sample);
}

void TapeDecoder::State::take_doubled(std::span<const float> samples) {
    std::array<float, 2 * DOUBLER_CHUNK> doubled{};
    while (!samples.empty()) {
        // A click clipped only after the doubler would ring through its taps.
        // What the doubler takes is what the trigger hears: samples held
        // that turn out a louder signal's are given back to it. The limit is
        // set at the same samples however the recording comes in pieces.
        const std::uint64_t into_chunk = doubler_clipper_.sample % DOUBLER_CHUNK;
        if (into_chunk == 0) {
            doubler_clipper_.limit = sample_limit();
        }
        const std::size_t count = std::min<std::size_t>(samples.size(), DOUBLER_CHUNK - into_chunk);
        std::size_t made = 0;
        std::array<float, 2> pair{};
        for (const float sample : samples.first(count)) {
            const bool gave_way = doubler_clipper_.gave_way;
            const double held = doubler_clipper_.hold(sample, baseline_.level());
            if (doubler_clipper_.gave_way != gave_way) {
                doubler_.unclip();
            }
            if (doubler_.push(held, sample, pair)) {
                doubled[made++] = pair[0];
                doubled[made++] = pair[1];
            }
        }
        hear(std::span<const float>(doubled).first(made));
        samples = samples.subspan(count);
    }
}

void TapeDecoder::State::hear(std::span<const float> samples) {
    std::array<double, HEARD_CHUNK> level{};
    while (!samples.empty()) {
        // The limit is set at the same samples however the recording comes in pieces.
        const std::uint64_t into_chunk = clipper_.sample % HEARD_CHUNK;
        if (into_chunk == 0) {
            clipper_.limit = sample_limit();
        }
        const std::size_t count = std::min<std::size_t>(samples.size(), HEARD_CHUNK - into_chunk);
        const std::size_t made = baseline_.take(samples.first(count), level.data(), clipper_);
        trigger(std::span<const double>(level).first(made));
        samples = samples.subspan(count);
    }
}

double TapeDecoder::State::sample_limit() const {
    // A click far above the stretch's level is clipped where the baseline's
    // mean takes it: left whole, its weight there would push milliseconds of
    // signal either side off zero. Out of a stretch the level is not known,
    // nor in one that has not begun with a leader's byte (hiss taken for
    // signal has hiss's level), and through the equaliser it is another scale.
    if (!active_ || !began_with_leader_ || equalising_ || clipper_.gave_way || doubler_clipper_.gave_way) {
        return INFINITY;
    }
    return LIMIT_OF_LEVEL * std::max({level_, tone_level_[0], tone_level_[1]});
}

void TapeDecoder::State::trigger(std::span<const double> samples) {
    // The loop works on a copy of the trigger the compiler can keep in
    // registers; only a lobe's end or a timeout leaves it.
    Trigger t = trigger_;
    for (const double sample : samples) {
        double y = t.low.step(sample);
        if (feeding_equaliser_) {
            y = through_equaliser(y, t.sample);
        }
        t.note_crossing(y);
        if (follow_lobe(t, y)) {
            t.hysteresis = hysteresis_;
            t.start_level = start_level_;
            t.hover = HOVER_OF_SHORT * short_;
            t.long_lobe = LONG_LOBE_OF_LONG * long_;
            t.deadline = t.sample + timeout_;
        }
        if (t.sample >= t.deadline && t.lobe_rising(timeout_)) {
            // Not silence: a lobe is rising out of it. Timed out here, the
            // first lobe of a signal would lose the peak it has reached.
            t.deadline = t.lobe_start_sample() + timeout_;
        }
        if (t.sample >= t.deadline) {
            timed_out(t.lobe_start, t.peak, t.positive, t.sample);
            t.hysteresis = hysteresis_;
            t.start_level = start_level_;
            t.hover = HOVER_OF_SHORT * short_;
            t.long_lobe = LONG_LOBE_OF_LONG * long_;
            t.peak = 0;  // what comes next starts a lobe of its own
            t.dip = 0;
            t.dip_from = -1;
            t.deadline = t.sample + timeout_;
        }
        ++t.sample;
    }
    trigger_ = t;
}

bool TapeDecoder::State::follow_lobe(Trigger& t, double y) {
    // A lobe starts at its last crossing before its peak and ends when the
    // signal passes the hysteresis the other way.
    const double signed_y = t.positive ? y : -y;
    t.note_dip(signed_y);
    if (signed_y > t.peak) {
        t.peak = signed_y;
        t.lobe_start = t.positive ? t.rise_start() : t.fall_start();
        return false;
    }
    if (signed_y >= -t.hysteresis) {
        return false;
    }
    lobe_ended(t.lobe_start, t.peak, t.positive, t.positive ? t.fall_start() : t.rise_start(), t.dip);
    t.dip = 0;
    t.dip_from = -1;
    t.positive = !t.positive;
    t.before_start = t.lobe_start;
    t.peak = -signed_y;
    t.lobe_start = t.positive ? t.rise_start() : t.fall_start();
    return true;
}

void TapeDecoder::State::lobe_ended(double start, double peak, bool positive, double next_start, double dip) {
    ring_[ring_count_ % RING] = Lobe{start, peak, next_start - start, positive, dip};
    ++ring_count_;
    watch_tones();
    if (active_) {
        active_lobe(back(0));
    } else {
        silent_lobe();
    }
}

void TapeDecoder::State::timed_out(double start, double peak, bool positive, std::uint64_t now) {
    const auto at = static_cast<double>(now);
    tone_run_ = 0;  // a silence breaks the tones, however alike those either side of it
    if (active_) {
        // The lobe left open may be the last cycle's second half.
        queue(Lobe{start, peak, at - start, positive});
        stop(0);
    } else {
        unbroken_from_ = ring_count_;
        noise_ *= NOISE_DECAY;
        hysteresis_ = std::max(MIN_HYSTERESIS, HYSTERESIS_OF_NOISE * noise_);
    }
}

void TapeDecoder::State::watch_tones() {
    // A run of tones holds the silence's level it began over: outside a
    // stretch that level creeps up while tones that start none go on.
    if (!tone_lobe(tone_run_ > 0 ? tone_floor_ : noise_)) {
        tone_run_ = 0;
        return;
    }
    if (tone_run_++ == 0) {
        tone_floor_ = noise_;
    }
    if (tone_run_ < LOBES_TO_START) {
        return;
    }
    // The run's first lobes once it is long enough, then each lobe as it ends.
    const Lobe& newest = back(0);
    const double from = tone_run_ == LOBES_TO_START ? back(LOBES_TO_START - 1).start : newest.start;
    sink_.tones((from - latency_) / rate_, (newest.start + newest.length - from) / rate_);
}

bool TapeDecoder::State::tone_lobe(double silence) const {
    if (ring_count_ < TONE_WINDOW) {
        return false;
    }
    const double cycle = back(0).length + back(1).length;
    if (cycle < 2 * min_half_ || cycle > 2 * max_half_) {
        return false;
    }
    double peaks = 0;
    for (unsigned age = 0; age < TONE_WINDOW; ++age) {
        peaks += back(age).peak;
    }
    const double mean = peaks / TONE_WINDOW;
    return mean >= LEAST_SIGNAL_PEAK && mean >= TONES_OVER_SILENCE * silence;
}

bool TapeDecoder::State::tone_like(const Lobe& lobe) const {
    return lobe.length >= min_half_ && lobe.length <= max_half_;
}

void TapeDecoder::State::silent_lobe() {
    const bool window_full = ring_count_ >= unbroken_from_ + LOBES_TO_START;
    const bool leader_pattern = window_full && run_repeats_a_leader();
    if (ring_count_ > silent_from_ + LOBES_TO_START && !leader_pattern) {
        // The lobe leaving the window belongs to the silence before it.
        // Quick to fall, slow to rise: a signal not yet taken for one must not pass for noise.
        // A click, however loud, lifts it no more than a lobe some times louder would.
        const double peak =
            std::min(back(LOBES_TO_START).peak, std::max(NOISE_RISE_OF_NOISE * noise_, LEAST_SIGNAL_PEAK));
        noise_ += (peak - noise_) * (peak < noise_ ? NOISE_FALL : NOISE_RISE);
    }
    if (window_full && (leader_pattern || run_starts_signal())) {
        activate(LOBES_TO_START);
        return;
    }
    hysteresis_ = std::max(MIN_HYSTERESIS, HYSTERESIS_OF_NOISE * noise_);
}

bool TapeDecoder::State::run_starts_signal() const {
    double loudest = 0;
    double quietest = back(0).peak;
    for (unsigned age = 0; age < LOBES_TO_START; ++age) {
        const Lobe& lobe = back(age);
        if (!tone_like(lobe)) {
            return false;
        }
        loudest = std::max(loudest, lobe.peak);
        quietest = std::min(quietest, lobe.peak);
    }
    return quietest >= STEADY_OF_LOUDEST * loudest && quietest >= SIGNAL_OVER_NOISE * noise_ &&
           quietest >= LEAST_SIGNAL_PEAK;
}

bool TapeDecoder::State::run_repeats_a_leader() const {
    // A leader's lobes run 1, 1, 0, 0 over and over: after band limits and
    // phase shifts its 1s' lobes may be far weaker than its 0s', and a wave
    // with edges may share a cycle between its lobes unevenly, but each cycle
    // is still like the one a cycle pair before it. Hiss never repeats so.
    // A lobe may be shorter than a tone's half when its cycle is not: a low-pass
    // can leave a 1's first lobe a bump two samples long at 22,050 Hz.
    double loudest = 0;
    for (unsigned age = 0; age < LOBES_TO_START; ++age) {
        const Lobe& lobe = back(age);
        const double cycle = lobe.length + back(age + 1 < LOBES_TO_START ? age + 1 : age - 1).length;
        if (lobe.length > max_half_ || cycle < 2 * min_half_ || cycle > 2 * max_half_ ||
            lobe.peak < LEAST_SIGNAL_PEAK) {
            return false;
        }
        loudest = std::max(loudest, lobe.peak);
        if (age + LEADER_PATTERN_LOBES + 1 < LOBES_TO_START) {
            const Lobe& next = back(age + 1);
            const Lobe& before = back(age + LEADER_PATTERN_LOBES);
            const Lobe& before_next = back(age + LEADER_PATTERN_LOBES + 1);
            if (!within(lobe.peak + next.peak, before.peak + before_next.peak, PATTERN_PEAK_RATIO) ||
                !within(lobe.length + next.length, before.length + before_next.length,
                        PATTERN_LENGTH_RATIO)) {
                return false;
            }
        }
    }
    return loudest >= SIGNAL_OVER_NOISE * noise_;
}

void TapeDecoder::State::activate(unsigned newest_run) {
    const double level = mean_peak(newest_run);
    const unsigned count = run_with_onset(newest_run, level);
    std::array<Lobe, RING> held{};
    const std::span<const Lobe> run = this->newest_run(count, held);
    polarity_ = leader_polarity(run, run.front().positive);
    begin_stretch(level);
    tones_told_apart_ = learn_tones(run.subspan(1));  // not the first lobe: its start is a guess
    learn_levels(newest_run);
    if (!equalising_ && run_repeats_a_leader()) {
        await_equaliser(count);
    }
    replay(count);
}

void TapeDecoder::State::learn_levels(unsigned lobes) {
    // A band limit can leave a leader's 1s far weaker than its 0s: the
    // hysteresis must start below the weaker, or it hides their lobes.
    std::array<double, 2> sums{};
    std::array<unsigned, 2> counts{};
    for (unsigned age = 0; age < lobes; ++age) {
        const Lobe& lobe = back(age);
        const std::size_t kind = is_short(lobe) ? 1 : 0;
        sums[kind] += lobe.peak;
        ++counts[kind];
    }
    if (counts[0] == 0 || counts[1] == 0) {
        return;
    }
    tone_level_ = {sums[0] / counts[0], sums[1] / counts[1]};
    const double weaker = std::min(tone_level_[0], tone_level_[1]);
    hysteresis_ = HYSTERESIS_OF_LEVEL * weaker;
    start_level_ = START_OF_LEVEL * weaker;
}

double TapeDecoder::State::mean_peak(unsigned newest) const {
    double sum = 0;
    for (unsigned age = 0; age < newest; ++age) {
        sum += back(age).peak;
    }
    return sum / newest;
}

unsigned TapeDecoder::State::run_with_onset(unsigned newest_run, double level) const {
    // The signal may have begun a few lobes before the run: take those too,
    // each as loud as the run or as the lobe a leader's pair after it (a
    // low-pass leaves a leader's 1s far weaker than the run's level).
    unsigned count = newest_run;
    const auto held = static_cast<unsigned>(std::min<std::uint64_t>(ring_count_ - unbroken_from_, RING));
    const auto loud_enough = [&](unsigned age) {
        return back(age).peak >= SILENT_OF_LEVEL * std::min(level, back(age - LEADER_PATTERN_LOBES).peak);
    };
    while (count < held && loud_enough(count) && tone_like(back(count))) {
        ++count;
    }
    // And the one before those, which may have run on from the silence.
    if (count < held && back(count).peak >= SILENT_OF_LEVEL * level) {
        ++count;
    }
    return count;
}

std::span<const Lobe> TapeDecoder::State::newest_run(unsigned count, std::array<Lobe, RING>& into) const {
    // The newest `count` lobes of the ring, oldest first.
    for (unsigned i = 0; i < count; ++i) {
        into[i] = back(count - 1 - i);
    }
    return std::span<const Lobe>(into).first(count);
}

std::span<const Lobe> TapeDecoder::State::newest_waiting(std::array<Lobe, RING>& into) const {
    // The newest lobes waiting in the delay, as many as the ring holds, oldest first.
    const unsigned count = std::min(queued_, RING);
    for (unsigned i = 0; i < count; ++i) {
        into[i] = delay_[(first_ + queued_ - count + i) % delay_.size()];
    }
    return std::span<const Lobe>(into).first(count);
}

bool TapeDecoder::State::leader_polarity(std::span<const Lobe> lobes, bool otherwise) {
    // Cycles measured from the right lobes alternate 1 and 0 in a leader;
    // from the wrong ones they all come out halfway.
    const double positive = alternation(lobes, true);
    const double negative = alternation(lobes, false);
    if (positive > POLARITY_MARGIN * negative && positive > POLARITY_CONTRAST) {
        return true;
    }
    if (negative > POLARITY_MARGIN * positive && negative > POLARITY_CONTRAST) {
        return false;
    }
    return otherwise;
}

void TapeDecoder::State::look_again_at_polarity() {
    // The stretch's first lobes came through the filters' transient out of the
    // silence (a high-pass bends a leader's first cycles most): its polarity
    // was a guess from them. The leader's lobes that now wait in the delay,
    // the first ones gone from them, tell it better, before any makes a bit.
    std::array<Lobe, RING> held{};
    const std::span<const Lobe> waiting = newest_waiting(held);
    const bool polarity = leader_polarity(waiting, polarity_);
    if (polarity != polarity_) {
        polarity_ = polarity;
        short_ = rate_ / NOMINAL_ONE_HZ;
        long_ = rate_ / NOMINAL_ZERO_HZ;
        set_threshold();
        static_cast<void>(learn_tones(waiting));
    }
    choose_inner_half(waiting);
}

void TapeDecoder::State::choose_inner_half(std::span<const Lobe> lobes) {
    // How much each half of a cycle differs from the same half of the cycle before.
    double first_moves = 0;
    double second_moves = 0;
    double previous_first = -1;
    double previous_second = -1;
    for (std::size_t i = 0; i + 1 < lobes.size(); ++i) {
        if (lobes[i].positive != polarity_ || lobes[i + 1].positive == polarity_) {
            continue;
        }
        const double first = lobes[i].length;
        const double second = lobes[i + 1].length;
        if (previous_first >= 0) {
            first_moves += std::abs(first - previous_first);
            second_moves += std::abs(second - previous_second);
        }
        previous_first = first;
        previous_second = second;
    }
    inner_half_ = InnerHalf::whole;
    if (second_moves < SPANNING_OF_ALTERNATING * first_moves) {
        inner_half_ = InnerHalf::first;
    } else if (first_moves < SPANNING_OF_ALTERNATING * second_moves) {
        inner_half_ = InnerHalf::second;
    }
}

double TapeDecoder::State::alternation(std::span<const Lobe> lobes, bool sign) {
    // How much each cycle started by a lobe of `sign` differs from the one before, over their sum.
    double previous_start = -1;
    double previous_period = -1;
    double differences = 0;
    double sums = 0;
    for (const Lobe& lobe : lobes) {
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
    return sums > 0 ? differences / sums : 0;
}

void TapeDecoder::State::begin_stretch(double level) {
    active_ = true;
    level_ = level;
    tone_level_ = {level, level};
    recent_ = level;
    expected_recent_ = level;
    hysteresis_ = HYSTERESIS_OF_LEVEL * level_;
    start_level_ = START_OF_LEVEL * level_;
    have_start_ = false;
    have_mid_ = false;
    weak_run_ = 0;
    quiet_run_ = 0;
    loud_run_ = 0;
    pattern_lobes_ = 0;
    polarity_settled_ = false;
    inner_half_ = InnerHalf::whole;
    stretch_bits_ = 0;
    stretch_alternates_ = true;
    began_with_leader_ = false;
}

void TapeDecoder::State::replay(unsigned lobes) {
    // The first lobe rose out of whatever the silence held, hum or hiss, so
    // its zero crossing is not to be trusted: its cycle's second half is.
    Lobe first = back(lobes - 1);
    if (lobes >= 2) {
        first.start = back(lobes - 2).start - back(lobes - 2).length;
        first.length = back(lobes - 2).length;
    }
    queue(first);
    for (unsigned age = lobes - 1; age-- > 0;) {
        queue(back(age));
        if (!active_) {
            return;
        }
    }
}

bool TapeDecoder::State::learn_tones(std::span<const Lobe> lobes) {
    // A leader's cycles alternate: split them at the middle of their range.
    std::array<double, RING> periods{};
    unsigned count = 0;
    double previous_start = -1;
    for (const Lobe& lobe : lobes) {
        if (lobe.positive != polarity_) {
            continue;
        }
        if (previous_start >= 0) {
            periods[count++] = lobe.start - previous_start;
        }
        previous_start = lobe.start;
    }
    if (count < CYCLES_TO_LEARN) {
        return false;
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
        return false;
    }
    const double s = shorts / short_count;
    const double l = longs / long_count;
    if (l < LEAST_TONE_RATIO * s || l > MOST_TONE_RATIO * s || s < rate_ / HIGHEST_ONE_HZ ||
        s > rate_ / LOWEST_ONE_HZ) {
        return false;
    }
    short_ = s;
    long_ = l;
    set_threshold();
    return true;
}

void TapeDecoder::State::await_equaliser(unsigned lobes) {
    // The equaliser is fed from the lobe open now; once it holds its pairs
    // and its taps' worth more, well past the leader's onset, what it learns
    // says whether it is needed.
    leader_pair_ =
        (back(0).start - back(lobes - 1).start) / (static_cast<double>(lobes - 1) / LEADER_PATTERN_LOBES);
    const double now = back(0).start + back(0).length;
    learn_at_ = static_cast<std::uint64_t>(
        std::ceil(now + (LeaderEqualiser::TRAINING_PAIRS + PAIRS_BEFORE_LEARNING) * leader_pair_));
    feeding_equaliser_ = true;
}

double TapeDecoder::State::through_equaliser(double y, std::uint64_t sample) {
    equaliser_.push(y);
    if (sample >= learn_at_) {
        equalise();
    }
    return equalising_ ? equaliser_.equalised() : y;
}

void TapeDecoder::State::equalise() {
    // Still the stretch the leader started, the equaliser's samples still a
    // leader's (hiss breaks the lobes' pattern long before the samples'),
    // and bent so far that its harmonics' delays spread wide: the stretch
    // starts again through the equaliser, and what it heard goes.
    learn_at_ = NEVER;
    feeding_equaliser_ = equalising_;
    if (!active_ || !equaliser_.learn(leader_pair_) ||
        equaliser_.delay_spread() < LEAST_DELAY_SPREAD_SECONDS * rate_) {
        return;
    }
    if (tones_told_apart_) {
        // The leader's cycles were told apart all the same (a wave with
        // edges, whose harmonics a sine's leader does not have, reads as a
        // spread of delays): its bits are good and stay the stretch's, so a
        // re-render keeps its leader; the bits through the equaliser follow.
        while (queued_ > 0) {
            settle(pop_front());
        }
        end_stretch(false);
        // The equalised signal runs the equaliser's latency behind: its first
        // cycles are ones already heard, and are not heard twice.
        heard_until_ = last_bit_end_;
    } else {
        queued_ = 0;
        have_start_ = false;
        end_stretch();
    }
    equalising_ = true;
    feeding_equaliser_ = true;
    latency_ = equaliser_.latency();
}

void TapeDecoder::State::active_lobe(const Lobe& lobe) {
    // Silence: the lobes' recent level far below the stretch's.
    recent_ += (heard_peak(lobe.peak, recent_) - recent_) * RECENT_STEP;
    expected_recent_ += (expected_level(lobe) - expected_recent_) * RECENT_STEP;
    if (recent_ < SILENT_OF_LEVEL * expected_recent_) {
        // Quiet for long, or far quieter than the level: the signal has gone.
        // A short dip, a dropout of the oxide, is ridden through.
        if (++quiet_run_ >= QUIET_LOBES || recent_ < GONE_OF_LEVEL * expected_recent_) {
            stop(quiet_run_ - 1);
            return;
        }
    } else {
        quiet_run_ = 0;
    }
    if (lobe.peak > LOUD_OF_LEVEL * level_) {
        if (++loud_run_ >= LOBES_TO_START) {
            restart_louder();
            return;
        }
    } else {
        loud_run_ = 0;
    }
    queue(lobe);
}

void TapeDecoder::State::restart_louder() {
    // Much louder than what started the stretch: that was not the signal.
    while (queued_ > 0) {
        settle(pop_front());
    }
    end_stretch();
    unbroken_from_ = ring_count_ - LOBES_TO_START;
    silent_lobe();
}

void TapeDecoder::State::queue(const Lobe& lobe) {
    // Lobes wait a few places, so that those of the silence after a stretch
    // are known for what they are before they make bits.
    delay_[(first_ + queued_) % delay_.size()] = lobe;
    if (++queued_ > DELAY) {
        if (!polarity_settled_) {
            polarity_settled_ = true;
            look_again_at_polarity();
        }
        settle(pop_front());
    }
}

Lobe TapeDecoder::State::pop_front() {
    const Lobe lobe = delay_[first_];
    first_ = (first_ + 1) % delay_.size();
    --queued_;
    return lobe;
}

void TapeDecoder::State::stop(unsigned quiet) {
    // The quiet lobes, and those before them much weaker than the stretch,
    // were the silence after it.
    // The lobe left open at a timeout has no length of its own to tell its
    // kind by: a last lobe as strong as the weaker tone's is the signal's.
    queued_ -= std::min(queued_, quiet);
    const double weaker = std::min(tone_level_[0], tone_level_[1]);
    while (queued_ > 0) {
        const Lobe& last = delay_[(first_ + queued_ - 1) % delay_.size()];
        if (last.peak >= SILENT_OF_LEVEL * std::min(expected_level(last), weaker)) {
            break;
        }
        --queued_;
    }
    while (queued_ > 0) {
        settle(pop_front());
    }
    end_stretch();
}

void TapeDecoder::State::settle(const Lobe& lobe) {
    // A glitch: a lobe far too short for a tone, or far too weak.
    if (lobe.peak < WEAK_OF_LEVEL * expected_level(lobe) || lobe.length < GLITCH_OF_SHORT_HALF * short_ / 2) {
        ++weak_run_;
        cycle_glitched_ = true;
        return;
    }
    const bool after_weak = weak_run_ > 0;
    weak_run_ = 0;
    level_ += (heard_peak(lobe.peak, level_) - level_) * LEVEL_STEP;
    double& tone_level = tone_level_[is_short(lobe) ? 1 : 0];
    tone_level += (heard_peak(lobe.peak, tone_level) - tone_level) * LEVEL_STEP;
    const double weaker = std::min(tone_level_[0], tone_level_[1]);
    hysteresis_ = HYSTERESIS_OF_LEVEL * weaker;
    start_level_ = START_OF_LEVEL * weaker;
    if (after_weak && lobe.positive == last_positive_) {
        return;  // glitches between two lobes of one sign: one lobe, cut by hiss
    }
    accept(lobe);
    last_positive_ = lobe.positive;
}

void TapeDecoder::State::accept(const Lobe& lobe) {
    watch_leader(lobe);
    if (lobe.positive != polarity_) {
        cycle_mid_ = lobe.start;
        mid_lobe_length_ = lobe.length;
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
        const bool paused = cycle_dip_ > PAUSE_DIP_OF_LONG * long_;
        const bool held = after_leader_bits(paused) && !cycle_glitched_ &&
                          (first <= second * SPLIT_OF_HALF || paused) &&
                          period <= LONGEST_HELD_OF_LONG * long_;
        const bool merged = period > MERGED_OF_LONG * long_ ||
                            (cycle_glitched_ && period > MERGED_OF_GLITCHED * long_) ||
                            (lopsided && period > MERGED_OF_SHORT * short_);
        if (have_mid_ && !held && merged) {
            const double split = first > second ? period - 2 * second : 2 * first;
            emit_cycle(cycle_start_, split, true);
            emit_cycle(cycle_start_ + split, period - split, true);
        } else if (const double inner = inner_half(first, second); inner > 0 && near_threshold(period)) {
            emit_cycle(cycle_start_, period, false, (short_ + long_) / 2, 2 * inner);
        } else {
            emit_cycle(cycle_start_, period);
        }
    }
    cycle_start_ = lobe.start;
    cycle_dip_ = lobe.dip;
    start_lobe_length_ = lobe.length;
    have_start_ = true;
    have_mid_ = false;
    cycle_glitched_ = false;
}

void TapeDecoder::State::watch_leader(const Lobe& lobe) {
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
    // Read from a quarter cycle in, a leader's cycles alternate either way
    // round, and data of alternate bits, its spanning halves quantised to
    // whole samples, can look like a leader read the other way: a stretch
    // whose bits alternate as it reads them keeps its polarity.
    const bool read_alternating = inner_half_ != InnerHalf::whole && bits_alternate(ALTERNATING_TO_KEEP);
    if (leads_wrong_ >= CYCLES_TO_TURN && leads_right_ == 0 && !read_alternating) {
        // What was heard since the stretch began was heard wrong: the leader
        // starts anew. Unless all of it alternated: a line that bends the
        // leader's halves (a high-pass out of silence) can still tell its
        // cycles apart the wrong way round, and those are its bits.
        polarity_ = !polarity_;
        if (inner_half_ != InnerHalf::whole) {
            inner_half_ = inner_half_ == InnerHalf::first ? InnerHalf::second : InnerHalf::first;
        }
        if (!stretch_alternates_ || stretch_bits_ < MIN_KEPT_WRONG_WAY_BITS) {
            sink_.lost();
            heard_until_ = -1;
        }
        have_start_ = false;
        have_mid_ = false;
        leads_wrong_ = 0;
    }
}

void TapeDecoder::State::end_stretch(bool tell_sink) {
    // The last cycle: no next one marks its end, its first half does.
    // Filters stretch a last half as the signal rings out into silence, so
    // it is told by the nearer tone in ratio, not by the threshold.
    const auto tone_half = [this](double half) { return half >= min_half_ && half <= max_half_; };
    double half = have_start_ && have_mid_ ? cycle_mid_ - cycle_start_ : -1;
    if (tell_sink) {
        // Into silence (not the equaliser taking over): a wave cut off at
        // its trough ends with a lobe too brief and weak to count, and the
        // half inside its bit tells the bit, or the first half that lobe ended.
        double inner = -1;
        if (inner_half_ == InnerHalf::first && have_start_) {
            inner = start_lobe_length_;
        } else if (inner_half_ == InnerHalf::second && have_mid_) {
            inner = mid_lobe_length_;
        }
        if (tone_half(inner)) {
            half = inner;
        } else if (have_start_ && !have_mid_) {
            half = start_lobe_length_;
        }
    }
    if (tone_half(half)) {
        emit_cycle(cycle_start_, 2 * half, false, std::sqrt(short_ * long_));
    }
    if (tell_sink) {
        sink_.lost();
        heard_until_ = -1;
    }
    active_ = false;
    for (Clipper* clipper : {&clipper_, &doubler_clipper_}) {
        clipper->gave_way = false;
        clipper->clipped = false;
    }
    equalising_ = false;
    feeding_equaliser_ = false;
    latency_ = 0;
    learn_at_ = NEVER;
    queued_ = 0;
    unbroken_from_ = ring_count_;
    silent_from_ = ring_count_;
    have_start_ = false;
    have_mid_ = false;
    weak_run_ = 0;
    loud_run_ = 0;
    hysteresis_ = std::max(MIN_HYSTERESIS, HYSTERESIS_OF_NOISE * noise_);
    start_level_ = 0;
}

double TapeDecoder::State::inner_half(double first, double second) const {
    // The half inside its bit, where the leader showed which one that is; else none.
    if (inner_half_ == InnerHalf::first) {
        return first;
    }
    return inner_half_ == InnerHalf::second ? second : -1;
}

bool TapeDecoder::State::near_threshold(double period) const {
    return std::abs(period - threshold_) < NEAR_OF_TONE_GAP * (long_ - short_);
}

void TapeDecoder::State::emit_cycle(double start, double period, bool split, double threshold,
                                    double measured) {
    const double at = start - latency_;  // in the recording's own time, as the sink hears it
    if (heard_until_ >= 0) {
        if (at < heard_until_ - short_ / 2) {
            return;
        }
        heard_until_ = -1;
    }
    last_bit_end_ = at + period;
    const bool one = measured < threshold;
    stretch_alternates_ = stretch_alternates_ && (stretch_bits_ == 0 || one != last_bit_one_);
    last_bit_one_ = one;
    recent_bits_ = (recent_bits_ << 1U) | (one ? 1U : 0U);
    ++stretch_bits_;
    began_with_leader_ = began_with_leader_ || (stretch_alternates_ && stretch_bits_ >= BITS_PER_BYTE);
    // How far from the threshold, as a share of the way to its tone; a split cycle is a guess.
    const double margin = split ? 0.0
                                : (one ? threshold - measured : measured - threshold) /
                                      (one ? threshold - short_ : long_ - threshold);
    sink_.bit(one, at / rate_, period / rate_, std::clamp(margin, 0.0, 1.0));
    // Follow the tones, taking only cycles near what each has been.
    double& mean = one ? short_ : long_;
    if (period > FOLLOWED_FROM * mean && period < FOLLOWED_TO * mean) {
        mean += (period - mean) * TONE_STEP;
        // Never beyond what any deck plays, however the cycles came out.
        short_ = std::clamp(short_, rate_ / HIGHEST_ONE_HZ, rate_ / LOWEST_ONE_HZ);
        long_ = std::clamp(long_, rate_ / HIGHEST_ZERO_HZ, rate_ / LOWEST_ZERO_HZ);
        set_threshold();
    }
}

void TapeDecoder::State::set_threshold() {
    threshold_ = 2 * short_ * long_ / (short_ + long_);
}

}  // namespace tapejoin
