#include "scan_report.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <ostream>

#include "cassette_format.h"
#include "shown_text.h"
#include "tape_signal.h"

namespace tapejoin {
namespace {

// A cycle the recording opens inside began before its first sample: that place is the recording's start.
std::string seconds_text(double seconds) {
    std::array<char, 32> text{};
    static_cast<void>(std::snprintf(text.data(), text.size(), "%.3f", std::max(seconds, 0.0)));
    return text.data();
}

std::string whole_text(double value) {
    return std::to_string(static_cast<long long>(std::llround(value)));
}

std::string block_type_text(std::uint8_t type) {
    switch (type) {
        case BLOCK_NAMEFILE: return "NAMEFILE";
        case BLOCK_DATA: return "DATA";
        case BLOCK_EOF: return "EOF";
        default: return hex_text(type, 2);
    }
}

// A block cut short and completed with zeros, as the listing names it: as --blocks does, "cut short".
constexpr std::string_view CUT_BLOCK_TEXT = "block cut short, its missing bytes written as zeros";
constexpr std::string_view CUT_BLOCK_CELL = "cut short";

std::string tone_text(double hz) {
    return hz > 0 && std::isfinite(hz) ? whole_text(hz) : "-";
}

// The notes on a recording, as lines of the listing in the order of the recording.
class NoteLines {
public:
    NoteLines(const HeardTape& tape, InputKind kind) : notes_(tape.notes()), kind_(kind) {}
    // The lines of what stands before `place` and was not yet told.
    std::string before(double place) {
        std::string lines;
        for (; next_ < notes_.size() && notes_[next_].seconds < place; ++next_) {
            const HeardNote& note = notes_[next_];
            lines.append(place_text(kind_, note.seconds)).append(": ");
            if (note.length > 0) {
                lines.append(seconds_text(note.length)).append(" s of signal in which no block was heard\n");
            } else {
                lines.append("doubtful block at offset ")
                    .append(std::to_string(note.offset))
                    .append(": its checksum matches, but a bit of it was heard with little margin\n");
            }
        }
        return lines;
    }
    [[nodiscard]] std::size_t told() const { return next_; }

private:
    const std::vector<HeardNote>& notes_;
    InputKind kind_;
    std::size_t next_ = 0;
};

}  // namespace

std::string place_text(InputKind kind, double at) {
    if (kind == InputKind::recording) {
        return "at " + seconds_text(at) + " s";
    }
    return "at input bit " + whole_text(at);
}

std::string block_header(InputKind kind) {
    return right_cell(kind == InputKind::recording ? "SECONDS" : "INPUT BIT", 12) + "  " +
           left_cell("TYPE", 10) + right_cell("LENGTH", 6) + "  " + left_cell("CHECKSUM", 10) +
           right_cell("ZERO HZ", 8) + right_cell("ONE HZ", 8) + right_cell("OFFSET", 12);
}

std::string block_row(InputKind kind, const HeardBlock& block) {
    const std::string place =
        kind == InputKind::recording ? seconds_text(block.place) : whole_text(block.place);
    const std::string checksum = block.cut_short          ? std::string(CUT_BLOCK_CELL)
                                 : block.doubtful()       ? "doubtful"
                                 : block.checksum_matches ? "good"
                                                          : "bad";
    return right_cell(place, 12) + "  " + left_cell(block_type_text(block.type), 10) +
           right_cell(std::to_string(block.length), 6) + "  " + left_cell(checksum, 10) +
           right_cell(tone_text(block.zero_hz), 8) + right_cell(tone_text(block.one_hz), 8) +
           right_cell(std::to_string(block.offset), 12);
}

std::string machine_block_header() {
    return right_cell("SECONDS", 12) + "  " + left_cell("TYPE", 10) + right_cell("LENGTH", 6) + "  " +
           left_cell("CHECKSUM", 10) + right_cell("MARGIN", 8) + right_cell("OFFSET", 12);
}

std::string machine_block_row(const MachineBlock& block, std::uint64_t offset) {
    const std::string checksum =
        block.cut_short ? std::string(CUT_BLOCK_CELL) : (block.checksum_matches ? "good" : "bad");
    return right_cell(seconds_text(block.seconds), 12) + "  " + left_cell(block_type_text(block.type), 10) +
           right_cell(std::to_string(block.length), 6) + "  " + left_cell(checksum, 10) +
           right_cell(std::to_string(block.margin), 8) + right_cell(std::to_string(offset), 12);
}

void BlockRows::block_heard(const HeardBlock& block) {
    if (!started_) {
        out_ << block_header(kind_) << '\n';
        started_ = true;
    }
    out_ << block_row(kind_, block) << '\n';
}

void BlockRows::finish() {
    if (started_) {
        out_ << '\n';
    }
}

std::string note_lines(const HeardTape& tape, InputKind kind) {
    return NoteLines(tape, kind).before(std::numeric_limits<double>::infinity());
}

ListingSummary print_scan_report(const HeardTape& tape, std::istream& image, std::uint64_t image_size,
                                 InputKind kind, const ProgramChoice& programs, std::ostream& out) {
    const double units_per_byte = kind == InputKind::recording ? NOMINAL_BYTE_SECONDS : BITS_PER_BYTE;
    // Each such line goes out just ahead of the first fault that stands after it, the rest at the end.
    NoteLines notes(tape, kind);
    const auto place = [&](std::string& line, const Fault& fault) {
        const double at = tape.place_of(fault.offset, units_per_byte);
        line.append(notes.before(at)).append(place_text(kind, at)).append(": ");
    };
    // A block cut short and completed with zeros reads as one whose checksum fails.
    const auto name = [&tape](const Fault& fault) -> std::optional<std::string_view> {
        if (fault.kind == FaultKind::bad_checksum && tape.cut_short_at(fault.offset)) {
            return CUT_BLOCK_TEXT;
        }
        return std::nullopt;
    };
    ListingSummary summary = list_image(image, out, layout_for(image_size), place, programs, name);
    out << notes.before(std::numeric_limits<double>::infinity());
    summary.faults += notes.told();
    return summary;
}

}  // namespace tapejoin
