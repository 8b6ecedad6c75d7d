// The cassette signal as both directions see it: one cycle a bit, 2,400 Hz for
// a 1 and 1,200 Hz for a 0, and the sample rates a recording is heard at.
#pragma once

namespace tapejoin {

inline constexpr unsigned ONE_BIT_HZ = 2400;
inline constexpr unsigned ZERO_BIT_HZ = 1200;

// A byte at the nominal tones with as many ones as zeros: the length of a
// byte where nothing in the signal says otherwise.
inline constexpr double NOMINAL_BYTE_SECONDS = 4.0 / ZERO_BIT_HZ + 4.0 / ONE_BIT_HZ;

// Recordings are read at these rates and no others; the decoder is built for
// them. Below the lowest a recording cannot hold the 2,400 Hz tone (two
// samples a cycle at the least, with a margin for a deck running fast).
inline constexpr unsigned MIN_RECORDING_RATE = 5000;
inline constexpr unsigned MAX_RECORDING_RATE = 192000;

}  // namespace tapejoin
