#include "wav_decoder.h"

namespace testing_support {
namespace {

std::uint32_t le(const Bytes& b, std::size_t at, std::size_t width) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < width; ++i) value |= static_cast<std::uint32_t>(b[at + i]) << (8 * i);
    return value;
}

bool tag(const Bytes& b, std::size_t at, const char* text) {
    return std::string(b.begin() + static_cast<std::ptrdiff_t>(at),
                       b.begin() + static_cast<std::ptrdiff_t>(at + 4)) == text;
}

}  // namespace

DecodedWav decode_wav(const Bytes& file) {
    DecodedWav wav;
    if (file.size() < 44 || !tag(file, 0, "RIFF") || !tag(file, 8, "WAVE") || !tag(file, 12, "fmt ") ||
        !tag(file, 36, "data")) {
        wav.problem = "not a plain PCM WAV file";
        return wav;
    }
    wav.rate = le(file, 24, 4);
    wav.bits = le(file, 34, 2);
    const unsigned width = wav.bits / 8;
    const std::uint32_t data_size = le(file, 40, 4);
    if (le(file, 16, 4) != 16 || le(file, 20, 2) != 1 || le(file, 22, 2) != 1 ||
        (wav.bits != 8 && wav.bits != 16) || le(file, 28, 4) != wav.rate * width ||
        le(file, 32, 2) != width) {
        wav.problem = "format chunk is not mono PCM";
        return wav;
    }
    const std::size_t padded = data_size + (data_size % 2);
    if (le(file, 4, 4) != 36 + padded || file.size() != 44 + padded || data_size % width != 0) {
        wav.problem = "sizes in the header do not match the file";
        return wav;
    }
    wav.samples = data_size / width;

    // Cycles: a positive lobe, then a negative one. A 1 (2,400 Hz) lasts half as
    // long as a 0 (1,200 Hz); R/1800 samples of lobe lies between the two.
    const double threshold = wav.rate / 1800.0;
    const std::size_t silence_run = wav.rate / 100;
    std::vector<bool> bits;
    std::size_t positive = 0, negative = 0, zeros = 0;
    const auto finish_cycle = [&] {
        if (positive != 0 && negative != 0)
            bits.push_back(static_cast<double>(positive + negative) < threshold);
        positive = negative = 0;
    };
    // A silence follows whole bytes, or whole bytes and one lone 1 cycle.
    const auto silence_found = [&](std::size_t samples) {
        const bool closing = bits.size() % 8 == 1 && bits.back();
        if (closing) bits.pop_back();
        if (bits.size() % 8 != 0) wav.problem = "silence inside a byte";
        wav.silences.push_back(Silence{bits.size() / 8, samples, closing});
    };
    for (std::size_t i = 0; i < wav.samples; ++i) {
        int level = 0;
        if (wav.bits == 8) {
            level = static_cast<int>(file[44 + i]) - 0x80;
        } else {
            level = static_cast<std::int16_t>(le(file, 44 + 2 * i, 2));
        }
        if (level == 0) {
            ++zeros;
            continue;
        }
        if (zeros >= silence_run) {
            finish_cycle();
            silence_found(zeros);
        }
        zeros = 0;
        if (level > 0) {
            if (negative != 0) finish_cycle();
            ++positive;
        } else {
            if (positive == 0) wav.problem = "a negative lobe without a positive one";
            ++negative;
        }
    }
    finish_cycle();
    if (zeros >= silence_run) silence_found(zeros);
    if (bits.size() % 8 != 0) wav.problem = "the bits do not make whole bytes";
    for (std::size_t i = 0; i + 8 <= bits.size(); i += 8) {
        std::uint8_t byte = 0;
        for (unsigned b = 0; b < 8; ++b)
            byte = static_cast<std::uint8_t>(byte | (bits[i + b] ? 1U << b : 0U));
        wav.bytes.push_back(byte);
    }
    return wav;
}

}  // namespace testing_support
