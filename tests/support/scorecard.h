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
};

// Plays `image` through `deck`, decodes the channels mixed and scores it.
Score score(const Bytes& image, const Deck& deck);

}  // namespace testing_support
