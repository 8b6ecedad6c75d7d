#include "tapewav_command.h"

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <vector>

#include "file_io.h"
#include "line_buffer.h"
#include "shown_text.h"
#include "tape_audio.h"
#include "tape_listing.h"
#include "tool_options.h"
#include "wav_file.h"
#include "wav_signal.h"

namespace tapejoin {
namespace {

// The rates --rate takes, as the usage and its refusal say them.
std::string rate_range() {
    return std::to_string(MIN_SAMPLE_RATE) + " to " + std::to_string(MAX_SAMPLE_RATE);
}

const std::string USAGE =
    "Usage: tapewav [--rate HZ] [--bits 8|16] [--force] IMAGE.cas OUT.wav\n"
    "Renders a cassette image as a mono PCM WAV file that a Color Computer loads with CLOADM.\n"
    "\n"
    "  --rate HZ   samples a second, " +
    rate_range() + " (default " + std::to_string(DEFAULT_SAMPLE_RATE) +
    ")\n"
    "  --bits 16   16-bit signed samples (default 8-bit unsigned)\n"
    "  --force     render an image that has faults, as far as it reads\n"
    "  --          end of the options: a name after it may begin with '-'\n"
    "  --help      show this text\n"
    "  --version   show the version\n"
    "\n"
    "Exit status: 0 written, 1 a fault in the image, 2 a usage or I/O error.\n";

const ToolText TOOL{"tapewav", USAGE};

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
    const auto number_after = [](OptionValues& values) {
        const auto text = values.take();
        return text ? whole_number(*text) : std::nullopt;
    };
    return walk_arguments(
        arguments, request.standard, request.names,
        [&](const std::string& option, OptionValues& values) {
            if (option == "--force") {
                request.force = true;
                return OptionReply{};
            }
            if (option == "--rate") {
                const auto rate = number_after(values);
                if (!rate || *rate < MIN_SAMPLE_RATE || *rate > MAX_SAMPLE_RATE) {
                    return OptionReply{true, "--rate takes a whole number from " + rate_range()};
                }
                request.format.rate = *rate;
                return OptionReply{};
            }
            if (option == "--bits") {
                const auto bits = number_after(values);
                if (!bits || (*bits != 8 && *bits != 16)) {
                    return OptionReply{true, "--bits takes 8 or 16"};
                }
                request.format.bits = *bits;
                return OptionReply{};
            }
            return UNKNOWN_OPTION;
        },
        exactly_names(request.names, 2, "name one cassette image and one WAV file"));
}

// Hands the samples on to the WAV file.
class FileSink : public SampleSink {
public:
    explicit FileSink(OutputFile& file) : file_(file) {}
    bool take(std::span<const std::uint8_t> samples) override { return file_.write(samples); }

private:
    OutputFile& file_;
};

// A copy of the input in the system's scratch folder, made while it is read
// the first time. It is gone again once it is open for the second reading (or,
// where an open file cannot be removed, when this ends), and is never left
// behind half written.
class ScratchCopy {
public:
    ScratchCopy() {
        // Without a usable scratch folder the copy would land in the current one.
        std::error_code error;
        const auto folder = std::filesystem::temp_directory_path(error);
        if (error) {
            reason_ = error.message();
            return;
        }
        std::random_device random;
        for (int attempt = 0; attempt < 100; ++attempt) {
            path_ = (folder / ("tapewav-" + std::to_string(random()) + ".cas")).string();
            file_.emplace(path_, OutputKind::new_file);
            if (file_->status() != OutputStatus::exists) {
                break;
            }
        }
    }
    ScratchCopy(const ScratchCopy&) = delete;
    ScratchCopy(ScratchCopy&&) = delete;
    ScratchCopy& operator=(const ScratchCopy&) = delete;
    ScratchCopy& operator=(ScratchCopy&&) = delete;
    ~ScratchCopy() {
        if (committed_) {
            std::error_code ignored;
            std::filesystem::remove(path_, ignored);
        }
    }

    [[nodiscard]] bool is_open() const { return file_ && file_->is_open(); }
    OutputFile& file() { return *file_; }

    // Finishes the copy and opens it for reading; nothing when either fails.
    std::unique_ptr<InputFile> reopen() {
        if (!file_->commit()) {
            reason_ = file_->reason();
            return nullptr;
        }
        committed_ = true;
        auto copy = std::make_unique<InputFile>(path_);
        if (!copy->is_open()) {
            reason_ = copy->reason();
            return nullptr;
        }
        std::error_code ignored;
        if (std::filesystem::remove(path_, ignored)) {
            committed_ = false;
        }
        return copy;
    }

    [[nodiscard]] const std::string& reason() const { return reason_.empty() ? file_->reason() : reason_; }

private:
    std::string path_;
    std::optional<OutputFile> file_;
    bool committed_ = false;
    std::string reason_;
};

// Fault lines go to the error stream a few KiB at a time.
class FaultLines {
public:
    FaultLines(const std::string& image_name, std::ostream& err)
        : prefix_("tapewav: " + image_name + ": "), lines_(err, PIECE) {}

    void add(const Fault& fault) {
        lines_.line().append(prefix_).append(fault_line(fault));
        lines_.end_line();
    }
    void flush() { lines_.flush(); }

private:
    static constexpr std::size_t PIECE = 4096;
    std::string prefix_;
    LineBuffer lines_;
};

}  // namespace

int run_tapewav(std::span<const std::string> arguments, std::ostream& out, std::ostream& err) {
    Request request;
    if (const auto status = answer_before_work(TOOL, parse(arguments, request), request.standard, out, err,
                                               TAPEWAV_TROUBLE)) {
        return *status;
    }
    // The names as typed open the files; messages show them escaped.
    const std::string& image_path = request.names[0];
    const std::string& wav_path = request.names[1];
    const std::string image_name = shown_text(image_path);
    const std::string wav_name = shown_text(wav_path);

    InputFile image(image_path);
    if (!image.is_open()) {
        err << "tapewav: cannot read " << image_name << ": " << image.reason() << "\n";
        return TAPEWAV_TROUBLE;
    }
    // Input that cannot be read twice (a pipe) is copied on the first reading
    // into a scratch file, which the second reading reads instead.
    const bool seekable = static_cast<bool>(image.stream().seekg(0));
    image.stream().clear();
    std::optional<ScratchCopy> scratch;
    if (!seekable) {
        scratch.emplace();
        if (!scratch->is_open()) {
            err << "tapewav: cannot make a scratch copy of " << image_name << ": " << scratch->reason()
                << "\n";
            return TAPEWAV_TROUBLE;
        }
    }
    FaultLines fault_lines(image_name, err);
    const AudioPlan plan = plan_audio(
        image.stream(), [&fault_lines](const Fault& fault) { fault_lines.add(fault); },
        scratch ? std::function([&scratch](std::span<const std::uint8_t> bytes) {
            return scratch->file().write(bytes);
        })
                : std::function<bool(std::span<const std::uint8_t>)>());
    fault_lines.flush();
    if (plan.read_failed) {
        err << "tapewav: error while reading " << image_name << ": " << image.reason() << "\n";
        return TAPEWAV_TROUBLE;
    }
    if (plan.faults != 0 && !request.force) {
        err << "tapewav: " << image_name << " has faults; no WAV file written (--force renders it anyway)\n";
        return TAPEWAV_FAULT;
    }
    std::unique_ptr<InputFile> copy;
    if (scratch) {
        copy = scratch->reopen();
        if (plan.copy_failed || !copy) {
            err << "tapewav: cannot make a scratch copy of " << image_name << ": " << scratch->reason()
                << "\n";
            return TAPEWAV_TROUBLE;
        }
    }
    std::istream& second_reading = copy ? copy->stream() : image.stream();
    // The length is known from the first reading, so the header goes first
    // and an image too long for a WAV file is refused before any file is made.
    const BitCycles cycles(request.format);
    const std::uint64_t sample_bytes = rendered_size(plan, cycles);
    if (sample_bytes > MAX_WAV_DATA) {
        err << "tapewav: " << image_name << " is too long for a WAV file\n";
        return TAPEWAV_TROUBLE;
    }

    OutputFile wav(wav_path, OutputKind::replacement, image.identity());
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
        header_written ? render_audio(second_reading, cycles, sink) : RenderResult{};
    if (header_written && !rendered.read_whole) {
        err << "tapewav: error while reading " << image_name << ": " << (copy ? copy.get() : &image)->reason()
            << "\n";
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
    if (plan.files == 0) {
        err << "tapewav: " << image_name << " holds no file; " << wav_name << " is silence only\n";
    }
    if (plan.faults != 0) {
        err << "tapewav: wrote " << wav_name << " from an image with faults, as far as it reads\n";
        return TAPEWAV_FAULT;
    }
    return TAPEWAV_DONE;
}

}  // namespace tapejoin
