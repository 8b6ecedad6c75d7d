// Any bytes as a tokenized BASIC program, in both dialects, listed whole and a
// byte at a time; and the same bytes as a text program, crunched, linked and
// listed back. The listing must end, show only printable text, and agree with itself.
//
// Input: one byte whose lowest bit chooses the dialect, then the program.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "basic_program.h"

namespace {

void require(bool holds, const char* what) {
    if (!holds) {
        static_cast<void>(std::fprintf(stderr, "broken: %s\n", what));
        std::abort();
    }
}

bool printable(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

void list_tokenized(std::span<const std::uint8_t> bytes, tapejoin::BasicDialect dialect) {
    const tapejoin::ProgramListing whole = tapejoin::list_program(bytes, dialect);
    std::size_t last_offset = 0;
    for (const tapejoin::ProgramFault& fault : whole.faults) {
        require(fault.offset <= bytes.size(), "a fault lies within the program");
        require(fault.offset >= last_offset, "faults in order");
        last_offset = fault.offset;
    }
    for (const tapejoin::ListedLine& line : whole.lines) {
        require(printable(line.text), "a listed line is printable text");
    }

    tapejoin::ProgramListing pieces;
    tapejoin::ProgramLister lister(
        dialect, [&pieces](const tapejoin::ListedLine& line) { pieces.lines.push_back(line); },
        [&pieces](const tapejoin::ProgramFault& fault) { pieces.faults.push_back(fault); });
    for (const std::uint8_t byte : bytes) {
        lister.feed(std::span(&byte, 1));
    }
    lister.finish();
    require(pieces.lines.size() == whole.lines.size(), "pieces list the lines the whole lists");
    for (std::size_t i = 0; i < pieces.lines.size(); ++i) {
        require(pieces.lines[i].number == whole.lines[i].number, "the same line numbers");
        require(pieces.lines[i].text == whole.lines[i].text, "the same line text");
    }
    require(pieces.faults.size() == whole.faults.size(), "the same faults");
}

std::string listed_text(const tapejoin::ProgramListing& listing) {
    std::string text;
    for (const tapejoin::ListedLine& line : listing.lines) {
        text.append(std::to_string(line.number)).append(" ").append(line.text) += '\n';
    }
    return text;
}

// What the machine crunches, LIST shows so that it crunches to the same bytes
// again; '?' is the one word LIST spells out that may then join a name before it.
void crunch_text(std::string_view text, tapejoin::BasicDialect dialect) {
    const tapejoin::ParsedProgram program = tapejoin::parse_program(text, dialect);
    if (program.problem) {
        return;
    }
    for (const tapejoin::ProgramLine& line : program.lines) {
        require(line.crunched.bytes.size() <= tapejoin::MAX_CRUNCHED_LINE, "a line fits the line buffer");
    }
    const auto bytes = tapejoin::link_program(program.lines, tapejoin::EXTENDED_BASIC_START);
    require(bytes.has_value(), "a parsed program of under a megabyte of text fits above 0x1E01");
    const tapejoin::ProgramListing listing = tapejoin::list_program(*bytes, dialect);
    require(listing.faults.empty(), "a crunched program lists without a fault");
    require(listing.lines.size() == program.lines.size(), "every line listed");
    if (text.find('?') != std::string_view::npos) {
        return;
    }
    const tapejoin::ParsedProgram again = tapejoin::parse_program(listed_text(listing), dialect);
    require(!again.problem, "a listing parses");
    require(tapejoin::link_program(again.lines, tapejoin::EXTENDED_BASIC_START) == bytes,
            "a listing crunches to the bytes it was listed from");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const auto dialect = (data[0] & 1U) != 0 ? tapejoin::BasicDialect::dragon : tapejoin::BasicDialect::coco;
    const std::span<const std::uint8_t> program(data + 1, size - 1);
    list_tokenized(program, dialect);
    crunch_text(std::string_view(reinterpret_cast<const char*>(program.data()), program.size()), dialect);
    return 0;
}
