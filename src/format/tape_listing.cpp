#include "tape_listing.h"

#include <ostream>
#include <string_view>

namespace tapejoin {
namespace {

constexpr std::uint8_t FIRST_PRINTABLE = 0x20;
constexpr std::uint8_t LAST_PRINTABLE = 0x7E;

// `digits` hex digits of `value`, in capitals.
std::string hex_digits(unsigned value, int digits) {
    constexpr std::string_view DIGITS = "0123456789ABCDEF";
    std::string text(static_cast<std::size_t>(digits), '0');
    for (int i = digits - 1; i >= 0; --i, value >>= 4U) {
        text[static_cast<std::size_t>(i)] = DIGITS[value & 0xFU];
    }
    return text;
}

std::string hex_address(std::uint16_t address) {
    return std::string("$").append(hex_digits(address, 4));
}

// Pads or right-aligns a cell to its column's width.
std::string left(const std::string& text, std::size_t width) {
    return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}
std::string right(const std::string& text, std::size_t width) {
    return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

class ListingCollector : public TapeVisitor {
public:
    explicit ListingCollector(ImageListing& listing) : listing_(listing) {}
    void file_ended(const FileSummary& file) override { listing_.files.push_back(file); }
    void fault_found(const Fault& fault) override { listing_.faults.push_back(fault); }

private:
    ImageListing& listing_;
};

}  // namespace

std::string shown_name(const NameBytes& name) {
    std::string text;
    for (const std::uint8_t byte : trimmed_name(name)) {
        if (byte >= FIRST_PRINTABLE && byte <= LAST_PRINTABLE) {
            text += static_cast<char>(byte);
        } else {
            text.append("\\x").append(hex_digits(byte, 2));
        }
    }
    return text;
}

std::string file_type_text(std::uint8_t file_type) {
    switch (static_cast<FileType>(file_type)) {
        case FileType::basic: return "BASIC";
        case FileType::data: return "DATA";
        case FileType::machine_language: return "ML";
    }
    return std::string("0x").append(hex_digits(file_type, 2));
}

std::string listing_header() {
    return right("#", 5) + "  " + left("NAME", 10) + left("TYPE", 6) + left("MODE", 8) + left("GAPS", 9) +
           left("LOAD", 7) + left("EXEC", 5) + right("LENGTH", 8) + right("BLOCKS", 8) + right("OFFSET", 12);
}

std::string listing_row(const FileSummary& file) {
    const NamefileInfo& info = file.info;
    return right(std::to_string(file.number), 5) + "  " + left(shown_name(info.name), 10) +
           left(file_type_text(info.file_type), 6) + left(info.ascii_flag != 0 ? "ASCII" : "BINARY", 8) +
           left(info.gap_flag != 0 ? "GAPS" : "NO GAPS", 9) + left(hex_address(info.load_address), 7) +
           left(hex_address(info.exec_address), 5) + right(std::to_string(file.data_length), 8) +
           right(std::to_string(file.data_blocks), 8) + right(std::to_string(file.offset), 12);
}

std::string fault_line(const Fault& fault) {
    std::string line = "fault at offset " + std::to_string(fault.offset);
    if (fault.file_number) {
        line += " (file " + std::to_string(*fault.file_number) + ")";
    }
    return line + ": " + describe(fault.kind);
}

ImageListing list_image(std::istream& in) {
    ImageListing listing;
    ListingCollector collector(listing);
    listing.read_failed = read_cassette(in, collector) == ReadOutcome::read_failed;
    return listing;
}

void print_listing(const ImageListing& listing, std::ostream& out) {
    out << listing_header() << '\n';
    for (const FileSummary& file : listing.files) {
        out << listing_row(file) << '\n';
    }
    for (const Fault& fault : listing.faults) {
        out << fault_line(fault) << '\n';
    }
}

}  // namespace tapejoin
