// Hearing a tape: a recording's samples become bits, and bits become the bytes
// of a cassette image, aligned by the leader and the sync byte after it.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "bit_framer.h"

namespace tapejoin {

// A second-order filter section and its state.
struct Biquad {
    double b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    double s1 = 0, s2 = 0;
};

// Turns a recording into bits and hands them to its own BitFramer.
//
// Each sample passes a high-pass (DC, its drift and mains hum go) and a
// low-pass (hiss above the tones goes). A trigger with hysteresis, set from
// the signal's own level, cuts the signal into lobes; each lobe starts at its
// last zero crossing before its peak. A stretch of signal starts at a run of
// lobes of one level and tone-like length; its leader tells the polarity (the
// lobes that start cycles are the ones whose cycles alternate long and short)
// and the two tones. A bit is a full cycle, from one lobe of that polarity to
// the next, told a 1 or a 0 by its length against a threshold between the
// tones, which follow the recording through the block. Lobes too weak or too
// short for a tone are glitches and are merged away; a cycle that hides a lost
// lobe (too long, or one half far longer than the other) is split in two. A
// stretch ends at silence (no crossing for a while, or the last lobes far
// below the level), which the framer hears as a loss; lobes wait a few places
// so that the silence's own lobes never make bits.
//
// Per sample: two filter sections, a few comparisons; no allocation.
class TapeDecoder {
public:
    // `sample_rate` from MIN_RECORDING_RATE to MAX_RECORDING_RATE.
    TapeDecoder(double sample_rate, HeardSink& sink);
    // Mono samples at any level and offset, in pieces of any size.
    void take(std::span<const float> samples);
    // The end of the recording: the last bit and block go out.
    void finish();

    // Bytes written so far.
    [[nodiscard]] std::uint64_t offset() const { return framer_.offset(); }

private:
    TapeDecoder(HeardSink& sink, double sample_rate);  // the rate within range

    struct Lobe {
        double start = 0;  // in samples
        double peak = 0;
        double length = 0;  // in samples, to the next lobe's start
        bool positive = false;
    };
    static constexpr unsigned RING = 32;

    void lobe_ended(double start, double peak, bool positive, double next_start);
    void timed_out(double start, double peak, bool positive, double now);
    void silent_lobe();
    void activate(unsigned newest_run);
    void active_lobe(const Lobe& lobe);
    void queue(const Lobe& lobe);
    Lobe pop_front();
    void stop(double at, unsigned quiet);
    void settle(const Lobe& lobe);
    void accept(const Lobe& lobe);
    void watch_leader(const Lobe& lobe);
    void end_stretch(double at);
    void emit_cycle(double start, double period);
    void learn_tones(unsigned first);
    void set_threshold();
    [[nodiscard]] bool tone_like(const Lobe& lobe) const;
    [[nodiscard]] const Lobe& back(unsigned age) const { return ring_[(ring_count_ - 1 - age) % RING]; }

    BitFramer framer_;
    double rate_;

    // Per sample.
    Biquad high_;
    Biquad low_;
    std::uint64_t sample_ = 0;
    double previous_ = 0;
    double last_rise_ = 0;
    double last_fall_ = 0;
    bool positive_ = false;
    double peak_ = 0;
    double lobe_start_ = 0;
    double hysteresis_ = 0;
    std::uint64_t deadline_ = 0;
    std::uint64_t timeout_ = 0;

    // Per lobe.
    std::array<Lobe, RING> ring_{};
    std::uint64_t ring_count_ = 0;
    std::uint64_t unbroken_from_ = 0;  // the first lobe since the last timeout or stretch
    std::uint64_t silent_from_ = 0;    // the first lobe since the last stretch
    bool active_ = false;
    std::array<Lobe, 64> delay_{};
    unsigned first_ = 0;
    unsigned queued_ = 0;
    double noise_ = 0;      // typical lobe peak in silence
    double level_ = 0;      // typical lobe peak of the signal
    double recent_ = 0;     // of the last few lobes
    bool polarity_ = true;  // cycles start with a positive lobe
    bool last_positive_ = false;
    unsigned weak_run_ = 0;
    unsigned loud_run_ = 0;
    unsigned quiet_run_ = 0;
    bool have_start_ = false;
    bool have_mid_ = false;
    double cycle_start_ = 0;
    double cycle_mid_ = 0;
    // The run of lobes that follow a leader's pattern, and its cycles' first lobes by sign.
    std::array<bool, 2> half_short_{};
    unsigned pattern_lobes_ = 0;
    unsigned leads_right_ = 0;
    unsigned leads_wrong_ = 0;

    // Cycle lengths in samples.
    double short_ = 0;
    double long_ = 0;
    double threshold_ = 0;
    double min_half_ = 0;
    double max_half_ = 0;
};

}  // namespace tapejoin
