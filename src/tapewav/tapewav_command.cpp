#include "tapewav_command.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <streambuf>
#include <string_view>
#include <vector>

#include "file_io.h"
#include "line_buffer.h"
#include "shown_text.h"
#include "tape_audio.h"
#include "tape_listing.h"
#include "tool_options.h"
#include "wav_bounds.h"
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
    "  --force     render an image that has faults inside a file, as far as it reads\n"
    "  --          end of the options: a name after it may begin with '-'\n"
    "  --help      show this text\n"
    "  --version   show the version\n"
    "\n"
    "Faults outside any file (stray bytes after the last file) are warnings.\n"
    "Exit status: 0 written, 1 a fault inside a file (written all the same with --force),\n"
    "2 a usage or I/O error.\n";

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

// Fault lines go to the error stream a few KiB at a time. A fault outside any
// file is only a warning: CLOADM never reads those bytes (a trailer some
// programs append after the last file), so they cannot stop a file loading.
class FaultLines {
public:
    FaultLines(const std::string& image_name, std::ostream& err)
        : prefix_("tapewav: " + image_name + ": "), lines_(err, PIECE) {}

    void add(const Fault& fault) {
        std::string& line = lines_.line().append(prefix_);
        if (fault.file_number) {
            ++inside_files_;
            line.append(fault_line(fault));
        } else {
            line.append("warning: ").append(fault_line(fault)).append(", outside any file");
        }
        lines_.end_line();
    }
    void flush() { lines_.flush(); }
    // Faults that lie inside a file, which loading it would meet.
    [[nodiscard]] std::uint64_t inside_files() const { return inside_files_; }

private:
    static constexpr std::size_t PIECE = 4096;
    std::string prefix_;
    LineBuffer lines_;
    std::uint64_t inside_files_ = 0;
};

// The first reading, cut off one byte past `limit`: an image longer than any
// that can be rendered is known as soon as it is, and no more of it is read
// (nor copied, for a pipe).
class BoundedReading : public std::streambuf {
public:
    BoundedReading(std::istream& in, std::uint64_t limit) : in_(*in.rdbuf()), limit_(limit) {}

    // True once the input went on past the limit.
    [[nodiscard]] bool passed() const { return passed_; }

protected:
    int_type underflow() override {
        if (gptr() < egptr()) {
            return traits_type::to_int_type(*gptr());
        }
        if (taken_ >= limit_) {
            passed_ = passed_ || in_.sgetc() != traits_type::eof();
            return traits_type::eof();
        }
        const auto wanted =
            static_cast<std::streamsize>(std::min<std::uint64_t>(piece_.size(), limit_ - taken_));
        const std::streamsize got = in_.sgetn(piece_.data(), wanted);
        taken_ += static_cast<std::uint64_t>(got);
        setg(piece_.data(), piece_.data(), piece_.data() + got);
        return got == 0 ? traits_type::eof() : traits_type::to_int_type(*gptr());
    }

private:
    std::streambuf& in_;
    std::uint64_t limit_;
    std::uint64_t taken_ = 0;
    bool passed_ = false;
    std::array<char, std::size_t{64} * 1024> piece_{};
};

// One run, in the steps a reader can name: open the image, plan the audio
// from a first reading, render it into the WAV file and commit that. Each
// step returns the exit status when the run ends there.
class WavRun {
public:
    WavRun(const Request& request, std::ostream& err)
        : request_(request),
          err_(err),
          image_path_(request.names[0]),
          wav_path_(request.names[1]),
          image_name_(shown_text(image_path_)),
          wav_name_(shown_text(wav_path_)),
          cycles_(request.format) {}

    int run() {
        std::optional<int> ended = open_image();
        if (!ended) {
            ended = plan();
        }
        if (!ended) {
            ended = render_and_commit();
        }
        return ended ? *ended : done();
    }

private:
    std::optional<int> trouble(std::string_view what, const std::string& reason) {
        err_ << "tapewav: " << what << image_name_ << ": " << reason << "\n";
        return TAPEWAV_TROUBLE;
    }

    // The image, and for input that cannot be read twice (a pipe) a scratch
    // file it is copied into on the first reading, for the second.
    std::optional<int> open_image() {
        image_.emplace(image_path_);
        if (!image_->is_open()) {
            return trouble("cannot read ", image_->reason());
        }
        const bool seekable = static_cast<bool>(image_->stream().seekg(0));
        image_->stream().clear();
        if (!seekable) {
            scratch_.emplace();
            if (!scratch_->is_open()) {
                return trouble("cannot make a scratch copy of ", scratch_->reason());
            }
        }
        return std::nullopt;
    }

    // The first reading: the faults, and the length of the audio, known
    // before any file is made.
    std::optional<int> plan() {
        BoundedReading bounded(image_->stream(), largest_image_in_a_wav(request_.format));
        std::istream first_reading(&bounded);
        FaultLines fault_lines(image_name_, err_);
        const auto fault_found = [&](const Fault& fault) {
            if (!bounded.passed()) {  // the cut-off end is no fault of the image
                fault_lines.add(fault);
            }
        };
        const auto copy = [this](std::span<const std::uint8_t> bytes) {
            return scratch_->file().write(bytes);
        };
        plan_ = plan_audio(first_reading, fault_found,
                           scratch_ ? std::function<bool(std::span<const std::uint8_t>)>(copy) : nullptr);
        fault_lines.flush();
        faults_inside_files_ = fault_lines.inside_files();
        if (plan_.read_failed) {
            return trouble("error while reading ", image_->reason());
        }
        if (bounded.passed()) {
            return too_long();
        }
        if (faults_inside_files_ != 0 && !request_.force) {
            err_ << "tapewav: " << image_name_
                 << " has faults inside a file; no WAV file written (--force renders it anyway)\n";
            return TAPEWAV_FAULT;
        }
        sample_bytes_ = rendered_size(plan_, cycles_);
        if (sample_bytes_ > MAX_WAV_DATA) {
            return too_long();
        }
        if (scratch_) {
            copy_ = scratch_->reopen();
            if (plan_.copy_failed || !copy_) {
                return trouble("cannot make a scratch copy of ", scratch_->reason());
            }
        }
        return std::nullopt;
    }

    // The second reading, behind the header, into a file that takes the
    // target's place only once whole.
    std::optional<int> render_and_commit() {
        OutputFile wav(wav_path_, OutputKind::replacement, image_->identity());
        if (wav.status() == OutputStatus::same_as_input) {
            err_ << "tapewav: " << wav_name_ << " is the same file as " << image_name_
                 << "; nothing written\n";
            return TAPEWAV_TROUBLE;
        }
        if (!wav.is_open()) {
            return cannot_write(wav);
        }
        if (!wav.write(wav_header(request_.format, static_cast<std::uint32_t>(sample_bytes_)))) {
            return cannot_write(wav);
        }
        InputFile& second = copy_ ? *copy_ : *image_;
        FileSink sink(wav);
        const RenderResult rendered = render_audio(second.stream(), cycles_, sink);
        if (!rendered.read_whole) {
            return trouble("error while reading ", second.reason());
        }
        if (rendered.sink_took_all && rendered.sample_bytes != sample_bytes_) {
            err_ << "tapewav: " << image_name_ << " changed while it was read; no WAV file written\n";
            return TAPEWAV_TROUBLE;
        }
        const std::array<std::uint8_t, 1> pad{WAV_PAD_BYTE};
        if (!rendered.sink_took_all || !wav.write(std::span(pad).first(wav_pad_size(sample_bytes_))) ||
            !wav.commit()) {
            return cannot_write(wav);
        }
        return std::nullopt;
    }

    int too_long() {
        err_ << "tapewav: " << image_name_ << " is too long for a WAV file\n";
        return TAPEWAV_TROUBLE;
    }

    int cannot_write(const OutputFile& wav) {
        err_ << "tapewav: cannot write " << wav_name_ << ": " << wav.reason() << "\n";
        return TAPEWAV_TROUBLE;
    }

    int done() {
        if (plan_.files == 0) {
            err_ << "tapewav: " << image_name_ << " holds no file; " << wav_name_ << " is silence only\n";
        }
        if (faults_inside_files_ != 0) {
            err_ << "tapewav: wrote " << wav_name_
                 << " from an image with faults inside a file, as far as it reads\n";
            return TAPEWAV_FAULT;
        }
        return TAPEWAV_DONE;
    }

    const Request& request_;
    std::ostream& err_;
    // The names as typed open the files; messages show them escaped.
    const std::string& image_path_;
    const std::string& wav_path_;
    const std::string image_name_;
    const std::string wav_name_;
    const BitCycles cycles_;
    std::optional<InputFile> image_;
    std::optional<ScratchCopy> scratch_;
    std::unique_ptr<InputFile> copy_;
    AudioPlan plan_;
    std::uint64_t faults_inside_files_ = 0;  // faults that loading a file would meet
    std::uint64_t sample_bytes_ = 0;
};

}  // namespace

int run_tapewav(std::span<const std::string> arguments, std::ostream& out, std::ostream& err) {
    Request request;
    if (const auto status = answer_before_work(TOOL, parse(arguments, request), request.standard, out, err,
                                               TAPEWAV_TROUBLE)) {
        return *status;
    }
    WavRun run(request, err);
    return run.run();
}

}  // namespace tapejoin
