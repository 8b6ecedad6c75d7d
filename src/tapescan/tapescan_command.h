// The tapescan command: hears a recording of a tape (or reframes a cassette
// image whose bytes sit at no byte boundary) and writes what it heard as a
// cassette image.
#pragma once

#include <iosfwd>
#include <span>
#include <string>

namespace tapejoin {

inline constexpr int TAPESCAN_SOUND = 0;    // every block heard is sound
inline constexpr int TAPESCAN_FAULTS = 1;   // a fault was found, or no block was heard at all
inline constexpr int TAPESCAN_TROUBLE = 2;  // a usage, format or I/O error

// Runs tapescan with `arguments` (its own path excluded); returns the exit status.
int run_tapescan(std::span<const std::string> arguments, std::ostream& out, std::ostream& err);

}  // namespace tapejoin
