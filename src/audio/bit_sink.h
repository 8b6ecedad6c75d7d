// What the decoder hands out: the bits it heard, each a cycle of the signal,
// the silences between stretches of them, and where tones were on the line.
#pragma once

namespace tapejoin {

class BitSink {
public:
    BitSink() = default;
    BitSink(const BitSink&) = delete;
    BitSink(BitSink&&) = delete;
    BitSink& operator=(const BitSink&) = delete;
    BitSink& operator=(BitSink&&) = delete;
    virtual ~BitSink() = default;
    // A bit whose cycle starts at `place` in the input (seconds into a
    // recording) and lasts `cycle_seconds` as measured (0 when unknown).
    // `margin` says how surely it was heard: 1 for a cycle of its tone's
    // length, 0 for one at the threshold between the tones or one split from
    // a cycle that hid a lost lobe.
    virtual void bit(bool one, double place, double cycle_seconds, double margin) = 0;
    // Silence or a dropout: what follows needs a new leader.
    virtual void lost() = 0;
    // Tones were on the line from `place` for `length` seconds, whether they
    // made bits or not; told before the bits of that signal, in pieces that
    // may overlap.
    virtual void tones(double /*place*/, double /*length*/) {}
};

}  // namespace tapejoin
