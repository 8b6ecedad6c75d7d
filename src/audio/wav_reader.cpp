#include "wav_reader.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <istream>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include "shown_text.h"
#include "wav_file.h"

namespace tapejoin {
namespace {

constexpr std::uint16_t FORMAT_FLOAT = 0x0003;
constexpr std::uint16_t FORMAT_EXTENSIBLE = 0xFFFE;
// The extensible layout names its format by a GUID whose first two bytes are
// the plain format tag and whose other fourteen are always these.
constexpr std::size_t GUID_TAIL_AT = FMT_SUBFORMAT_AT + 2;
constexpr std::array<std::uint8_t, 14> GUID_TAIL = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                    0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
constexpr std::size_t PIECE_BYTES = std::size_t{64} * 1024;
// Float recordings scaled as integers exist; anything past this is no signal.
constexpr float LARGEST_SAMPLE = 65536.0F;
// Two channels cancel when their mix keeps less than this share of the power
// their difference keeps (10 dB down), and that difference is more than hiss
// (-60 dBFS). Against the difference, not the channels: each channel's own
// hiss survives the mix, and would hide a tone that cancelled under it.
constexpr double CANCELLED_MIX_SHARE = 0.1;
constexpr double CHANNEL_POWER_FLOOR = 1e-6;

// A chunk's four-character name as a user reads it.
std::string chunk_name(const std::uint8_t* p) {
    std::string name = "\"";
    append_shown_bytes(name, std::span<const std::uint8_t>(p, 4));
    return name + "\"";
}

std::string tag_text(std::uint16_t tag) {
    return hex_text(tag, 4);
}

class Reader {
public:
    explicit Reader(std::istream& in) : in_(in) {}

    // Reads up to `count` bytes; fewer only at the stream's end or on an error.
    std::size_t read(std::uint8_t* to, std::size_t count) {
        in_.read(reinterpret_cast<char*>(to), static_cast<std::streamsize>(count));
        return static_cast<std::size_t>(in_.gcount());
    }

    // Skips up to `count` bytes by reading them, as a pipe allows; the number skipped.
    std::uint64_t skip(std::uint64_t count) {
        std::uint64_t skipped = 0;
        while (skipped < count && in_) {
            const auto step =
                static_cast<std::streamsize>(std::min<std::uint64_t>(count - skipped, PIECE_BYTES));
            in_.ignore(step);
            skipped += static_cast<std::uint64_t>(in_.gcount());
            if (in_.gcount() < step) {
                break;
            }
        }
        return skipped;
    }

    [[nodiscard]] bool failed() const { return in_.bad(); }

private:
    std::istream& in_;
};

struct Layout {
    WavFormat format;
    std::size_t frame_bytes = 0;
};

// What the fmt chunk says, or why it cannot be read.
std::optional<std::string> parse_fmt(const std::uint8_t* fmt, std::size_t size, Layout& layout) {
    std::uint16_t tag = little_endian_16(fmt + FMT_TAG_AT);
    const unsigned channels = little_endian_16(fmt + FMT_CHANNELS_AT);
    const std::uint32_t rate = little_endian_32(fmt + FMT_RATE_AT);
    const unsigned block_align = little_endian_16(fmt + FMT_BLOCK_ALIGN_AT);
    const unsigned bits = little_endian_16(fmt + FMT_BITS_AT);
    unsigned container_bits = bits;
    if (tag == FORMAT_EXTENSIBLE) {
        constexpr std::size_t EXTENSION_SIZE = EXTENSIBLE_FMT_SIZE - (FMT_EXTENSION_SIZE_AT + 2);
        if (size < EXTENSIBLE_FMT_SIZE || little_endian_16(fmt + FMT_EXTENSION_SIZE_AT) < EXTENSION_SIZE) {
            return "the fmt chunk says WAVE_FORMAT_EXTENSIBLE but is too short for it";
        }
        if (!std::equal(GUID_TAIL.begin(), GUID_TAIL.end(), fmt + GUID_TAIL_AT)) {
            return "the extensible fmt chunk names a sample format that is not PCM or IEEE float";
        }
        tag = little_endian_16(fmt + FMT_SUBFORMAT_AT);
        const unsigned valid_bits = little_endian_16(fmt + FMT_VALID_BITS_AT);
        if (valid_bits > bits) {
            return "the fmt chunk says " + std::to_string(valid_bits) + " valid bits in a " +
                   std::to_string(bits) + "-bit sample";
        }
    } else if (tag == FORMAT_PCM) {
        // Narrow samples sit in whole bytes, left-justified, so reading the container reads them.
        container_bits = (bits + 7) / 8 * 8;
    }
    if (tag != FORMAT_PCM && tag != FORMAT_FLOAT) {
        return "sample format " + tag_text(tag) + " is not read (only PCM and IEEE float are)";
    }
    if (channels == 0) {
        return "the fmt chunk says the recording has no channels";
    }
    if (rate < MIN_RECORDING_RATE) {
        return "sample rate " + std::to_string(rate) + " Hz is below " + std::to_string(MIN_RECORDING_RATE) +
               " Hz, too low to hold the " + std::to_string(ONE_BIT_HZ) + " Hz tone";
    }
    if (rate > MAX_RECORDING_RATE) {
        return "sample rate " + std::to_string(rate) + " Hz is above " + std::to_string(MAX_RECORDING_RATE) +
               " Hz";
    }
    const bool is_float = tag == FORMAT_FLOAT;
    const bool width_read = is_float ? (container_bits == 32 || container_bits == 64)
                                     : (bits > 0 && (container_bits == 8 || container_bits == 16 ||
                                                     container_bits == 24 || container_bits == 32));
    if (!width_read) {
        return std::string(is_float ? "float" : "PCM") + " samples of " + std::to_string(bits) +
               " bits are not read";
    }
    if (block_align != channels * (container_bits / 8)) {
        // Narrow samples are named by the bits the file gave, with the bytes each one takes.
        const std::string held =
            bits == container_bits ? "" : " (each held in " + std::to_string(container_bits / 8) + " bytes)";
        return "the fmt chunk's block size of " + std::to_string(block_align) + " bytes does not fit " +
               std::to_string(channels) + " channel(s) of " + std::to_string(bits) + " bits" + held;
    }
    layout.format = WavFormat{rate, channels, container_bits, is_float};
    layout.frame_bytes = block_align;
    return std::nullopt;
}

// One sample of the layout's kind, at full scale -1 to +1.
template <unsigned Bits, bool IsFloat>
float sample_at(const std::uint8_t* p) {
    if constexpr (IsFloat && Bits == 32) {
        float value = 0;
        const std::uint32_t raw = little_endian_32(p);
        static_assert(sizeof(value) == sizeof(raw));
        std::memcpy(&value, &raw, sizeof(value));
        return value;
    } else if constexpr (IsFloat) {
        const std::uint64_t raw =
            little_endian_32(p) | (static_cast<std::uint64_t>(little_endian_32(p + 4)) << 32U);
        double value = 0;
        static_assert(sizeof(value) == sizeof(raw));
        std::memcpy(&value, &raw, sizeof(value));
        return static_cast<float>(std::clamp(value, -double{LARGEST_SAMPLE}, double{LARGEST_SAMPLE}));
    } else if constexpr (Bits == 8) {
        return static_cast<float>(static_cast<int>(p[0]) - 128) * (1.0F / 128.0F);
    } else if constexpr (Bits == 16) {
        const auto value = static_cast<std::int16_t>(little_endian_16(p));
        return static_cast<float>(value) * (1.0F / 32768.0F);
    } else if constexpr (Bits == 24) {
        // The top byte carries the sign: shift it into place as a 32-bit value.
        const std::uint32_t raw = (static_cast<std::uint32_t>(p[0]) << 8U) |
                                  (static_cast<std::uint32_t>(p[1]) << 16U) |
                                  (static_cast<std::uint32_t>(p[2]) << 24U);
        return static_cast<float>(static_cast<std::int32_t>(raw)) * (1.0F / 2147483648.0F);
    } else {
        return static_cast<float>(static_cast<std::int32_t>(little_endian_32(p))) * (1.0F / 2147483648.0F);
    }
}

// Non-finite floats become silence; huge ones are held to a bound the decoder can square.
float tamed(float value) {
    if (!std::isfinite(value)) {
        return 0.0F;
    }
    return std::clamp(value, -LARGEST_SAMPLE, LARGEST_SAMPLE);
}

// Turns whole frames into mono samples.
template <unsigned Bits, bool IsFloat>
void convert(const std::uint8_t* bytes, std::size_t frames, std::size_t channels, ChannelChoice channel,
             float* out) {
    constexpr std::size_t WIDTH = Bits / 8;
    const std::size_t frame = WIDTH * channels;
    if (channels == 1 || channel != ChannelChoice::mix) {
        const std::size_t first = channel == ChannelChoice::right ? WIDTH : 0;
        for (std::size_t i = 0; i < frames; ++i) {
            const float value = sample_at<Bits, IsFloat>(bytes + i * frame + first);
            out[i] = IsFloat ? tamed(value) : value;
        }
        return;
    }
    const float share = 1.0F / static_cast<float>(channels);
    for (std::size_t i = 0; i < frames; ++i) {
        const std::uint8_t* p = bytes + i * frame;
        float sum = 0;
        for (std::size_t c = 0; c < channels; ++c) {
            const float value = sample_at<Bits, IsFloat>(p + c * WIDTH);
            sum += IsFloat ? tamed(value) : value;
        }
        out[i] = sum * share;
    }
}

using Converter = void (*)(const std::uint8_t*, std::size_t, std::size_t, ChannelChoice, float*);

Converter converter_for(const WavFormat& format) {
    if (format.is_float) {
        return format.bits == 32 ? &convert<32, true> : &convert<64, true>;
    }
    switch (format.bits) {
        case 8: return &convert<8, false>;
        case 16: return &convert<16, false>;
        case 24: return &convert<24, false>;
        default: return &convert<32, false>;
    }
}

// Whether mixed channels cancel, from the power of the first two's difference and of the mix.
class MixCheck {
public:
    MixCheck(bool mixing, std::size_t frames)
        : mixing_(mixing), left_(mixing ? frames : 0), right_(left_.size()) {}

    void add(Converter convert, const std::uint8_t* bytes, std::span<const float> mixed,
             std::size_t channels) {
        if (!mixing_) {
            return;
        }
        convert(bytes, mixed.size(), channels, ChannelChoice::left, left_.data());
        convert(bytes, mixed.size(), channels, ChannelChoice::right, right_.data());
        for (std::size_t i = 0; i < mixed.size(); ++i) {
            const double half_difference = (static_cast<double>(left_[i]) - right_[i]) / 2;
            difference_ += half_difference * half_difference;
            mix_ += static_cast<double>(mixed[i]) * mixed[i];
            ++frames_;
        }
    }

    [[nodiscard]] bool cancels() const {
        const double difference = difference_ / static_cast<double>(std::max<std::uint64_t>(frames_, 1));
        return mixing_ && difference > CHANNEL_POWER_FLOOR && mix_ < CANCELLED_MIX_SHARE * difference_;
    }

private:
    bool mixing_;
    std::vector<float> left_;
    std::vector<float> right_;
    double difference_ = 0;
    double mix_ = 0;
    std::uint64_t frames_ = 0;
};

class WavRead {
public:
    WavRead(std::istream& in, ChannelChoice channel, WavSampleSink& sink)
        : reader_(in), channel_(channel), sink_(sink) {}

    WavReading run() {
        if (!riff_header()) {
            return result_;
        }
        std::array<std::uint8_t, CHUNK_HEADER_SIZE> header{};
        // Set after an odd-size chunk whose pad byte looked like part of the next chunk's name.
        std::optional<std::string> doubtful_pad;
        bool data_first = false;
        while (true) {
            const std::size_t got = reader_.read(header.data(), header.size());
            if (got < header.size()) {
                if (reader_.failed()) {
                    return failed();
                }
                if (got == 0) {
                    return malformed(have_fmt_ ? "there is no data chunk" : "there is no fmt chunk");
                }
                return malformed(data_first ? "there is no fmt chunk"
                                            : "the file ends inside a chunk header" + pad_hint(doubtful_pad));
            }
            if (printable_name(header.data())) {
                // A name of misaligned bytes is what a pad byte that was never
                // written leaves: it was this name's first byte; a sound name clears the doubt.
                doubtful_pad.reset();
            }
            const std::uint32_t size = little_endian_32(header.data() + CHUNK_SIZE_AT);
            const bool is_fmt = tag_at(header.data(), FMT_TAG);
            if (data_first && is_fmt) {
                return malformed("the data chunk comes before the fmt chunk");
            }
            if (tag_at(header.data(), DATA_TAG) && have_fmt_) {
                return data(size);
            }
            if (is_fmt && !have_fmt_) {
                if (!fmt(size)) {
                    return result_;
                }
                continue;
            }
            // A chunk this reader has no use for, or samples before any fmt
            // chunk, passed over to tell a misplaced fmt chunk from a missing
            // one. A pad byte may be missing at the file's end.
            data_first = data_first || tag_at(header.data(), DATA_TAG);
            if (reader_.skip(size) < size) {
                if (reader_.failed()) {
                    return failed();
                }
                return malformed(data_first ? "there is no fmt chunk"
                                            : "the file ends inside the " + chunk_name(header.data()) +
                                                  " chunk" + pad_hint(doubtful_pad));
            }
            doubtful_pad.reset();
            if (wav_pad_size(size) != 0) {
                std::uint8_t pad = 0;
                if (reader_.read(&pad, 1) == 1 && pad != 0) {
                    doubtful_pad = chunk_name(header.data());
                }
            }
        }
    }

private:
    static bool printable_name(const std::uint8_t* p) { return std::all_of(p, p + 4, is_printable); }
    static std::string pad_hint(const std::optional<std::string>& odd_chunk) {
        return odd_chunk ? "; the odd-size " + *odd_chunk + " chunk before it seems to lack its pad byte"
                         : "";
    }

    WavReading malformed(std::string problem) {
        result_.outcome = WavOutcome::malformed;
        result_.problem = std::move(problem);
        return result_;
    }
    WavReading failed() {
        result_.outcome = WavOutcome::read_failed;
        return result_;
    }

    bool riff_header() {
        std::array<std::uint8_t, RIFF_HEADER_SIZE> header{};
        const std::size_t got = reader_.read(header.data(), header.size());
        if (reader_.failed()) {
            failed();
            return false;
        }
        if (got == 0) {
            malformed("the file is empty");
            return false;
        }
        const std::span<const std::uint8_t> head = std::span(header).first(got);
        if (got >= RIFF_TAG.size() && tag_at(header.data(), "RIFX")) {
            malformed("big-endian RIFX files are not read");
            return false;
        }
        if (got >= RIFF_TAG.size() && tag_at(header.data(), "RF64")) {
            malformed("RF64 files are not read");
            return false;
        }
        if (!starts_as_riff(head)) {
            malformed("not a RIFF file");
            return false;
        }
        if (got < header.size()) {
            malformed("the file ends inside the RIFF header");
            return false;
        }
        if (!starts_as_wave(head)) {
            malformed("a RIFF file, but not a WAVE file");
            return false;
        }
        return true;
    }

    bool fmt(std::uint32_t size) {
        if (size < PLAIN_FMT_SIZE) {
            malformed("the fmt chunk is " + std::to_string(size) + " bytes, too short");
            return false;
        }
        std::array<std::uint8_t, EXTENSIBLE_FMT_SIZE> fmt{};
        const std::size_t wanted = std::min<std::size_t>(size, fmt.size());
        if (reader_.read(fmt.data(), wanted) < wanted) {
            if (reader_.failed()) {
                failed();
            } else {
                malformed("the file ends inside the fmt chunk");
            }
            return false;
        }
        const std::uint64_t rest = std::uint64_t{size} - wanted + wav_pad_size(size);
        if (reader_.skip(rest) < rest && reader_.failed()) {
            failed();
            return false;
        }
        if (auto problem = parse_fmt(fmt.data(), wanted, layout_)) {
            malformed(std::move(*problem));
            return false;
        }
        if (channel_ == ChannelChoice::right && layout_.format.channels < 2) {
            malformed("the recording has one channel, so there is no right channel");
            return false;
        }
        have_fmt_ = true;
        result_.format = layout_.format;
        return true;
    }

    // Reads the samples: `size` bytes, or to the end when 0 or more than are there.
    WavReading data(std::uint32_t size) {
        sink_.format_read(layout_.format);
        const Converter to_mono = converter_for(layout_.format);
        const std::size_t frame = layout_.frame_bytes;
        const std::size_t frames_per_piece = std::max<std::size_t>(1, PIECE_BYTES / frame);
        std::vector<std::uint8_t> bytes(frames_per_piece * frame);
        std::vector<float> mono(frames_per_piece);
        MixCheck mix(channel_ == ChannelChoice::mix && layout_.format.channels >= 2, frames_per_piece);
        const bool to_end = size == 0;
        std::uint64_t left = size;
        while (to_end || left >= frame) {
            std::size_t wanted = bytes.size();
            if (!to_end) {
                wanted = static_cast<std::size_t>(std::min<std::uint64_t>(wanted, left / frame * frame));
            }
            const std::size_t got = reader_.read(bytes.data(), wanted);
            const std::size_t frames = got / frame;
            if (frames > 0) {
                to_mono(bytes.data(), frames, layout_.format.channels, channel_, mono.data());
                mix.add(to_mono, bytes.data(), std::span<const float>(mono.data(), frames),
                        layout_.format.channels);
                sink_.samples_read(std::span<const float>(mono.data(), frames));
                result_.frames += frames;
            }
            left -= std::min<std::uint64_t>(left, got);
            if (got < wanted) {
                break;
            }
        }
        result_.mix_cancels = mix.cancels();
        // A size that ends inside a frame leaves part of one, which is no sample.
        if (!to_end && left > 0 && left < frame) {
            left -= reader_.skip(left);
        }
        if (!to_end && left == 0 && !reader_.failed()) {
            result_.bytes_after_data = stray_bytes_after(size);
        }
        if (reader_.failed()) {
            return failed();
        }
        return result_;
    }

    // What follows a data chunk read whole: its pad byte and whole chunks (a
    // LIST of tags, say) are passed over; the bytes of anything else are
    // counted, and so are a further data chunk's, whose samples go unheard.
    std::uint64_t stray_bytes_after(std::uint32_t data_size) {
        std::uint8_t pad = 0;
        if (wav_pad_size(data_size) != 0 && reader_.read(&pad, 1) == 1 && pad != 0) {
            return 1 + reader_.skip(std::numeric_limits<std::uint64_t>::max());
        }
        std::array<std::uint8_t, CHUNK_HEADER_SIZE> header{};
        while (true) {
            const std::size_t got = reader_.read(header.data(), header.size());
            if (got == 0) {
                return 0;
            }
            const auto rest = [this] { return reader_.skip(std::numeric_limits<std::uint64_t>::max()); };
            if (got < header.size() || !printable_name(header.data())) {
                return got + rest();
            }
            const std::uint32_t size = little_endian_32(header.data() + 4);
            const std::uint64_t skipped = reader_.skip(std::uint64_t{size} + wav_pad_size(size));
            if (tag_at(header.data(), DATA_TAG)) {
                result_.later_data_bytes += std::min<std::uint64_t>(skipped, size);
                continue;
            }
            if (skipped < size) {
                return got + skipped;
            }
        }
    }

    Reader reader_;
    ChannelChoice channel_;
    WavSampleSink& sink_;
    WavReading result_;
    Layout layout_;
    bool have_fmt_ = false;
};

}  // namespace

WavReading read_wav(std::istream& in, ChannelChoice channel, WavSampleSink& sink) {
    return WavRead(in, channel, sink).run();
}

}  // namespace tapejoin
