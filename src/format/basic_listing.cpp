#include "basic_listing.h"

#include <algorithm>

namespace tapejoin {

std::string program_fault_line(std::size_t file_number, const ProgramFault& fault) {
    return "fault in the program at byte " + std::to_string(fault.offset) + " (file " +
           std::to_string(file_number) + "): " + std::string(describe(fault.kind));
}

bool ProgramRows::listed(const FileSummary& file) const {
    return choice_.basic && basic_file_kind(file.info.file_type, file.info.ascii_flag).has_value();
}

void ProgramRows::file_started(const FileSummary& /*file*/) {
    held_.clear();
    past_memory_ = false;
}

void ProgramRows::data_read(const FileSummary& file, std::span<const std::uint8_t> data) {
    if (!listed(file)) {
        return;
    }
    const std::size_t room = MAX_LISTED_PROGRAM - held_.size();
    held_.insert(held_.end(), data.begin(),
                 data.begin() + static_cast<std::ptrdiff_t>(std::min(room, data.size())));
    past_memory_ = past_memory_ || data.size() > room;
}

std::size_t ProgramRows::file_ended(const FileSummary& file, const LineSink& line) {
    if (!listed(file)) {
        return 0;
    }
    std::size_t faults = 0;
    const auto fault = [&](const ProgramFault& found) {
        line(program_fault_line(file.number, found));
        ++faults;
    };
    BasicText text(*basic_file_kind(file.info.file_type, file.info.ascii_flag), choice_.dialect, line, fault);
    text.feed(held_);
    if (past_memory_) {
        fault(ProgramFault{ProgramFaultKind::past_memory, MAX_LISTED_PROGRAM});
    } else {
        text.finish();
    }
    held_.clear();
    held_.shrink_to_fit();
    return faults;
}

}  // namespace tapejoin
