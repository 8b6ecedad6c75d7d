#include "scan_report.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <ostream>

#include "cassette_format.h"
#include "shown_text.h"

namespace tapejoin {
namespace {

std::string seconds_text(double seconds) {
    std::array<char, 32> text{};
    static_cast<void>(std::snprintf(text.data(), text.size(), "%.3f", seconds));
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

// tapelist's lines for the new image, each fault led by where it stands in the input.
class ScanListing : public TapeVisitor {
public:
    ScanListing(const HeardTape& tape, InputKind kind, const ListingLayout& layout, ListingSummary& summary,
                std::ostream& out)
        : tape_(tape), kind_(kind), layout_(layout), summary_(summary), out_(out) {}

    void file_ended(const FileSummary& file) override {
        out_ << listing_row(file, layout_) << '\n';
        ++summary_.files;
    }
    void fault_found(const Fault& fault) override {
        const double units_per_byte = kind_ == InputKind::recording ? NOMINAL_BYTE_SECONDS : BITS_PER_BYTE;
        const bool completed_cut = fault.kind == FaultKind::bad_checksum && tape_.cut_short_at(fault.offset);
        out_ << place_text(kind_, tape_.place_of(fault.offset, units_per_byte)) << ": "
             << (completed_cut ? fault_line(fault, CUT_BLOCK_TEXT) : fault_line(fault)) << '\n';
        ++summary_.faults;
    }

private:
    const HeardTape& tape_;
    InputKind kind_;
    ListingLayout layout_;
    ListingSummary& summary_;
    std::ostream& out_;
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
        kind == InputKind::recording ? seconds_text(block.seconds) : whole_text(block.seconds);
    const std::string checksum =
        block.cut_short ? std::string(CUT_BLOCK_CELL) : (block.checksum_matches ? "good" : "bad");
    return right_cell(place, 12) + "  " + left_cell(block_type_text(block.type), 10) +
           right_cell(std::to_string(block.length), 6) + "  " + left_cell(checksum, 10) +
           right_cell(tone_text(block.zero_hz), 8) + right_cell(tone_text(block.one_hz), 8) +
           right_cell(std::to_string(block.offset), 12);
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

ListingSummary print_scan_report(const HeardTape& tape, std::istream& image, std::uint64_t image_size,
                                 InputKind kind, std::ostream& out) {
    ListingSummary summary;
    const ListingLayout layout = layout_for(image_size);
    out << listing_header(layout) << '\n';
    ScanListing listing(tape, kind, layout, summary, out);
    summary.read_failed = read_cassette(image, listing) == ReadOutcome::read_failed;
    return summary;
}

}  // namespace tapejoin
