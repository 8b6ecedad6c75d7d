#include "tapewav_command.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <vector>

#include "platform.h"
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

// Writes the WAV file's samples into a stream, counting them.
class FileSink : public SampleSink {
public:
    explicit FileSink(std::FILE* file) : file_(file) {}
    bool take(std::span<const std::uint8_t> samples) override {
        written_ += samples.size();
        if (written_ > MAX_WAV_DATA) {
            too_long_ = true;
            return false;
        }
        return std::fwrite(samples.data(), 1, samples.size(), file_) == samples.size();
    }
    [[nodiscard]] bool too_long() const { return too_long_; }

private:
    std::FILE* file_;
    std::uint64_t written_ = 0;
    bool too_long_ = false;
};

// A new file beside `target`, renamed over it only once it is whole.
class ReplacementFile {
public:
    explicit ReplacementFile(const std::filesystem::path& target)
        : target_(target), file_(platform::create_temporary_beside(target.string(), temporary_)) {}
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;
    ReplacementFile(ReplacementFile&&) = delete;
    ReplacementFile& operator=(ReplacementFile&&) = delete;
    ~ReplacementFile() {
        if (file_ != nullptr) {
            static_cast<void>(std::fclose(file_));
        }
        if (!temporary_.empty()) {
            std::error_code ignored;
            std::filesystem::remove(temporary_, ignored);
        }
    }

    [[nodiscard]] std::FILE* stream() const { return file_; }

    // Closes the file and puts it in place of the target; false when either fails.
    bool commit() {
        std::FILE* file = file_;
        file_ = nullptr;
        if (std::fclose(file) != 0) {
            return false;
        }
        std::error_code error;
        std::filesystem::rename(temporary_, target_, error);
        if (error) {
            return false;
        }
        temporary_.clear();
        return true;
    }

private:
    std::filesystem::path target_;
    std::string temporary_;
    std::FILE* file_ = nullptr;
};

bool write_header(std::FILE* file, SampleFormat format, std::uint64_t data_bytes) {
    const auto header = wav_header(format, static_cast<std::uint32_t>(data_bytes));
    return std::fwrite(header.data(), 1, header.size(), file) == header.size();
}

}  // namespace

int run_tapewav(std::span<const std::string> arguments, std::ostream& out, std::ostream& err) {
    Request request;
    if (const auto status = answer_before_work(TOOL, parse(arguments, request), request.standard, out, err,
                                               TAPEWAV_TROUBLE)) {
        return *status;
    }
    const std::string& image_name = request.names[0];
    const std::string& wav_name = request.names[1];

    std::ifstream image;
    if (!open_image(image_name, image)) {
        err << "tapewav: cannot read " << image_name << "\n";
        return TAPEWAV_TROUBLE;
    }
    const AudioPlan plan = plan_audio(image);
    if (plan.read_failed) {
        err << "tapewav: error while reading " << image_name << "\n";
        return TAPEWAV_TROUBLE;
    }
    for (const Fault& fault : plan.faults) {
        err << "tapewav: " << image_name << ": " << fault_line(fault) << "\n";
    }
    if (!plan.faults.empty() && !request.force) {
        err << "tapewav: " << image_name << " has faults; no WAV file written (--force renders it anyway)\n";
        return TAPEWAV_FAULT;
    }

    ReplacementFile wav(wav_name);
    if (wav.stream() == nullptr) {
        err << "tapewav: cannot write " << wav_name << "\n";
        return TAPEWAV_TROUBLE;
    }
    // The header's sizes are known only at the end: a placeholder now, the real one then.
    FileSink sink(wav.stream());
    bool written = write_header(wav.stream(), request.format, 0);
    const RenderResult rendered = render_audio(image, plan, BitCycles(request.format), sink);
    if (sink.too_long()) {
        err << "tapewav: " << image_name << " is too long for a WAV file\n";
        return TAPEWAV_TROUBLE;
    }
    if (!rendered.read_whole) {
        err << "tapewav: error while reading " << image_name << "\n";
        return TAPEWAV_TROUBLE;
    }
    const bool padded =
        wav_pad_size(rendered.sample_bytes) == 0 || std::fputc(WAV_PAD_BYTE, wav.stream()) != EOF;
    written = written && rendered.sink_took_all && padded && std::fseek(wav.stream(), 0, SEEK_SET) == 0 &&
              write_header(wav.stream(), request.format, rendered.sample_bytes) && wav.commit();
    if (!written) {
        err << "tapewav: cannot write " << wav_name << "\n";
        return TAPEWAV_TROUBLE;
    }
    if (!plan.faults.empty()) {
        err << "tapewav: wrote " << wav_name << " from an image with faults, as far as it reads\n";
        return TAPEWAV_FAULT;
    }
    return TAPEWAV_DONE;
}

}  // namespace tapejoin
