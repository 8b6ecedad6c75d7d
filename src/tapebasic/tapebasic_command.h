// The tapebasic command: puts a BASIC program written as text on a cassette
// image, tokenized as the machine crunches it or as the text itself.
#pragma once

#include <iosfwd>
#include <span>
#include <string>

namespace tapejoin {

inline constexpr int TAPEBASIC_APPENDED = 0;
inline constexpr int TAPEBASIC_REFUSED = 1;  // the program cannot go on tape; the image is as it was
inline constexpr int TAPEBASIC_TROUBLE = 2;  // a usage or I/O error

// Runs tapebasic with `arguments` (its own path excluded); returns the exit status.
int run_tapebasic(std::span<const std::string> arguments, std::ostream& out, std::ostream& err);

}  // namespace tapejoin
