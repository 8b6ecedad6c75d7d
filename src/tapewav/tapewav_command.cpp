#include "tapewav_command.h"

#include <array>
#include <optional>
#include <ostream>
#include <vector>

#include "file_io.h"
#include "tape_audio.h"
#include "tape_listing.h"
#include "tool_options.h"
#include "wav_file.h"
#include "wav_signal.h"

namespace tapejoin {
namespace {

constexpr std::string_view USAGE =
    "Usage: tapewav [--rate HZ] [--bits 8|16] [--force] IMAGE.cas OUT.wav\n"
    "Renders a cassette image as a mono PCM WAV file that a Color Computer loads with CLOADM.\n"
    "\n"
    "  --rate HZ   samples a second, 9600 to 96000 (default 44100)\n"
    "  --bits 16   16-bit signed samples (default 8-bit unsigned)\n"
    "  --force     render an image that has faults, as far as it reads\n"
    "  --help      show this text\n"
    "  --version   show the version\n"
    "\n"
    "Exit status: 0 written, 1 a fault in the image, 2 a usage or I/O error.\n";

constexpr ToolText TOOL{"tapewav", USAGE};

struct Request {
    StandardOptions standard;
    bool force = false;
    SampleFormat format;
    std::vector<std::string> names;
};

std::optional<unsigned> whole_number(const std::string& text) {
    if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    return static_cast<unsigned>(std::stoul(text));
}

std::optional<std::string> parse(std::span<const std::string> arguments, Request& request) {
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        const bool has_value = i + 1 < arguments.size();
        if (take_standard_option(argument, request.standard)) {
            // --help, -h or --version, noted in request.standard
        } else if (argument == "--force") {
            request.force = true;
        } else if (argument == "--rate") {
            const auto rate = has_value ? whole_number(arguments[++i]) : std::nullopt;
            if (!rate || *rate < MIN_SAMPLE_RATE || *rate > MAX_SAMPLE_RATE) {
                return "--rate takes a whole number from 9600 to 96000";
            }
            request.format.rate = *rate;
        } else if (argument == "--bits") {
            const auto bits = has_value ? whole_number(arguments[++i]) : std::nullopt;
            if (!bits || (*bits != 8 && *bits != 16)) {
                return "--bits takes 8 or 16";
            }
            request.format.bits = *bits;
        } else if (argument.starts_with("--")) {
            return "unknown option " + argument;
        } else {
            request.names.push_back(argument);
        }
    }
    if (request.standard.any()) {
        return std::nullopt;
    }
    if (request.names.size() != 2) {
        return "name one cassette image and one WAV file";
    }
    return std::nullopt;
}

// Hands the samples on to the WAV file.
class FileSink : public SampleSink {
public:
    explicit FileSink(OutputFile& file) : file_(file) {}
    bool take(std::span<const std::uint8_t> samples) override { return file_.write(samples); }

private:
    OutputFile& file_;
};

}  // namespace

int run_tapewav(std::span<const std::string> arguments, std::ostream& out, std::ostream& err) {
    Request request;
    if (const auto status = answer_before_work(TOOL, parse(arguments, request), request.standard, out, err,
                                               TAPEWAV_TROUBLE)) {
        return *status;
    }
    const std::string& image_name = request.names[0];
    const std::string& wav_name = request.names[1];

    InputFile image(image_name);
    if (!image.is_open()) {
        err << "tapewav: cannot read " << image_name << ": " << image.reason() << "\n";
        return TAPEWAV_TROUBLE;
    }
    const AudioPlan plan = plan_audio(image.stream());
    if (plan.read_failed) {
        err << "tapewav: error while reading " << image_name << ": " << image.reason() << "\n";
        return TAPEWAV_TROUBLE;
    }
    for (const Fault& fault : plan.faults) {
        err << "tapewav: " << image_name << ": " << fault_line(fault) << "\n";
    }
    if (!plan.faults.empty() && !request.force) {
        err << "tapewav: " << image_name << " has faults; no WAV file written (--force renders it anyway)\n";
        return TAPEWAV_FAULT;
    }
    // The length is known from the first reading, so the header goes first
    // and an image too long for a WAV file is refused before any file is made.
    const BitCycles cycles(request.format);
    const std::uint64_t sample_bytes = rendered_size(plan, cycles);
    if (sample_bytes > MAX_WAV_DATA) {
        err << "tapewav: " << image_name << " is too long for a WAV file\n";
        return TAPEWAV_TROUBLE;
    }

    OutputFile wav(wav_name, OutputKind::replacement, image.identity());
    if (wav.status() == OutputStatus::same_as_input) {
        err << "tapewav: " << wav_name << " is the same file as " << image_name << "; nothing written\n";
        return TAPEWAV_TROUBLE;
    }
    if (!wav.is_open()) {
        err << "tapewav: cannot write " << wav_name << ": " << wav.reason() << "\n";
        return TAPEWAV_TROUBLE;
    }
    FileSink sink(wav);
    const auto header = wav_header(request.format, static_cast<std::uint32_t>(sample_bytes));
    const bool header_written = wav.write(header);
    const RenderResult rendered =
        header_written ? render_audio(image.stream(), plan, cycles, sink) : RenderResult{};
    if (header_written && !rendered.read_whole) {
        err << "tapewav: error while reading " << image_name << ": " << image.reason() << "\n";
        return TAPEWAV_TROUBLE;
    }
    if (header_written && rendered.sink_took_all && rendered.sample_bytes != sample_bytes) {
        err << "tapewav: " << image_name << " changed while it was read; no WAV file written\n";
        return TAPEWAV_TROUBLE;
    }
    const std::array<std::uint8_t, 1> pad{WAV_PAD_BYTE};
    const bool written = header_written && rendered.sink_took_all &&
                         wav.write(std::span(pad).first(wav_pad_size(sample_bytes))) && wav.commit();
    if (!written) {
        err << "tapewav: cannot write " << wav_name << ": " << wav.reason() << "\n";
        return TAPEWAV_TROUBLE;
    }
    if (!plan.faults.empty()) {
        err << "tapewav: wrote " << wav_name << " from an image with faults, as far as it reads\n";
        return TAPEWAV_FAULT;
    }
    return TAPEWAV_DONE;
}

}  // namespace tapejoin
