#include "tape_synthesiser.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numbers>

#include "tape_blocks.h"

namespace testing_support {
namespace {

constexpr double TWO_PI = 2 * std::numbers::pi;

// Small, fast and the same on every platform, unlike the standard distributions.
class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ULL + 1) {}
    double uniform() {  // [0, 1)
        state_ ^= state_ >> 12U;
        state_ ^= state_ << 25U;
        state_ ^= state_ >> 27U;
        return static_cast<double>((state_ * 0x2545F4914F6CDD1DULL) >> 11U) * 0x1.0p-53;
    }
    double gaussian() {
        if (spare_ready_) {
            spare_ready_ = false;
            return spare_;
        }
        const double u = 1 - uniform();
        const double v = uniform();
        const double r = std::sqrt(-2 * std::log(u));
        spare_ = r * std::sin(TWO_PI * v);
        spare_ready_ = true;
        return r * std::cos(TWO_PI * v);
    }

private:
    std::uint64_t state_;
    double spare_ = 0;
    bool spare_ready_ = false;
};

// Image offsets before which silence stands.
std::vector<std::size_t> silences_of(const Bytes& image) {
    std::vector<std::size_t> at{0, image.size()};
    for (const TapeFile& file : read_tape(image).files) {
        if (file.blocks.empty()) continue;
        const TapeBlock& namefile = file.blocks.front();
        at.push_back(namefile.offset + 4 + namefile.data.size());
        const bool gaps = namefile.data.size() > 10 && namefile.data[10] != 0;
        if (!gaps) continue;
        for (const TapeBlock& block : file.blocks) {
            if (block.type != 0x00) at.push_back(block.offset - block.leader_before);
        }
    }
    std::sort(at.begin(), at.end());
    at.erase(std::unique(at.begin(), at.end()), at.end());
    return at;
}

// Image offsets one past each block's checksum.
std::vector<std::size_t> block_ends(const Bytes& image) {
    std::vector<std::size_t> ends;
    for (const TapeFile& file : read_tape(image).files) {
        for (const TapeBlock& block : file.blocks) ends.push_back(block.offset + 4 + block.data.size());
    }
    std::sort(ends.begin(), ends.end());
    return ends;
}

// For each image offset, whether the machine paused before writing it: the
// last 0x55 ahead of a sync byte, or the sync byte when no 0x55 stands before
// it (or when the pause falls at the sync byte itself).
std::vector<bool> pauses_of(const Bytes& image, bool at_sync_byte) {
    std::vector<bool> before(image.size() + 1, false);
    for (const TapeFile& file : read_tape(image).files) {
        for (const TapeBlock& block : file.blocks)
            before[block.offset - (at_sync_byte ? 0 : std::min<std::size_t>(1, block.leader_before))] = true;
    }
    return before;
}

// Where the deck leaves out a cycle: one sample in each span of so many seconds.
class Slips {
public:
    Slips(const Deck& deck, Random& random)
        : every_(deck.slip_every_seconds * deck.rate), random_(random), next_(pick()) {}
    // Whether the cycle that would start at `sample` is left out.
    bool take(std::size_t sample) {
        if (every_ <= 0 || static_cast<double>(sample) < next_) return false;
        span_start_ += every_;
        next_ = pick();
        return true;
    }

private:
    double pick() { return every_ <= 0 ? 0 : span_start_ + random_.uniform() * every_; }

    double every_;
    Random& random_;
    double span_start_ = 0;
    double next_;
};

// The tones as the deck's speed and wobble make them, one full cycle of its wave a
// bit, with the machine's pauses before its blocks, the cycles the deck loses,
// and (as the machine writes it) one more 1 cycle before a silence that follows a block.
std::vector<double> tones(const Bytes& image, const Deck& deck, Random& random, Recording& recording) {
    const double rate = deck.rate;
    const double wow_phase = TWO_PI * random.uniform();
    const double flutter_phase = TWO_PI * random.uniform();
    const auto silence = static_cast<std::size_t>(deck.silence_seconds * rate);
    const auto pause = static_cast<std::size_t>(std::lround(deck.pause_before_block_seconds * rate));
    std::vector<double> out;
    const auto speed_at = [&](std::size_t n) {
        const double t = static_cast<double>(n) / rate;
        return deck.speed * (1 + deck.wow_depth * std::sin(TWO_PI * deck.wow_hz * t + wow_phase) +
                             deck.flutter_depth * std::sin(TWO_PI * deck.flutter_hz * t + flutter_phase));
    };
    const auto shape = [&](double phase) {
        const double in_cycle = phase + deck.wave_start;
        return wave_at(deck.wave, in_cycle - std::floor(in_cycle));
    };
    const auto stops = silences_of(image);
    const auto ends = block_ends(image);
    const auto paused_before = pauses_of(image, deck.pause_at_sync_byte);
    Slips slips(deck, random);
    for (std::size_t s = 0; s + 1 < stops.size(); ++s) {
        // A block's last bit needs the edge that starts another cycle.
        const bool closing = deck.closing_cycle && std::binary_search(ends.begin(), ends.end(), stops[s + 1]);
        out.resize(out.size() + silence, 0.0);
        const std::size_t end = stops[s + 1];
        // A bit's tone; a zero just before a pause is the machine's long cycle.
        const auto hz_of = [&](std::size_t at, unsigned i) {
            if (((image[at] >> i) & 1U) != 0) return deck.one_hz;
            const bool long_cycle = i == 7 && at + 1 < end && paused_before[at + 1];
            return long_cycle ? deck.zero_hz / deck.cycle_before_block_stretch : deck.zero_hz;
        };
        // The first cycle starts somewhere between two samples.
        double phase = -random.uniform() * deck.one_hz / rate;
        for (std::size_t at = stops[s]; at < end; ++at) {
            recording.byte_starts[at] = out.size();
            for (unsigned i = 0; i < 8; ++i) {
                const bool slipped = std::find(deck.slipped_bits.begin(), deck.slipped_bits.end(),
                                               at * 8 + i) != deck.slipped_bits.end();
                if (slips.take(out.size()) || slipped) {
                    recording.dropouts.emplace_back(out.size(), out.size() + 1);
                    recording.slipped_bytes.push_back(at);
                    continue;
                }
                const double hz = hz_of(at, i);
                while (phase < 1) {
                    out.push_back(phase < 0 ? 0.0 : shape(phase));
                    phase += hz * speed_at(out.size()) / rate;
                }
                if (i == 7 && at + 1 < end && paused_before[at + 1]) {
                    out.resize(out.size() + pause, deck.pause_holds_level ? out.back() : 0.0);
                }
                // The part of a sample's step past this cycle's end runs on in the next bit's tone.
                const bool last = at + 1 == end && i == 7;
                if (!last) {
                    phase = (phase - 1) * (i == 7 ? hz_of(at + 1, 0) : hz_of(at, i + 1)) / hz;
                } else if (closing) {
                    phase = (phase - 1) * deck.one_hz / hz;
                }
            }
        }
        while (closing && phase < 1) {
            out.push_back(shape(phase));
            phase += deck.one_hz * speed_at(out.size()) / rate;
        }
    }
    out.resize(out.size() + silence, 0.0);
    return out;
}

// A two-pole section run over the signal in place (the coefficients divided by a0).
void run_biquad(std::vector<double>& signal, const std::array<double, 5>& c) {
    double x1 = 0;
    double x2 = 0;
    double y1 = 0;
    double y2 = 0;
    for (double& v : signal) {
        const double y = c[0] * v + c[1] * x1 + c[2] * x2 - c[3] * y1 - c[4] * y2;
        x2 = x1;
        x1 = v;
        y2 = y1;
        y1 = y;
        v = y;
    }
}

// Butterworth low- or high-pass of two poles at `hz`, by the bilinear transform.
void two_pole(std::vector<double>& signal, double hz, double rate, bool high) {
    const double w = TWO_PI * hz / rate;
    const double alpha = std::sin(w) / std::numbers::sqrt2;
    const double cosine = std::cos(w);
    const double a0 = 1 + alpha;
    const double b0 = (high ? 1 + cosine : 1 - cosine) / 2;
    const double b1 = high ? -(1 + cosine) : 1 - cosine;
    run_biquad(signal, {b0 / a0, b1 / a0, b0 / a0, -2 * cosine / a0, (1 - alpha) / a0});
}

float quantised(double v, SampleWidth width) {
    switch (width) {
        case SampleWidth::u8:
            return static_cast<float>((std::clamp(std::round(128 + 128 * v), 0.0, 255.0) - 128) / 128);
        case SampleWidth::s16:
            return static_cast<float>(std::clamp(std::round(32768 * v), -32768.0, 32767.0) / 32768);
        case SampleWidth::s24:
            return static_cast<float>(std::clamp(std::round(8388608 * v), -8388608.0, 8388607.0) / 8388608);
        case SampleWidth::f32: return static_cast<float>(v);
    }
    return 0;
}

void put_le(Bytes& out, std::uint32_t value, unsigned bytes) {
    for (unsigned i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>((value >> (8 * i)) & 0xFFU));
}

}  // namespace

// First-order all-pass stages: the level kept, the phase turned from none at
// DC through a quarter cycle at `hz` to half a cycle at half the rate.
void all_pass(std::vector<double>& signal, unsigned stages, double hz, double rate) {
    const double t = std::tan(std::numbers::pi * hz / rate);
    const double a = (t - 1) / (t + 1);
    for (unsigned stage = 0; stage < stages; ++stage) {
        double x1 = 0;
        double y1 = 0;
        for (double& v : signal) {
            const double y = a * v + x1 - a * y1;
            x1 = v;
            y1 = y;
            v = y;
        }
    }
}

Recording play(const Bytes& image, const Deck& deck) {
    Random random(deck.seed);
    Recording recording;
    recording.byte_starts.assign(image.size() + 1, 0);
    std::vector<double> signal = tones(image, deck, random, recording);
    recording.byte_starts.back() = signal.size();
    const double rate = deck.rate;

    if (deck.dropout_db < 0) {
        // Each dropout at its own place in its second, where the seed puts it.
        const double floor = std::pow(10, deck.dropout_db / 20);
        const double edge = 0.001;
        const auto every = static_cast<std::size_t>(deck.dropout_every_seconds * rate);
        for (std::size_t from = 0; from < signal.size(); from += every) {
            const double at =
                static_cast<double>(from) / rate +
                random.uniform() * (deck.dropout_every_seconds - deck.dropout_seconds - 2 * edge);
            const auto first = static_cast<std::size_t>(at * rate);
            recording.dropouts.emplace_back(
                first, first + static_cast<std::size_t>((deck.dropout_seconds + 2 * edge) * rate));
            for (auto n = first; n < signal.size(); ++n) {
                const double t = static_cast<double>(n) / rate - at;
                if (t > deck.dropout_seconds + 2 * edge) break;
                const double into = std::min({t / edge, (deck.dropout_seconds + 2 * edge - t) / edge, 1.0});
                const double soft = 0.5 - 0.5 * std::cos(std::numbers::pi * into);
                signal[n] *= 1 - (1 - floor) * soft;
            }
        }
    }

    // The playback head: treble lost, then an echo.
    if (deck.head_loss_hz > 0) {
        const double a = 1 - std::exp(-TWO_PI * deck.head_loss_hz / rate);
        double y = 0;
        for (double& v : signal) v = y += a * (v - y);
    }
    // The line and the sound card's input: band limits and phase shifts.
    if (deck.lowpass_hz > 0) two_pole(signal, deck.lowpass_hz, rate, false);
    if (deck.highpass_hz > 0) two_pole(signal, deck.highpass_hz, rate, true);
    if (deck.allpass_stages > 0) all_pass(signal, deck.allpass_stages, deck.allpass_hz, rate);
    if (deck.echo_db > -300) {
        const double gain = std::pow(10, deck.echo_db / 20);
        const auto delay = static_cast<std::size_t>(std::lround(deck.echo_seconds * rate));
        for (std::size_t n = signal.size(); n-- > delay;) signal[n] += gain * signal[n - delay];
    }
    if (deck.square) {
        for (double& v : signal) v = std::clamp(v * 20, -1.0, 1.0);
    }

    // The line into the sound card: level, polarity, hum, whistle, DC, hiss, dither.
    const double peak = std::pow(10, deck.level_dbfs / 20);
    const double hum = peak * std::pow(10, deck.hum_db / 20);
    const double noise = deck.snr_db >= 300 ? 0 : peak / std::numbers::sqrt2 / std::pow(10, deck.snr_db / 20);
    const double hum_phase = TWO_PI * random.uniform();
    const double drift_phase = TWO_PI * random.uniform();
    const double whistle = peak * std::pow(10, deck.whistle_db / 20);
    const double whistle_phase = deck.whistle_db > -300 ? TWO_PI * random.uniform() : 0;
    const double dither = std::pow(10, deck.dither_dbfs / 20);
    const auto line = [&](double v, std::size_t n) {
        const double t = static_cast<double>(n) / rate;
        double out = (deck.inverted ? -peak : peak) * v;
        if (deck.hum_db > -300) out += hum * std::sin(TWO_PI * deck.hum_hz * t + hum_phase);
        out += deck.dc_offset + deck.dc_drift * std::sin(TWO_PI * deck.dc_drift_hz * t + drift_phase);
        if (deck.whistle_db > -300) out += whistle * std::sin(TWO_PI * deck.whistle_hz * t + whistle_phase);
        if (noise > 0) out += noise * random.gaussian();
        if (deck.dither_dbfs > -300) out += dither * (random.uniform() - random.uniform());
        return out;
    };

    recording.rate = deck.rate;
    recording.channels = deck.channels;
    recording.samples.reserve(signal.size() * deck.channels);
    const auto lag = static_cast<std::size_t>(std::lround(0.0001 * rate));
    for (std::size_t n = 0; n < signal.size(); ++n) {
        recording.samples.push_back(quantised(line(signal[n], n), deck.width));
        for (unsigned c = 1; c < deck.channels; ++c) {
            const double late = n >= lag ? 0.8 * signal[n - lag] : 0.0;
            recording.samples.push_back(quantised(line(late, n), deck.width));
        }
    }
    return recording;
}

double wave_at(Wave wave, double phase) {
    constexpr double STEPS = 36;      // a cycle's steps in a sine table
    constexpr double DAC_LEVEL = 31;  // a 6-bit converter's peak either side of its middle
    switch (wave) {
        case Wave::sine: return std::sin(TWO_PI * phase);
        case Wave::square: return phase < 0.5 ? 1.0 : -1.0;
        case Wave::triangle: return phase < 0.25 ? 4 * phase : phase < 0.75 ? 2 - 4 * phase : 4 * phase - 4;
        case Wave::stepped_sine:
            return std::round(std::sin(TWO_PI * std::floor(phase * STEPS) / STEPS) * DAC_LEVEL) / DAC_LEVEL;
    }
    return 0;
}

std::string wave_name(Wave wave) {
    switch (wave) {
        case Wave::sine: return "sine";
        case Wave::square: return "square";
        case Wave::triangle: return "triangle";
        case Wave::stepped_sine: return "stepped_sine";
    }
    return "?";
}

std::vector<float> mono(const Recording& recording) {
    const unsigned channels = std::max(1U, recording.channels);
    std::vector<float> out(recording.samples.size() / channels);
    for (std::size_t n = 0; n < out.size(); ++n) {
        double sum = 0;
        for (unsigned c = 0; c < channels; ++c) sum += recording.samples[n * channels + c];
        out[n] = static_cast<float>(sum / channels);
    }
    return out;
}

Bytes wav_file(const Recording& recording, SampleWidth width) {
    const unsigned bytes_per_sample = width == SampleWidth::u8    ? 1
                                      : width == SampleWidth::s16 ? 2
                                      : width == SampleWidth::s24 ? 3
                                                                  : 4;
    const auto data_size = static_cast<std::uint32_t>(recording.samples.size() * bytes_per_sample);
    Bytes out;
    out.reserve(44 + data_size);
    for (const char c : std::string("RIFF")) out.push_back(static_cast<std::uint8_t>(c));
    put_le(out, 36 + data_size, 4);
    for (const char c : std::string("WAVEfmt ")) out.push_back(static_cast<std::uint8_t>(c));
    put_le(out, 16, 4);
    put_le(out, width == SampleWidth::f32 ? 3 : 1, 2);
    put_le(out, recording.channels, 2);
    put_le(out, recording.rate, 4);
    put_le(out, recording.rate * recording.channels * bytes_per_sample, 4);
    put_le(out, recording.channels * bytes_per_sample, 2);
    put_le(out, bytes_per_sample * 8, 2);
    for (const char c : std::string("data")) out.push_back(static_cast<std::uint8_t>(c));
    put_le(out, data_size, 4);
    for (const float v : recording.samples) {
        switch (width) {
            case SampleWidth::u8:
                put_le(out, static_cast<std::uint32_t>(std::lround(v * 128 + 128)), 1);
                break;
            case SampleWidth::s16:
                put_le(out, static_cast<std::uint32_t>(static_cast<std::int32_t>(std::lround(v * 32768))), 2);
                break;
            case SampleWidth::s24:
                put_le(out, static_cast<std::uint32_t>(static_cast<std::int32_t>(std::lround(v * 8388608))),
                       3);
                break;
            case SampleWidth::f32: {
                std::uint32_t bits = 0;
                static_assert(sizeof(bits) == sizeof(v));
                std::memcpy(&bits, &v, sizeof(bits));
                put_le(out, bits, 4);
                break;
            }
        }
    }
    return out;
}

std::string width_name(SampleWidth width) {
    switch (width) {
        case SampleWidth::u8: return "8-bit";
        case SampleWidth::s16: return "16-bit";
        case SampleWidth::s24: return "24-bit";
        case SampleWidth::f32: return "float";
    }
    return "";
}

}  // namespace testing_support
