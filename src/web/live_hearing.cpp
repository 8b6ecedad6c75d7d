#include "live_hearing.h"

#include <ostream>
#include <vector>

#include "file_io.h"
#include "tapescan_command.h"

namespace tapejoin {

std::string LiveHearing::new_rows() {
    std::string rows = rows_text_.str();
    rows_text_.str("");
    return rows;
}

std::string LiveHearing::take(std::span<const float> samples) {
    decoder_.take(samples);
    return new_rows();
}

int LiveHearing::finish(const std::string& cas_name, std::ostream& out, std::ostream& err) {
    decoder_.finish();
    framer_.finish();
    if (tape_.blocks() == 0) {
        out << new_rows();
        err << "tapescan: no block heard in the recording; " << cas_name << " not written\n";
        return TAPESCAN_FAULTS;
    }
    OutputFile output(cas_name, OutputKind::replacement);
    if (!output.is_open() || !output.write(tape_.image()) || !output.commit()) {
        out << new_rows();
        err << "tapescan: cannot write " << cas_name << ": " << output.reason() << "\n";
        return TAPESCAN_TROUBLE;
    }
    rows_.finish();
    out << new_rows();
    const std::vector<std::uint8_t>& image = tape_.image();
    std::istringstream listed(std::string(image.begin(), image.end()));
    const ListingSummary listing =
        print_scan_report(tape_, listed, image.size(), InputKind::recording, ProgramChoice{}, out);
    return listing.faults == 0 && tape_.unsound_blocks() == 0 ? TAPESCAN_SOUND : TAPESCAN_FAULTS;
}

}  // namespace tapejoin
