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
#include "wav_bounds.h"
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
                request.dialect_given = true;
                return take_dialect(values, request.programs.dialect);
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

// The input, ended early once the new image passes `largest` bytes: an
// endless pipe would otherwise fill the disk with an image no WAV file holds.
class ImageBound : public RelayBuffer {
public:
    ImageBound(std::istream& in, const HeardTape& tape, std::uint64_t largest)
        : RelayBuffer(in), tape_(tape), largest_(largest) {}
    [[nodiscard]] bool passed() const { return tape_.size() > largest_; }
    [[nodiscard]] std::uint64_t largest() const { return largest_; }

protected:
    int_type underflow() override { return passed() ? traits_type::eof() : RelayBuffer::underflow(); }
    std::streamsize xsgetn(char* into, std::streamsize count) override {
        return passed() ? 0 : RelayBuffer::xsgetn(into, count);
    }

private:
    const HeardTape& tape_;
    std::uint64_t largest_;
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

// Nothing, to go on, or the exit status a step stops the run with.
using Stop = std::optional<int>;

// The files' names as typed, which open them, and as messages show them, escaped.
struct Names {
    std::string in_path;
    std::string out_path;
    std::string in_name;
    std::string out_name;
};

// The new image's name refused before any work: the input itself, or a name that cannot be written.
Stop refuse_output(const OutputFile& output, const std::string& out_name, std::ostream& err) {
    if (output.status() == OutputStatus::same_as_input) {
        err << "tapescan: " << out_name << " is the input itself; it is left as it is\n";
        return TAPESCAN_TROUBLE;
    }
    if (!output.is_open()) {
        err << "tapescan: cannot write " << out_name << ": " << output.reason() << "\n";
        return TAPESCAN_TROUBLE;
    }
    return std::nullopt;
}

// What a recording read whole may still hide: bytes its data chunk's size
// leaves out, samples in a further data chunk, channels that cancel when mixed.
void note_recording(const WavReading& reading, const std::string& in_name, std::ostream& err) {
    if (reading.bytes_after_data > 0) {
        err << "tapescan: note: " << in_name << ": " << reading.bytes_after_data
            << " bytes follow the data chunk, as its header gives its size, and belong to no chunk; they "
               "were not heard\n";
    }
    if (reading.later_data_bytes > 0) {
        err << "tapescan: note: " << in_name << ": " << reading.later_data_bytes
            << " bytes of samples in a further data chunk follow the first; they were not heard\n";
    }
    if (reading.mix_cancels) {
        err << "tapescan: note: the channels of " << in_name
            << " cancel each other when mixed (one is the other turned over); hear one alone with --channel "
               "left or --channel right\n";
    }
}

// The input went on past the largest image: nothing of it is written.
Stop refuse_too_long(const ImageBound& bound, const Names& names, std::ostream& err) {
    err << "tapescan: " << names.in_name << " makes an image too long for a WAV file (over "
        << bound.largest() << " bytes); " << names.out_name << " not written\n";
    return TAPESCAN_TROUBLE;
}

// Hears the recording (as the decoder does, or as the machine does), or reads the image as bits.
Stop hear_input(ImageBound& bound, const ReplayBuffer& replay, const InputFile& file, InputKind kind,
                const Request& request, HeardTape& tape, MachineTape& machine, const Names& names,
                std::ostream& err) {
    const std::string& in_name = names.in_name;
    std::istream in(&bound);
    if (kind == InputKind::recording) {
        const WavReading reading = request.machine ? hear_like_machine(in, request.channel, machine)
                                                   : hear_recording(in, request.channel, tape);
        if (bound.passed()) {
            return refuse_too_long(bound, names, err);
        }
        if (reading.outcome == WavOutcome::read_failed || replay.failed()) {
            err << "tapescan: error while reading " << in_name << ": " << file.reason() << "\n";
            return TAPESCAN_TROUBLE;
        }
        if (reading.outcome == WavOutcome::malformed) {
            err << "tapescan: " << in_name << ": " << reading.problem << "\n";
            return TAPESCAN_TROUBLE;
        }
        note_recording(reading, in_name, err);
    } else {
        const bool read = reframe_image(in, tape);
        if (bound.passed()) {
            return refuse_too_long(bound, names, err);
        }
        if (!read || replay.failed()) {
            err << "tapescan: error while reading " << in_name << ": " << file.reason() << "\n";
            return TAPESCAN_TROUBLE;
        }
    }
    return std::nullopt;
}

// The new image takes its name once whole; with no block heard, nothing is
// written, but the signal heard in which none could be framed is still told.
Stop commit_image(const HeardTape& tape, OutputFile& output, bool machine, const Names& names, InputKind kind,
                  std::ostream& report, std::ostream& err) {
    if (tape.blocks() == 0) {
        report << note_lines(tape, kind);
        err << "tapescan: " << (machine ? "the machine hears no block in " : "no block heard in ")
            << names.in_name << "; " << names.out_name << " not written\n";
        return TAPESCAN_FAULTS;
    }
    if (tape.write_failed() || !output.commit()) {
        err << "tapescan: cannot write " << names.out_name << ": " << output.reason() << "\n";
        return TAPESCAN_TROUBLE;
    }
    return std::nullopt;
}

// The exit status from the listing and what was heard; with --machine, the machine's verdict too.
int verdict(const Listed& listed, const HeardTape& tape, const MachineTape& machine, bool as_machine,
            std::ostream& report) {
    if (listed.outcome == ListOutcome::trouble) {
        return TAPESCAN_TROUBLE;
    }
    if (as_machine) {
        print_machine_verdict(machine, report);
        return machine.every_file_loads() ? TAPESCAN_SOUND : TAPESCAN_FAULTS;
    }
    const bool sound = listed.outcome == ListOutcome::not_listed || listed.summary.faults == 0;
    return sound && tape.sound() ? TAPESCAN_SOUND : TAPESCAN_FAULTS;
}

}  // namespace

int run_tapescan(std::span<const std::string> arguments, std::ostream& out, std::ostream& err) {
    return run_tapescan_bounded(arguments, out, err, largest_image_in_any_wav());
}

int run_tapescan_bounded(std::span<const std::string> arguments, std::ostream& out, std::ostream& err,
                         std::uint64_t largest_image) {
    Request request;
    if (const auto status = answer_before_work(TOOL, parse(arguments, request), request.standard, out, err,
                                               TAPESCAN_TROUBLE)) {
        return *status;
    }
    const Names names{request.names[0], request.names[1], shown_text(request.names[0]),
                      shown_text(request.names[1])};
    InputFile file(names.in_path);
    if (!file.is_open()) {
        err << "tapescan: cannot read " << names.in_name << ": " << file.reason() << "\n";
        return TAPESCAN_TROUBLE;
    }
    // An image sent to standard output has it to itself: the rows and the listing go with the messages.
    std::ostream& report = leads_to_standard_output(names.out_path) ? err : out;
    // Opened before the work, so a name that cannot be written fails at once;
    // nothing stands at the name until the image is whole and committed.
    OutputFile output(names.out_path, OutputKind::replacement, file.identity());
    if (const Stop stop = refuse_output(output, names.out_name, err)) {
        return *stop;
    }
    // A recording by its name; one that comes by another name (a pipe) by its first bytes.
    ReplayBuffer replay(file.stream());
    std::istream in(&replay);
    const bool recording = is_recording_name(names.in_path) || starts_as_riff(replay.head());
    const InputKind kind = recording ? InputKind::recording : InputKind::image;
    if (kind == InputKind::image && (request.channel_given || request.machine)) {
        err << "tapescan: " << (request.machine ? "--machine" : "--channel") << " is for a recording; "
            << names.in_name << " is read as a cassette image\n";
        return TAPESCAN_TROUBLE;
    }

    BlockRows rows(kind, report);
    HeardTape tape(&output, KEPT_IMAGE_BYTES, request.each_block && !request.machine ? &rows : nullptr);
    MachineTape machine(tape, request.each_block ? &report : nullptr);
    ImageBound bound(in, tape, largest_image);
    if (const Stop stop = hear_input(bound, replay, file, kind, request, tape, machine, names, err)) {
        return *stop;
    }
    if (const Stop stop = commit_image(tape, output, request.machine, names, kind, report, err)) {
        return *stop;
    }
    rows.finish();
    machine.finish_rows();
    const Listed listed =
        list_new_image(tape, output, names.out_path, names.out_name, kind, request.programs, report, err);
    return verdict(listed, tape, machine, request.machine, report);
}

}  // namespace tapejoin
