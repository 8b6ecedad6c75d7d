// A recording heard as it is made: samples arrive in pieces from the page's
// audio capture, go through tapescan's decoder and framer at once, and each
// block is reported as soon as it is heard. At the end the image is written
// and listed as tapescan lists what it heard.
#pragma once

#include <iosfwd>
#include <limits>
#include <span>
#include <sstream>
#include <string>

#include "bit_framer.h"
#include "scan_report.h"
#include "tape_decoder.h"
#include "tape_hearing.h"

namespace tapejoin {

class LiveHearing {
public:
    explicit LiveHearing(double sample_rate) : decoder_(sample_rate, framer_) {}

    // Hears the next samples (mono, any level); the rows of the blocks they
    // completed, the table's header before the first.
    std::string take(std::span<const float> samples);

    // The end of the recording: the image heard goes to `cas_name` and `out`
    // gets the last rows and the listing; tapescan's exit status and messages.
    int finish(const std::string& cas_name, std::ostream& out, std::ostream& err);

    [[nodiscard]] std::uint64_t blocks() const { return tape_.blocks(); }

private:
    std::string new_rows();

    std::ostringstream rows_text_;
    BlockRows rows_{InputKind::recording, rows_text_};
    // The image is kept whole in memory: a live recording's length has no other home.
    HeardTape tape_{nullptr, std::numeric_limits<std::size_t>::max(), &rows_};
    BitFramer framer_{tape_};
    TapeDecoder decoder_;
};

}  // namespace tapejoin
