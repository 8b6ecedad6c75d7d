// Hearing a tape: a recording's samples become bits, one a cycle of the signal.
#pragma once

#include <memory>
#include <span>

#include "bit_sink.h"

namespace tapejoin {

// Turns a recording into bits, one a cycle, and hands them to a BitSink.
//
// Below 8,000 samples a second the recording is first doubled in rate, the
// samples between filled in by a windowed sinc, so a 1's lobes keep their
// peaks. Each sample passes a low-pass (hiss above the tones goes) and loses
// its baseline, the mean around it (DC, its drift and mains hum go), which
// unlike a high-pass filter moves no crossing after a long cycle. A trigger
// with hysteresis, set from the signal's own level, cuts the signal into
// lobes; each lobe starts at its last zero crossing before its peak. A stretch
// of signal starts at a run of lobes of one level and tone-like length; its
// leader tells the polarity (the lobes that start cycles are the ones whose
// cycles alternate long and short) and the two tones, told again from the
// lobes that wait to make the first bits, once a line's transient out of the
// silence is behind them. A bit is a full cycle, from one lobe of that
// polarity to the next, told a 1 or a 0 by its length against a threshold
// between the tones, which follow the recording through the block. A leader that a line has bent so far (its
// harmonics' delays spread over most of a 0's cycle) that the data's cycles are told apart by a sample or two
// teaches a LeaderEqualiser, and the stretch starts again through it. Lobes too weak or too short for a tone
// are glitches and are merged away; a cycle that hides a lost lobe (too long, or one half far longer than the
// other) is split in two. Where lobes of a tone's length stand well above the silence's level, in a stretch
// or not, the sink is told that tones were there, so that signal which made no block is told too. A stretch
// ends at silence (no crossing for a while, or the last lobes far below the level), which the sink is told
// of; lobes wait a few places so that the silence's own lobes never make bits. A click far above the signal
// costs the bits it lands on: in a stretch begun with a leader, the baseline's mean (and below 8,000 Hz the
// doubler) takes each sample held to a few times the stretch's level, and gives way to a louder signal; no
// lobe moves a level further than one a few times that level would.
//
// Per sample: a filter section, two running sums, a few comparisons; no
// allocation (at a doubled rate, a short sum more; through the equaliser, a
// sum over 2.2 ms of samples).
class TapeDecoder {
public:
    // `sample_rate` from MIN_RECORDING_RATE to MAX_RECORDING_RATE.
    TapeDecoder(double sample_rate, BitSink& sink);
    ~TapeDecoder();
    TapeDecoder(const TapeDecoder&) = delete;
    TapeDecoder(TapeDecoder&& other) noexcept;
    TapeDecoder& operator=(const TapeDecoder&) = delete;
    TapeDecoder& operator=(TapeDecoder&& other) noexcept;

    // Mono samples at any level and offset, in pieces of any size.
    void take(std::span<const float> samples);
    // The end of the recording: the last bit goes out, then the loss of the signal.
    void finish();

private:
    class State;
    std::unique_ptr<State> state_;
};

}  // namespace tapejoin
