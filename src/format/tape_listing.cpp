#include "tape_listing.h"

#include <algorithm>
#include <charconv>
#include <ostream>
#include <string_view>

#include "line_buffer.h"
#include "shown_text.h"

namespace tapejoin {
namespace {

void append_address(std::string& to, std::uint16_t address) {
    to += '$';
    append_hex(to, address, 4);
}

void append_number(std::string& to, std::uint64_t value, std::size_t width) {
    std::array<char, 24> digits{};
    auto* const end = std::to_chars(digits.begin(), digits.end(), value).ptr;
    append_right(to, std::string_view(digits.data(), static_cast<std::size_t>(end - digits.data())), width);
}

std::size_t digit_count(std::uint64_t value) {
    std::size_t count = 1;
    for (; value >= 10; value /= 10) {
        ++count;
    }
    return count;
}

void append_shown_name(std::string& to, const NameBytes& name) {
    append_shown_bytes(to, trimmed_name(name));
}

std::string_view type_word(std::uint8_t file_type) {
    switch (static_cast<FileType>(file_type)) {
        case FileType::basic: return "BASIC";
        case FileType::data: return "DATA";
        case FileType::machine_language: return "ML";
    }
    return {};
}

void append_row(std::string& to, const FileSummary& file, const ListingLayout& layout) {
    const NamefileInfo& info = file.info;
    append_number(to, file.number, layout.number);
    to.append("  ");
    append_left(to, file_type_text(info.file_type), 6);
    append_left(to, info.ascii_flag != 0 ? "ASCII" : "BINARY", 8);
    append_left(to, info.gap_flag != 0 ? "GAPS" : "NO GAPS", 9);
    append_address(to, info.load_address);
    to.append("  ");
    append_address(to, info.exec_address);
    append_number(to, file.data_length, layout.length);
    append_number(to, file.data_blocks, layout.blocks);
    append_number(to, file.offset, layout.offset);
    const std::size_t before_name = to.size();
    to.append("  ");
    append_shown_name(to, info.name);
    if (to.size() == before_name + 2) {
        to.resize(before_name);  // no name: no trailing spaces
    }
}

void append_fault(std::string& to, const Fault& fault, std::string_view description) {
    to.append("fault at offset ");
    append_number(to, fault.offset, 0);
    if (fault.file_number) {
        to.append(" (file ");
        append_number(to, *fault.file_number, 0);
        to += ')';
    }
    to.append(": ").append(description);
}

void append_fault(std::string& to, const Fault& fault) {
    append_fault(to, fault, describe(fault.kind));
}

class ListingWriter : public TapeVisitor {
public:
    ListingWriter(std::ostream& out, const ListingLayout& layout, const FaultPlace& place,
                  const ProgramChoice& programs, const FaultName& name, ListingSummary& summary)
        : lines_(out, PIECE),
          layout_(layout),
          place_(place),
          programs_(programs),
          name_(name),
          summary_(summary) {}

    void file_started(const FileSummary& file) override { programs_.file_started(file); }
    void data_read(const FileSummary& file, std::span<const std::uint8_t> data) override {
        programs_.data_read(file, data);
    }
    void file_ended(const FileSummary& file) override {
        append_row(lines_.line(), file, layout_);
        lines_.end_line();
        ++summary_.files;
        summary_.faults += programs_.file_ended(file, [this](std::string_view line) {
            lines_.line().append(line);
            lines_.end_line();
        });
    }
    void fault_found(const Fault& fault) override {
        if (place_) {
            place_(lines_.line(), fault);
        }
        const std::optional<std::string_view> other = name_ ? name_(fault) : std::nullopt;
        append_fault(lines_.line(), fault, other.value_or(describe(fault.kind)));
        lines_.end_line();
        ++summary_.faults;
    }

    void flush() { lines_.flush(); }

private:
    static constexpr std::size_t PIECE = std::size_t{64} * 1024;

    LineBuffer lines_;
    const ListingLayout& layout_;
    const FaultPlace& place_;
    ProgramRows programs_;
    const FaultName& name_;
    ListingSummary& summary_;
};

}  // namespace

std::string shown_name(const NameBytes& name) {
    std::string text;
    append_shown_name(text, name);
    return text;
}

std::string file_type_text(std::uint8_t file_type) {
    if (!type_word(file_type).empty()) {
        return std::string(type_word(file_type));
    }
    return hex_text(file_type, 2);
}

ListingLayout layout_for(std::optional<std::uint64_t> image_size) {
    ListingLayout layout;
    if (image_size) {
        const std::size_t most_files = digit_count(*image_size / 4);
        const std::size_t most_bytes = digit_count(*image_size);
        layout.number = std::max(layout.number, most_files);
        layout.length = std::max(layout.length, most_bytes + 2);
        layout.blocks = std::max(layout.blocks, most_files + 2);
        layout.offset = std::max(layout.offset, most_bytes + 2);
    }
    return layout;
}

std::string listing_header(const ListingLayout& layout) {
    std::string text;
    append_right(text, "#", layout.number);
    text.append("  TYPE  MODE    GAPS     LOAD   EXEC ");
    append_right(text, "LENGTH", layout.length);
    append_right(text, "BLOCKS", layout.blocks);
    append_right(text, "OFFSET", layout.offset);
    return text.append("  NAME");
}

std::string listing_row(const FileSummary& file, const ListingLayout& layout) {
    std::string text;
    append_row(text, file, layout);
    return text;
}

std::string fault_line(const Fault& fault) {
    std::string text;
    append_fault(text, fault);
    return text;
}

ListingSummary list_image(std::istream& in, std::ostream& out, const ListingLayout& layout,
                          const FaultPlace& place, const ProgramChoice& programs, const FaultName& name) {
    ListingSummary summary;
    out << listing_header(layout) << '\n';
    ListingWriter writer(out, layout, place, programs, name, summary);
    summary.read_failed = read_cassette(in, writer) == ReadOutcome::read_failed;
    writer.flush();
    return summary;
}

}  // namespace tapejoin
