// The tapescan command: hears a recording of a tape (or reframes a cassette
// image whose bytes sit at no byte boundary) and writes what it heard as a
// cassette image.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <span>
#include <string>

namespace tapejoin {

inline constexpr int TAPESCAN_SOUND = 0;    // every block heard is sound
inline constexpr int TAPESCAN_FAULTS = 1;   // a fault was found, or no block was heard at all
inline constexpr int TAPESCAN_TROUBLE = 2;  // a usage, format or I/O error

// Runs tapescan with `arguments` (its own path excluded); returns the exit status.
int run_tapescan(std::span<const std::string> arguments, std::ostream& out, std::ostream& err);

// The same, making no image longer than `largest_image` bytes: the input is
// read no further once the new image passes it. run_tapescan's bound is the
// largest image a WAV file holds.
int run_tapescan_bounded(std::span<const std::string> arguments, std::ostream& out, std::ostream& err,
                         std::uint64_t largest_image);

}  // namespace tapejoin
