// The tapelist command: lists, checks and extracts what cassette images hold.
#pragma once

#include <iosfwd>
#include <span>
#include <string>

namespace tapejoin {

inline constexpr int TAPELIST_SOUND = 0;    // every block of every image is sound
inline constexpr int TAPELIST_FAULTS = 1;   // a fault was found, or a file was not extracted
inline constexpr int TAPELIST_TROUBLE = 2;  // a usage error, or an image that cannot be read

// Runs tapelist with `arguments` (its own path excluded); returns the exit status.
int run_tapelist(std::span<const std::string> arguments, std::ostream& out, std::ostream& err);

}  // namespace tapejoin
