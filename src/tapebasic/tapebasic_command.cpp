#include "tapebasic_command.h"

#include <array>
#include <charconv>
#include <filesystem>
#include <optional>
#include <ostream>
#include <span>
#include <string_view>
#include <vector>

#include "basic_program.h"
#include "cassette_writer.h"
#include "file_io.h"
#include "shown_text.h"
#include "tape_listing.h"
#include "tool_options.h"

namespace tapejoin {
namespace {

constexpr std::string_view USAGE =
    "Usage: tapebasic [--ascii] [--dialect coco|dragon] [--load ADDR] PROGRAM.bas IMAGE.cas [TAPENAME]\n"
    "Puts a BASIC program written as text on a cassette image as one BASIC file,\n"
    "tokenized exactly as the machine crunches it; a missing image is made.\n"
    "\n"
    "  --ascii         put the text itself on tape, as CSAVE \"NAME\",A does: CR line\n"
    "                  ends, a file with gaps\n"
    "  --dialect D     coco (the default: Color, Extended and Disk Extended Color\n"
    "                  BASIC) or dragon (the Dragon 32 and 64, and DragonDOS)\n"
    "  --load ADDR     where BASIC keeps the program's first line, which the links\n"
    "                  between lines count from: 0x1E01 (the default: Extended Color\n"
    "                  BASIC, the Dragon), 0x2601 under Disk BASIC, 0x0601 with\n"
    "                  Color BASIC alone\n"
    "  --              end of the options: a name after it may begin with '-'\n"
    "  --help          show this text\n"
    "  --version       show the version\n"
    "\n"
    "Each line of PROGRAM is NUMBER TEXT, keywords in any case; CR, LF or CR LF line\n"
    "ends. TAPENAME defaults to PROGRAM's name without its extension, in capitals,\n"
    "cut to 8 characters.\n"
    "\n"
    "Exit status: 0 appended, 1 a program that cannot go on tape (the image is left\n"
    "as it was), 2 a usage or I/O error.\n";

constexpr ToolText TOOL{"tapebasic", USAGE};

// A text longer than this is no program any of the machines could hold.
constexpr std::size_t MAX_PROGRAM_TEXT = std::size_t{1024} * 1024;

struct Request {
    StandardOptions standard;
    bool ascii = false;
    BasicDialect dialect = BasicDialect::coco;
    std::optional<std::uint16_t> first_line;
    std::vector<std::string> names;
};

// 0x1E01, $1E01 or 7681.
std::optional<std::uint16_t> address_from(std::string_view text) {
    int base = 10;
    if (text.starts_with("0x") || text.starts_with("0X")) {
        text.remove_prefix(2);
        base = 16;
    } else if (text.starts_with('$')) {
        text.remove_prefix(1);
        base = 16;
    }
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value > 0xFFFF) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

std::optional<std::string> parse(std::span<const std::string> arguments, Request& request) {
    return walk_arguments(
        arguments, request.standard, request.names,
        [&request](const std::string& option, OptionValues& values) {
            if (option == "--ascii") {
                request.ascii = true;
                return OptionReply{};
            }
            if (option == "--dialect") {
                return take_dialect(values, request.dialect);
            }
            if (option == "--load") {
                request.first_line = address_from(values.take().value_or(""));
                return request.first_line
                           ? OptionReply{}
                           : OptionReply{true,
                                         "--load takes an address from 0 to 0xFFFF (0x1E01, $1E01 or 7681)"};
            }
            return UNKNOWN_OPTION;
        },
        [&request]() -> std::optional<std::string> {
            if (request.names.size() < 2 || request.names.size() > 3) {
                return "name one program, one cassette image and at most one tape name";
            }
            if (request.ascii && request.first_line) {
                return "--load is for a tokenized program; --ascii puts the text itself on tape";
            }
            return std::nullopt;
        });
}

// The whole of a small file, or why it could not be read.
struct ReadText {
    std::string text;
    std::optional<std::string> problem;
    bool too_long = false;
    std::optional<FileIdentity> identity;  // the program file, which must not become the image
};

ReadText read_program_text(const std::string& name) {
    ReadText read;
    InputFile file(name);
    if (!file.is_open()) {
        read.problem = file.reason();
        return read;
    }
    read.identity = file.identity();
    std::array<char, 16384> piece{};
    std::istream& in = file.stream();
    while (in) {
        in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
        read.text.append(piece.data(), static_cast<std::size_t>(in.gcount()));
        if (read.text.size() > MAX_PROGRAM_TEXT) {
            read.too_long = true;
            return read;
        }
    }
    if (in.bad()) {
        read.problem = file.reason();
    }
    return read;
}

// The program file's name without folder or extension: the tape name's source.
std::string default_tape_name(const std::string& program_name) {
    return std::filesystem::path(program_name).stem().string();
}

struct Composed {
    std::vector<std::uint8_t> data;
    NamefileInfo namefile;
};

// The cassette file's contents and namefile; CSAVE leaves the namefile's two
// addresses as they happened to be, so they are written as zero.
std::optional<Composed> compose(const Request& request, const ParsedProgram& program,
                                const std::string& name) {
    Composed composed;
    composed.namefile.name = name_field(name);
    composed.namefile.file_type = file_type_byte(FileType::basic);
    if (request.ascii) {
        const std::string text = ascii_program(program.lines);
        composed.data.assign(text.begin(), text.end());
        composed.namefile.ascii_flag = FLAG_SET;
        composed.namefile.gap_flag = FLAG_SET;
        return composed;
    }
    auto bytes = link_program(program.lines, request.first_line.value_or(EXTENDED_BASIC_START));
    if (!bytes) {
        return std::nullopt;
    }
    composed.data = std::move(*bytes);
    return composed;
}

}  // namespace

int run_tapebasic(std::span<const std::string> arguments, std::ostream& out, std::ostream& err) {
    Request request;
    if (const auto status = answer_before_work(TOOL, parse(arguments, request), request.standard, out, err,
                                               TAPEBASIC_TROUBLE)) {
        return *status;
    }
    // The names as typed open the files; messages show them escaped.
    const std::string& program_path = request.names[0];
    const std::string& image_path = request.names[1];
    const std::string program_name = shown_text(program_path);
    const std::string image_name = shown_text(image_path);
    const std::string tape_name =
        request.names.size() > 2 ? request.names[2] : default_tape_name(program_path);

    const ReadText read = read_program_text(program_path);
    if (read.problem) {
        err << "tapebasic: cannot read " << program_name << ": " << *read.problem << "\n";
        return TAPEBASIC_TROUBLE;
    }
    const auto refuse = [&](const std::string& why) {
        err << "tapebasic: " << why << "; " << image_name << " is left as it was\n";
        return TAPEBASIC_REFUSED;
    };
    if (read.too_long) {
        return refuse(program_name + " is over " + std::to_string(MAX_PROGRAM_TEXT / 1024) +
                      " KiB, more than any of the machines holds");
    }
    const ParsedProgram program = parse_program(read.text, request.dialect);
    if (program.problem) {
        return refuse(program_name + ":" + std::to_string(program.problem->line) + ": " +
                      program.problem->reason);
    }
    const auto composed = compose(request, program, tape_name);
    if (!composed) {
        return refuse(program_name + " does not fit in memory above " +
                      hex_text(request.first_line.value_or(EXTENDED_BASIC_START), 4));
    }

    ByteSink cassette_file;
    write_named_file(cassette_file, composed->namefile, composed->data);
    const auto program_file = read.identity ? std::span(&*read.identity, 1) : std::span<const FileIdentity>();
    const AppendResult appended = append_whole(image_path, cassette_file, program_file);
    if (appended == AppendResult::same_as_input) {
        err << "tapebasic: " << image_name << " is the program itself; it is left as it was\n";
        return TAPEBASIC_TROUBLE;
    }
    if (appended != AppendResult::appended) {
        err << "tapebasic: cannot write " << image_name << "; it is left as it was\n";
        return TAPEBASIC_TROUBLE;
    }
    // An image sent to standard output gets no message inside it.
    std::ostream& said = leads_to_standard_output(image_path) ? err : out;
    said << "appended " << shown_name(composed->namefile.name) << " to " << image_name << ": "
         << program.lines.size() << (program.lines.size() == 1 ? " line, " : " lines, ")
         << composed->data.size() << (request.ascii ? " bytes of text\n" : " bytes tokenized\n");
    return TAPEBASIC_APPENDED;
}

}  // namespace tapejoin
