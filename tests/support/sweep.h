// The decoder against the machine's own reader, over a sweep of what decks
// and lines do to a recording: every block the machine reads, tapescan's
// decoder must hear too.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "hex.h"
#include "tape_synthesiser.h"

namespace testing_support {

struct SweepPoint {
    std::string name;  // a readable row name: letters, digits and underscores
    Deck deck;
    // The decoder does not yet hear every block the machine reads here: the
    // point is shown and must hear nothing false, no more. Cleared once it does.
    bool known_loss = false;
};

// Noise, speed, wow and flutter, one- and two-pole low-pass, two-pole
// high-pass, all-pass stages, sample rate, DC offset and polarity, each in
// steps out to where the machine itself gives up.
std::vector<SweepPoint> sweep_points();

// Two short programs as tapejoin saves them, which the machine loads one after the other.
Bytes sweep_image();

struct Comparison {
    std::size_t blocks = 0;          // saved
    std::size_t machine_read = 0;    // read by the machine with a good checksum and the saved bytes
    std::size_t decoder_missed = 0;  // of those, not heard with a good checksum and the same bytes
    std::size_t decoder_read = 0;    // heard by the decoder with a good checksum and the saved bytes
    std::size_t decoder_false = 0;   // heard as sound, yet no saved block's bytes
    std::vector<double> missed_at;   // seconds: where the machine read each block missed
};

// Plays `image` through `deck`, reads it with the machine's reader and with
// the decoder, and compares them block by block.
Comparison compare_with_machine(const Bytes& image, const Deck& deck);

}  // namespace testing_support
