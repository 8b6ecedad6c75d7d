#include "tapescan_command.h"

#include <algorithm>
#include <array>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string_view>
#include <vector>

#include "cassette_format.h"
#include "file_io.h"
#include "machine_hearing.h"
#include "relay_buffer.h"
#include "scan_report.h"
#include "shown_text.h"
#include "tape_hearing.h"
#include "tape_listing.h"
#include "tool_options.h"
#include "wav_file.h"

namespace tapejoin {
namespace {

constexpr std::string_view USAGE =
    "Usage: tapescan [--channel left|right|mix] [--blocks] [--machine]\n"
    "                [--basic [--dialect coco|dragon]] IN.wav OUT.cas\n"
    "Hears a recording of a cassette tape and writes what it holds as a cassette image.\n"
    "An IN whose name does not end in .wav and that has no RIFF header is read as a\n"
    "cassette image and framed again, so bytes that sit at no byte boundary come out\n"
    "aligned.\n"
    "\n"
    "  --channel C  the channel to hear: left, right (a recording of two channels or\n"
    "               more), or mix (the default: all mixed)\n"
    "  --blocks     list every block heard: place, type, length, checksum, both tones\n"
    "               (with --machine: the narrowest timing margin in counts instead)\n"
    "  --machine    hear the recording as the Color Computer's own reader does, and say\n"
    "               whether CLOADM would load each file and, if not, where and why\n"
    "  --basic      after each BASIC file's row, its program as LIST shows it\n"
    "  --dialect D  with --basic, the BASIC whose tokens the programs hold: coco (the\n"
    "               default) or dragon\n"
    "  --           end of the options: a name after it may begin with '-'\n"
    "  --help       show this text\n"
    "  --version    show the version\n"
    "\n"
    "Exit status: 0 every block sound (with --machine: the machine loads every file),\n"
    "1 a fault found or no block heard (with --machine: a file it would not load),\n"
    "2 a usage, format or I/O error.\n";

constexpr ToolText TOOL{"tapescan", USAGE};

// The new image is listed from a copy held in memory up to this size, beyond it from the written file.
constexpr std::size_t KEPT_IMAGE_BYTES = std::size_t{4} * 1024 * 1024;

struct Request {
    StandardOptions standard;
    ChannelChoice channel = ChannelChoice::mix;
    bool channel_given = false;
    bool each_block = false;
    bool machine = false;
    ProgramChoice programs;
    bool dialect_given = false;
    std::vector<std::string> names;
};

std::optional<std::string> parse(std::span<const std::string> arguments, Request& request) {
    return walk_arguments(
        arguments, request.standard, request.names,
        [&request](const std::string& option, OptionValues& values) {
            if (option == "--blocks") {
                request.each_block = true;
                return OptionReply{};
            }
            if (option == "--machine") {
                request.machine = true;
                return OptionReply{};
            }
            if (option == "--basic") {
                request.programs.basic = true;
                return OptionReply{};
            }
            if (option == "--dialect") {
                const auto dialect = dialect_named(values.take().value_or(""));
                if (!dialect) {
                    return OptionReply{true, "--dialect takes coco or dragon"};
                }
                request.programs.dialect = *dialect;
                request.dialect_given = true;
                return OptionReply{};
            }
            if (option == "--channel") {
                const std::string value = values.take().value_or("");
                if (value == "left") {
                    request.channel = ChannelChoice::left;
                } else if (value == "right") {
                    request.channel = ChannelChoice::right;
                } else if (value == "mix") {
                    request.channel = ChannelChoice::mix;
                } else {
                    return OptionReply{true, "--channel takes left, right or mix"};
                }
                request.channel_given = true;
                return OptionReply{};
            }
            return UNKNOWN_OPTION;
        },
        [&request,
         names = exactly_names(request.names, 2,
                               "name one recording (or cassette image) and one cassette image to write")]()
            -> std::optional<std::string> {
            if (request.dialect_given && !request.programs.basic) {
                return "--dialect goes with --basic";
            }
            return names();
        });
}

// A recording by its name's ending, in any case; anything else is read as an image.
bool is_recording_name(const std::string& name) {
    std::string lowered = name;
    string_to_lower(lowered);
    return lowered.ends_with(".wav");
}

// Reads bytes in memory as a stream, for the listing of the new image.
class BytesBuffer : public std::streambuf {
public:
    explicit BytesBuffer(std::vector<std::uint8_t>& bytes) {
        char* begin = reinterpret_cast<char*>(bytes.data());
        setg(begin, begin, begin + bytes.size());
    }
};

// A stream's first bytes, read to tell a recording from an image, then the
// whole stream again from its start; a pipe cannot be rewound.
class ReplayBuffer : public RelayBuffer {
public:
    explicit ReplayBuffer(std::istream& in) : RelayBuffer(in), head_size_(read_head(in, head_)) {
        setg(head_.data(), head_.data(), head_.data() + head_size_);
    }
    [[nodiscard]] std::span<const std::uint8_t> head() const {
        return {reinterpret_cast<const std::uint8_t*>(head_.data()), head_size_};
    }

private:
    static std::size_t read_head(std::istream& in, std::array<char, RIFF_TAG.size()>& head) {
        in.read(head.data(), static_cast<std::streamsize>(head.size()));
        return static_cast<std::size_t>(in.gcount());
    }

    std::array<char, RIFF_TAG.size()> head_{};
    std::size_t head_size_ = 0;
};

enum class ListOutcome {
    listed,
    not_listed,  // the new image went to a device or a pipe, which cannot be read back
    trouble,     // reported on `err`
};

struct Listed {
    ListOutcome outcome = ListOutcome::listed;
    ListingSummary summary;
};

// Lists the new image, committed, as tapelist would: from the copy kept, or
// from the file when it was too long to keep.
Listed list_new_image(HeardTape& tape, const OutputFile& output, const std::string& out_path,
                      const std::string& out_name, InputKind kind, const ProgramChoice& programs,
                      std::ostream& out, std::ostream& err) {
    Listed listed;
    if (tape.whole_copy()) {
        std::vector<std::uint8_t> written = tape.take_image();
        BytesBuffer buffer(written);
        std::istream image(&buffer);
        listed.summary = print_scan_report(tape, image, written.size(), kind, programs, out);
        return listed;
    }
    if (output.written_in_place()) {
        // Reading a device or a pipe back would give other bytes, or wait for ever.
        err << "tapescan: " << out_name << " is a device or a pipe, so it is not read back to list it\n";
        listed.outcome = ListOutcome::not_listed;
        return listed;
    }
    InputFile written(out_path);
    if (!written.is_open()) {
        err << "tapescan: cannot read " << out_name << " back to list it: " << written.reason() << "\n";
        listed.outcome = ListOutcome::trouble;
        return listed;
    }
    listed.summary = print_scan_report(tape, written.stream(), tape.size(), kind, programs, out);
    if (listed.summary.read_failed) {
        err << "tapescan: error while reading " << out_name << " back: " << written.reason() << "\n";
        listed.outcome = ListOutcome::trouble;
    }
    return listed;
}

}  // namespace

int run_tapescan(std::span<const std::string> arguments, std::ostream& out, std::ostream& err) {
    Request request;
    if (const auto status = answer_before_work(TOOL, parse(arguments, request), request.standard, out, err,
                                               TAPESCAN_TROUBLE)) {
        return *status;
    }
    // The names as typed open the files; messages show them escaped.
    const std::string& in_path = request.names[0];
    const std::string& out_path = request.names[1];
    const std::string in_name = shown_text(in_path);
    const std::string out_name = shown_text(out_path);
    InputFile file(in_path);
    if (!file.is_open()) {
        err << "tapescan: cannot read " << in_name << ": " << file.reason() << "\n";
        return TAPESCAN_TROUBLE;
    }
    // Opened before the work, so a name that cannot be written fails at once;
    // nothing stands at the name until the image is whole and committed.
    OutputFile output(out_path, OutputKind::replacement, file.identity());
    if (output.status() == OutputStatus::same_as_input) {
        err << "tapescan: " << out_name << " is the input itself; it is left as it is\n";
        return TAPESCAN_TROUBLE;
    }
    if (!output.is_open()) {
        err << "tapescan: cannot write " << out_name << ": " << output.reason() << "\n";
        return TAPESCAN_TROUBLE;
    }
    // A recording by its name; one that comes by another name (a pipe) by its first bytes.
    ReplayBuffer replay(file.stream());
    std::istream in(&replay);
    const bool recording = is_recording_name(in_path) || starts_as_riff(replay.head());
    const InputKind kind = recording ? InputKind::recording : InputKind::image;
    if (kind == InputKind::image && (request.channel_given || request.machine)) {
        err << "tapescan: " << (request.machine ? "--machine" : "--channel") << " is for a recording; "
            << in_name << " is read as a cassette image\n";
        return TAPESCAN_TROUBLE;
    }

    BlockRows rows(kind, out);
    HeardTape tape(&output, KEPT_IMAGE_BYTES, request.each_block && !request.machine ? &rows : nullptr);
    MachineTape machine(tape, request.each_block ? &out : nullptr);
    if (kind == InputKind::recording) {
        const WavReading reading = request.machine ? hear_like_machine(in, request.channel, machine)
                                                   : hear_recording(in, request.channel, tape);
        if (reading.outcome == WavOutcome::read_failed || replay.failed()) {
            err << "tapescan: error while reading " << in_name << ": " << file.reason() << "\n";
            return TAPESCAN_TROUBLE;
        }
        if (reading.outcome == WavOutcome::malformed) {
            err << "tapescan: " << in_name << ": " << reading.problem << "\n";
            return TAPESCAN_TROUBLE;
        }
    } else if (!reframe_image(in, tape) || replay.failed()) {
        err << "tapescan: error while reading " << in_name << ": " << file.reason() << "\n";
        return TAPESCAN_TROUBLE;
    }

    if (tape.blocks() == 0) {
        err << "tapescan: " << (request.machine ? "the machine hears no block in " : "no block heard in ")
            << in_name << "; " << out_name << " not written\n";
        return TAPESCAN_FAULTS;
    }
    if (tape.write_failed() || !output.commit()) {
        err << "tapescan: cannot write " << out_name << ": " << output.reason() << "\n";
        return TAPESCAN_TROUBLE;
    }

    rows.finish();
    machine.finish_rows();
    const Listed listed = list_new_image(tape, output, out_path, out_name, kind, request.programs, out, err);
    if (listed.outcome == ListOutcome::trouble) {
        return TAPESCAN_TROUBLE;
    }
    if (request.machine) {
        print_machine_verdict(machine, out);
        return machine.every_file_loads() ? TAPESCAN_SOUND : TAPESCAN_FAULTS;
    }
    const bool sound = listed.outcome == ListOutcome::not_listed || listed.summary.faults == 0;
    return sound && tape.sound() ? TAPESCAN_SOUND : TAPESCAN_FAULTS;
}

}  // namespace tapejoin
