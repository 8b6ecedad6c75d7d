// The decoder's scorecard: a test image played by decks in many conditions,
// decoded, and compared block by block with what was saved.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "hex.h"
#include "tape_synthesiser.h"

namespace testing_support {

struct Condition {
    std::string name;  // a readable row name: letters, digits and underscores
    Deck deck;
    // Judged by what its dropouts left: every block they did not touch
    // recovered, every one they cut reported, none made to look whole.
    bool cuts_blocks = false;
};

// Every condition the decoder must cope with, one degradation a row, and a
// row with all of them at once at milder strength.
std::vector<Condition> scorecard_conditions();

// A 2 KiB program as tapejoin saves it, then a data file with gaps as the
// machine saves one: each block behind silence and its own leader.
Bytes scorecard_image();

struct Score {
    std::size_t blocks = 0;
    std::size_t recovered = 0;    // heard with a good checksum and the saved bytes
    std::size_t bytes_wrong = 0;  // in blocks not recovered, counting missing bytes
    bool exact = false;           // the whole image came out byte for byte
    // Of the saved blocks, those a dropout touched (or the leader bytes a
    // block needs before it); those it did not touch and were not recovered;
    // those it cut inside and were neither recovered nor heard as faulty.
    std::size_t touched = 0;
    std::size_t untouched_lost = 0;
    std::size_t cuts_unreported = 0;
    std::size_t false_good = 0;  // heard as sound, yet no saved block's bytes
    // The same recording read by the model of the machine's own reader:
    // saved blocks it read with a good checksum and the saved bytes, and
    // the files it would load whole with CLOADM.
    std::size_t machine_recovered = 0;
    std::size_t machine_files_loaded = 0;
};

// Plays `image` through `deck`, decodes the channels mixed and scores it,
// and has the machine's reader read the same samples.
Score score(const Bytes& image, const Deck& deck);

}  // namespace testing_support
