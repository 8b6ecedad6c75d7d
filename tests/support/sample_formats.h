// The property every renderer and hearer is held to: what tapewav renders is
// heard back byte for byte. One table of the rates and widths it is checked
// at, for the in-process suite that takes every row and the suites that go
// through the tools, where a row costs a process or two and takes a few.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "hex.h"
#include "wav_signal.h"

namespace testing_support {

struct FormatCase {
    unsigned rate;
    unsigned bits;
    [[nodiscard]] tapejoin::SampleFormat format() const { return {rate, bits}; }
};

void PrintTo(const FormatCase& format, std::ostream* os);
// "44100Hz_16bit": the case's name in ctest.
std::string format_name(const FormatCase& format);

// Every rate README's table gives, from the lowest tapewav takes to the
// highest, at both widths.
const std::vector<FormatCase>& every_format();
// Two corners of the table: the fewest samples a cycle in the narrowest
// samples, and the most in the widest.
const std::vector<FormatCase>& formats_through_the_tools();

// The WAV file tapewav writes for `image` in `format`, made in this process:
// the header, the rendered samples and the pad byte.
Bytes rendered_wav(const Bytes& image, FormatCase format);

}  // namespace testing_support
