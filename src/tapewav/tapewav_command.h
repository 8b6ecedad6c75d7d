// The tapewav command: renders a cassette image as a WAV file for a real machine.
#pragma once

#include <iosfwd>
#include <span>
#include <string>

namespace tapejoin {

inline constexpr int TAPEWAV_DONE = 0;
inline constexpr int TAPEWAV_FAULT = 1;    // the image has a fault (refused, or rendered with --force)
inline constexpr int TAPEWAV_TROUBLE = 2;  // a usage or I/O error

int run_tapewav(std::span<const std::string> arguments, std::ostream& out, std::ostream& err);

}  // namespace tapejoin
