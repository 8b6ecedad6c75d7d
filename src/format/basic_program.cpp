#include "basic_program.h"

#include <algorithm>
#include <charconv>

#include "cassette_format.h"
#include "shown_text.h"

namespace tapejoin {
namespace {

bool is_capital(char c) {
    return c >= 'A' && c <= 'Z';
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

char raised(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Whether `word` stands at the start of `rest`, letters compared as capitals.
bool word_starts(std::string_view rest, std::string_view word) {
    if (rest.size() < word.size()) {
        return false;
    }
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (raised(rest[i]) != word[i]) {
            return false;
        }
    }
    return true;
}

struct Match {
    bool function = false;
    std::uint8_t token = 0;
    std::size_t length = 0;
};

// The machine's search: every statement word in ROM order, then every
// function word; the first that the text starts with wins, not the longest.
std::optional<Match> find_keyword(std::string_view rest, BasicDialect dialect) {
    const KeywordTables tables = keyword_tables(dialect);
    for (const bool function : {false, true}) {
        const auto words = function ? tables.functions : tables.statements;
        for (std::size_t i = 0; i < words.size(); ++i) {
            if (word_starts(rest, words[i])) {
                return Match{function, static_cast<std::uint8_t>(FIRST_TOKEN + i), words[i].size()};
            }
        }
    }
    return std::nullopt;
}

// Crunches one line: the loop of the machine's crunching routine, step by step.
class Cruncher {
public:
    Cruncher(std::string_view text, BasicDialect dialect) : text_(text), dialect_(dialect) {}

    CrunchedLine run() {
        while (next_ < text_.size()) {
            step();
        }
        return std::move(line_);
    }

private:
    void step() {
        const char c = raised_unless_data(text_[next_]);
        // After a word that is no keyword, its letters and digits go in as they are.
        if (in_name_) {
            if (is_capital(c) || is_digit(c)) {
                put(c);
                return;
            }
            in_name_ = false;
        }
        if (c == ' ') {
            put(c);
        } else if (c == '"') {
            put(c);
            copy_until('"');
        } else if (in_data_) {
            put(text_[next_]);
            end_statement_at(text_[next_ - 1]);
        } else if (c == '?') {
            put_token(TOKEN_PRINT, 1, false);
        } else if (c == '\'') {
            put_byte(':');
            put_token(TOKEN_APOSTROPHE, 1, false);
            copy_until('\0');
        } else if (c >= '0' && c <= ';') {  // digits, ':' and ';' are never crunched
            put(c);
            end_statement_at(c);
        } else {
            crunch_word(c);
        }
    }

    void crunch_word(char first) {
        const auto match = find_keyword(text_.substr(next_), dialect_);
        if (!match) {
            put(first);
            in_name_ = is_capital(first);
            return;
        }
        if (match->function) {
            put_byte(FUNCTION_PREFIX);
        } else if (match->token == TOKEN_ELSE) {
            put_byte(':');
        }
        put_token(match->token, match->length, true);
        if (!match->function && match->token == TOKEN_DATA) {
            in_data_ = true;
        } else if (!match->function && match->token == TOKEN_REM) {
            copy_until('\0');
        }
    }

    // Copies a string or a comment as it stands, up to and with `delimiter`.
    void copy_until(char delimiter) {
        while (next_ < text_.size()) {
            const char c = text_[next_];
            put_byte(static_cast<std::uint8_t>(c));
            line_.typed += c;
            ++next_;
            if (c == delimiter) {
                return;
            }
        }
    }

    // A ':' ends a DATA statement and a name.
    void end_statement_at(char c) {
        if (c == ':') {
            in_data_ = false;
            in_name_ = false;
        }
    }

    [[nodiscard]] char raised_unless_data(char c) const { return in_data_ ? c : raised(c); }

    void put(char c) {
        put_byte(static_cast<std::uint8_t>(c));
        line_.typed += c;
        ++next_;
    }

    void put_token(std::uint8_t token, std::size_t length, bool spelled) {
        put_byte(token);
        for (std::size_t i = 0; i < length; ++i) {
            line_.typed += spelled ? raised(text_[next_ + i]) : text_[next_ + i];
        }
        next_ += length;
    }

    void put_byte(std::uint8_t byte) { line_.bytes.push_back(byte); }

    std::string_view text_;
    BasicDialect dialect_;
    std::size_t next_ = 0;
    bool in_name_ = false;
    bool in_data_ = false;
    CrunchedLine line_;
};

void append_escaped(std::string& to, std::uint8_t byte) {
    to.append("\\x");
    append_hex(to, byte, 2);
}

std::optional<std::string> unprintable_problem(std::string_view text) {
    const auto* const unprintable = std::find_if(
        text.begin(), text.end(), [](char c) { return !is_printable(static_cast<std::uint8_t>(c)); });
    if (unprintable == text.end()) {
        return std::nullopt;
    }
    std::string reason = "a character outside printable ASCII (";
    append_escaped(reason, static_cast<std::uint8_t>(*unprintable));
    return reason + ")";
}

// One text line as a program line, or why it cannot be one.
struct LineReading {
    std::optional<ProgramLine> line;
    std::optional<std::string> problem;
};

LineReading read_line(std::string_view text, BasicDialect dialect) {
    if (const auto problem = unprintable_problem(text)) {
        return {std::nullopt, problem};
    }
    std::size_t at = text.find_first_not_of(' ');
    const std::size_t digits_end = text.find_first_not_of("0123456789", at);
    const std::string_view digits = text.substr(at, digits_end - at);
    if (digits.empty()) {
        return {std::nullopt, "a line without a number"};
    }
    unsigned long number = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (error != std::errc() || number > MAX_LINE_NUMBER) {
        return {std::nullopt,
                "line number " + std::string(digits) + " is over " + std::to_string(MAX_LINE_NUMBER)};
    }
    at = std::min(text.find_first_not_of(' ', digits_end), text.size());
    if (at == text.size()) {
        // Typed alone, a line number deletes that line: nothing to store.
        return {std::nullopt, "line " + std::string(digits) + " holds only its number"};
    }
    ProgramLine line;
    line.number = static_cast<std::uint16_t>(number);
    line.crunched = crunch_line(text.substr(at), dialect);
    if (line.crunched.bytes.size() > MAX_CRUNCHED_LINE) {
        return {std::nullopt, "line " + std::to_string(number) + " crunches to " +
                                  std::to_string(line.crunched.bytes.size()) +
                                  " bytes; the machine's line buffer holds " +
                                  std::to_string(MAX_CRUNCHED_LINE)};
    }
    return {line, std::nullopt};
}

}  // namespace

CrunchedLine crunch_line(std::string_view text, BasicDialect dialect) {
    return Cruncher(text, dialect).run();
}

ParsedProgram parse_program(std::string_view text, BasicDialect dialect) {
    ParsedProgram program;
    std::size_t text_line = 0;
    while (!text.empty()) {
        ++text_line;
        // CR is the machine's own line end, LF a PC's, CR LF both at once.
        const std::size_t end = std::min(text.find_first_of("\r\n"), text.size());
        const std::string_view line = text.substr(0, end);
        const bool cr_lf = text.substr(end).starts_with("\r\n");
        text.remove_prefix(std::min(end + (cr_lf ? 2 : 1), text.size()));
        if (line.find_first_not_of(' ') == std::string_view::npos) {
            continue;
        }
        LineReading reading = read_line(line, dialect);
        if (reading.problem) {
            program.problem = ProgramProblem{text_line, *reading.problem};
            return program;
        }
        if (!program.lines.empty() && reading.line->number <= program.lines.back().number) {
            program.problem =
                ProgramProblem{text_line, "line numbers not rising: " + std::to_string(reading.line->number) +
                                              " after " + std::to_string(program.lines.back().number)};
            return program;
        }
        program.lines.push_back(std::move(*reading.line));
    }
    return program;
}

std::optional<std::vector<std::uint8_t>> link_program(std::span<const ProgramLine> lines,
                                                      std::uint16_t first_line) {
    std::vector<std::uint8_t> bytes;
    std::uint32_t address = first_line;
    constexpr std::uint32_t MEMORY_TOP = 0x10000;
    for (const ProgramLine& line : lines) {
        address += static_cast<std::uint32_t>(LINE_HEADER_SIZE + line.crunched.bytes.size() + 1);
        if (address >= MEMORY_TOP) {
            return std::nullopt;
        }
        const auto next = big_endian_bytes(static_cast<std::uint16_t>(address));
        const auto number = big_endian_bytes(line.number);
        bytes.insert(bytes.end(), next.begin(), next.end());
        bytes.insert(bytes.end(), number.begin(), number.end());
        bytes.insert(bytes.end(), line.crunched.bytes.begin(), line.crunched.bytes.end());
        bytes.push_back(LINE_END);
    }
    if (address + 2 > MEMORY_TOP) {
        return std::nullopt;
    }
    bytes.push_back(LINE_END);  // the next-line address 0x0000 that ends the program
    bytes.push_back(LINE_END);
    return bytes;
}

std::string ascii_program(std::span<const ProgramLine> lines) {
    std::string text;
    for (const ProgramLine& line : lines) {
        text.append(std::to_string(line.number)).append(" ").append(line.crunched.typed) += ASCII_LINE_END;
    }
    return text;
}

std::string_view describe(ProgramFaultKind kind) {
    switch (kind) {
        case ProgramFaultKind::unknown_token: return "a token no keyword of the dialect has";
        case ProgramFaultKind::unprintable_byte: return "a byte outside printable ASCII";
        case ProgramFaultKind::cut_short: return "the program ends inside a line, before its end mark";
        case ProgramFaultKind::bytes_after_end: return "bytes after the program's end";
        case ProgramFaultKind::past_memory:
            return "the program runs past the 64 KiB a machine holds; the rest is not listed";
    }
    return "a fault";
}

void ProgramLister::feed(std::span<const std::uint8_t> bytes) {
    for (const std::uint8_t byte : bytes) {
        take(byte);
        ++offset_;
    }
}

void ProgramLister::take(std::uint8_t byte) {
    switch (state_) {
        case State::link:
        case State::number:
            field_[field_bytes_++] = byte;
            if (field_bytes_ < field_.size()) {
                return;
            }
            field_bytes_ = 0;
            if (state_ == State::number) {
                current_ = ListedLine{big_endian_value(field_[0], field_[1]), {}};
                state_ = State::text;
            } else {
                state_ = field_[0] == 0 && field_[1] == 0 ? State::after_end : State::number;
            }
            return;
        case State::text: take_text(byte); return;
        case State::function:
            if (byte == LINE_END) {
                escaped(FUNCTION_PREFIX, ProgramFaultKind::unknown_token, offset_ - 1);
                end_line();
            } else if (const auto word = function_word(dialect_, byte)) {
                current_.text.append(*word);
                state_ = State::text;
            } else {
                escaped(FUNCTION_PREFIX, ProgramFaultKind::unknown_token, offset_ - 1);
                append_escaped(current_.text, byte);
                state_ = State::text;
            }
            return;
        case State::after_end:
            if (!reported_after_end_) {
                fault_({ProgramFaultKind::bytes_after_end, offset_});
                reported_after_end_ = true;
            }
            return;
    }
}

void ProgramLister::take_text(std::uint8_t byte) {
    // LIST does not show the ':' that crunching put before an ELSE or a '.
    if (colon_held_ && (byte == TOKEN_ELSE || byte == TOKEN_APOSTROPHE)) {
        colon_held_ = false;
    }
    show_colon_if_held();
    if (byte == LINE_END) {
        end_line();
    } else if (byte == ':') {
        colon_held_ = true;
    } else if (byte == FUNCTION_PREFIX) {
        state_ = State::function;
    } else if (byte >= FIRST_TOKEN) {
        if (const auto word = statement_word(dialect_, byte)) {
            current_.text.append(*word);
        } else {
            escaped(byte, ProgramFaultKind::unknown_token, offset_);
        }
    } else if (is_printable(byte)) {
        current_.text += static_cast<char>(byte);
    } else {
        escaped(byte, ProgramFaultKind::unprintable_byte, offset_);
    }
}

void ProgramLister::show_colon_if_held() {
    if (colon_held_) {
        current_.text += ':';
        colon_held_ = false;
    }
}

void ProgramLister::escaped(std::uint8_t byte, ProgramFaultKind kind, std::size_t at) {
    append_escaped(current_.text, byte);
    fault_({kind, at});
}

void ProgramLister::end_line() {
    line_(current_);
    current_ = {};
    state_ = State::link;
}

void ProgramLister::finish() {
    if (state_ == State::after_end) {
        return;
    }
    if (state_ == State::text || state_ == State::function) {
        show_colon_if_held();
        if (state_ == State::function) {
            escaped(FUNCTION_PREFIX, ProgramFaultKind::unknown_token, offset_ - 1);
        }
        fault_({ProgramFaultKind::cut_short, offset_});
        end_line();
        state_ = State::after_end;
        return;
    }
    fault_({ProgramFaultKind::cut_short, offset_});
    state_ = State::after_end;
}

ProgramListing list_program(std::span<const std::uint8_t> bytes, BasicDialect dialect) {
    ProgramListing listing;
    ProgramLister lister(
        dialect, [&listing](const ListedLine& line) { listing.lines.push_back(line); },
        [&listing](const ProgramFault& fault) { listing.faults.push_back(fault); });
    lister.feed(bytes);
    lister.finish();
    return listing;
}

std::optional<BasicFileKind> basic_file_kind(std::uint8_t file_type, std::uint8_t ascii_flag) {
    if (file_type != file_type_byte(FileType::basic)) {
        return std::nullopt;
    }
    return ascii_flag != 0 ? BasicFileKind::ascii : BasicFileKind::tokenized;
}

BasicText::BasicText(BasicFileKind kind, BasicDialect dialect, TextSink line, ProgramLister::FaultSink fault)
    : kind_(kind),
      line_(std::move(line)),
      fault_(std::move(fault)),
      lister_(
          dialect,
          [this](const ListedLine& listed) { line_(std::to_string(listed.number) + " " + listed.text); },
          [this](const ProgramFault& found) { fault_(found); }) {}

void BasicText::feed(std::span<const std::uint8_t> bytes) {
    if (kind_ == BasicFileKind::tokenized) {
        lister_.feed(bytes);
        return;
    }
    for (const std::uint8_t byte : bytes) {
        take_ascii(byte);
        ++offset_;
    }
}

void BasicText::take_ascii(std::uint8_t byte) {
    const bool lf_after_cr = byte == '\n' && after_cr_;
    after_cr_ = byte == '\r';
    if (lf_after_cr) {
        return;
    }
    if (byte == '\r' || byte == '\n') {
        line_(ascii_line_);
        ascii_line_.clear();
    } else if (is_printable(byte)) {
        ascii_line_ += static_cast<char>(byte);
    } else {
        append_escaped(ascii_line_, byte);
        fault_({ProgramFaultKind::unprintable_byte, offset_});
    }
}

void BasicText::finish() {
    if (kind_ == BasicFileKind::tokenized) {
        lister_.finish();
    } else if (!ascii_line_.empty()) {
        line_(ascii_line_);
        ascii_line_.clear();
    }
}

std::vector<std::string> ascii_lines(std::span<const std::uint8_t> bytes) {
    std::vector<std::string> lines;
    BasicText text(
        BasicFileKind::ascii, BasicDialect::coco,
        [&lines](std::string_view line) { lines.emplace_back(line); }, [](const ProgramFault& /*fault*/) {});
    text.feed(bytes);
    text.finish();
    return lines;
}

}  // namespace tapejoin
