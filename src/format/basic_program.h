// A BASIC program as CSAVE writes it, and the machine's two ways with one:
// crunching a typed line into tokens, and listing a tokenized line as LIST
// prints it. Each program line is a 2-byte big-endian address of the next
// line, a 2-byte line number, the crunched text and a 0x00; a next-line
// address of 0x0000 ends the program.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "basic_tokens.h"

namespace tapejoin {

inline constexpr std::size_t LINE_HEADER_SIZE = 4;  // next-line address, line number
inline constexpr std::uint8_t LINE_END = 0x00;
inline constexpr std::uint16_t MAX_LINE_NUMBER = 63999;
// The longest crunched line the machine's line buffer holds; a listed line may be longer.
inline constexpr std::size_t MAX_CRUNCHED_LINE = 249;
// Where BASIC keeps its first line: Color BASIC alone, Extended Color BASIC
// (and the Dragon), and Disk Extended Color BASIC.
inline constexpr std::uint16_t COLOR_BASIC_START = 0x0601;
inline constexpr std::uint16_t EXTENDED_BASIC_START = 0x1E01;
inline constexpr std::uint16_t DISK_BASIC_START = 0x2601;
// An ASCII program's line end.
inline constexpr char ASCII_LINE_END = '\r';

// One typed line crunched as the machine's line editor would: keywords
// outside strings, REM, ' and DATA become tokens; '?' becomes PRINT; ' and
// ELSE get the hidden ':' before them. Lower-case letters outside strings,
// comments and DATA are raised to capitals first, as the machine crunches
// only capitals. `typed` is the text as crunched (raised).
struct CrunchedLine {
    std::vector<std::uint8_t> bytes;
    std::string typed;
};
CrunchedLine crunch_line(std::string_view text, BasicDialect dialect);

// A text program's line as it will be stored: its number and text.
struct ProgramLine {
    std::uint16_t number = 0;
    CrunchedLine crunched;
};

// Why a text program cannot go on tape: `line` counts the text's lines from 1.
struct ProgramProblem {
    std::size_t line = 0;
    std::string reason;
};

struct ParsedProgram {
    std::vector<ProgramLine> lines;
    std::optional<ProgramProblem> problem;
};

// Reads a text program: one "NUMBER TEXT" line per program line, CR, LF or
// CR LF line ends, the last line end optional, blank lines skipped. Stops at the
// first line that cannot go on tape.
ParsedProgram parse_program(std::string_view text, BasicDialect dialect);

// The tokenized program, its next-line addresses counted from `first_line`;
// nothing when it would not fit below the top of memory.
std::optional<std::vector<std::uint8_t>> link_program(std::span<const ProgramLine> lines,
                                                      std::uint16_t first_line);

// The program as an ASCII file holds it: "NUMBER TEXT" lines, each ended by a CR.
std::string ascii_program(std::span<const ProgramLine> lines);

enum class ProgramFaultKind {
    unknown_token,     // a token no table of the dialect holds; shown as \xHH
    unprintable_byte,  // a byte below 0x80 outside printable ASCII; shown as \xHH
    cut_short,         // the bytes end inside a line or before the program's end
    bytes_after_end,   // bytes follow the two 0x00 that end the program
    past_memory,       // the file runs past the 64 KiB a machine addresses; the rest is not listed
};

std::string_view describe(ProgramFaultKind kind);

struct ProgramFault {
    ProgramFaultKind kind = ProgramFaultKind::cut_short;
    std::size_t offset = 0;  // in the program's bytes
};

// One listed line: its number and its text as LIST prints it, whole.
struct ListedLine {
    std::uint16_t number = 0;
    std::string text;
};

// Lists a tokenized program a piece at a time, telling `line` of each line as
// it ends and `fault` of each fault; bytes no table knows are shown as \xHH.
// Every byte is shown or reported: listing never stops early.
class ProgramLister {
public:
    using LineSink = std::function<void(const ListedLine&)>;
    using FaultSink = std::function<void(const ProgramFault&)>;

    ProgramLister(BasicDialect dialect, LineSink line, FaultSink fault)
        : dialect_(dialect), line_(std::move(line)), fault_(std::move(fault)) {}

    void feed(std::span<const std::uint8_t> bytes);
    // The bytes are over: a line or program left open is reported cut short.
    void finish();

private:
    enum class State { link, number, text, function, after_end };
    void take(std::uint8_t byte);
    void take_text(std::uint8_t byte);
    void show_colon_if_held();
    void escaped(std::uint8_t byte, ProgramFaultKind kind, std::size_t at);
    void end_line();

    BasicDialect dialect_;
    LineSink line_;
    FaultSink fault_;
    State state_ = State::link;
    std::size_t offset_ = 0;  // of the byte being taken
    std::array<std::uint8_t, 2> field_{};
    std::size_t field_bytes_ = 0;
    bool colon_held_ = false;  // a ':' that an ELSE or ' after it hides
    ListedLine current_;
    bool reported_after_end_ = false;
};

// The whole program's lines and faults, for a program held in memory.
struct ProgramListing {
    std::vector<ListedLine> lines;
    std::vector<ProgramFault> faults;
};
ProgramListing list_program(std::span<const std::uint8_t> bytes, BasicDialect dialect);

// How a BASIC cassette file holds its program: tokenized as CSAVE writes it,
// or as text (CSAVE "NAME",A), its ASCII flag set.
enum class BasicFileKind { tokenized, ascii };

// The kind of a BASIC file; nothing for a file of another type.
std::optional<BasicFileKind> basic_file_kind(std::uint8_t file_type, std::uint8_t ascii_flag);

// A BASIC file's program as text lines, a piece at a time: a tokenized
// program as LIST shows it ("NUMBER TEXT"), an ASCII program line by line
// (CR, LF or CR LF ends taken off). Bytes outside printable ASCII are shown
// as \xHH and reported, so a line holds printable text only.
class BasicText {
public:
    using TextSink = std::function<void(std::string_view line)>;

    BasicText(BasicFileKind kind, BasicDialect dialect, TextSink line, ProgramLister::FaultSink fault);
    // The lister it holds calls back into it, so it stays where it was made.
    BasicText(const BasicText&) = delete;
    BasicText(BasicText&&) = delete;
    BasicText& operator=(const BasicText&) = delete;
    BasicText& operator=(BasicText&&) = delete;
    ~BasicText() = default;

    void feed(std::span<const std::uint8_t> bytes);
    void finish();

private:
    void take_ascii(std::uint8_t byte);

    BasicFileKind kind_;
    TextSink line_;
    ProgramLister::FaultSink fault_;
    ProgramLister lister_;
    std::string ascii_line_;
    std::size_t offset_ = 0;
    bool after_cr_ = false;
};

// An ASCII program's lines, as BasicText gives them.
std::vector<std::string> ascii_lines(std::span<const std::uint8_t> bytes);

}  // namespace tapejoin
