#include "sweep.h"

#include <algorithm>
#include <cmath>
#include <span>

#include "cassette_writer.h"
#include "heard.h"
#include "machine_reader.h"
#include "tape_blocks.h"
#include "tape_decoder.h"

namespace testing_support {
namespace {

// A block heard this near where the machine read one is the same block.
constexpr double SAME_PLACE_SECONDS = 0.02;

struct Read {
    Bytes bytes;  // sync byte to checksum
    double seconds = 0;
};

Bytes block_bytes(std::uint8_t type, std::span<const std::uint8_t> data, std::uint8_t checksum) {
    Bytes bytes{tapejoin::SYNC_BYTE, type, static_cast<std::uint8_t>(data.size())};
    bytes.insert(bytes.end(), data.begin(), data.end());
    bytes.push_back(checksum);
    return bytes;
}

std::vector<Bytes> saved_blocks(const Bytes& image) {
    std::vector<Bytes> blocks;
    for (const TapeFile& file : read_tape(image).files) {
        for (const TapeBlock& block : file.blocks) {
            blocks.push_back(
                Bytes(image.begin() + static_cast<std::ptrdiff_t>(block.offset),
                      image.begin() + static_cast<std::ptrdiff_t>(block.offset + 4 + block.data.size())));
        }
    }
    return blocks;
}

// The blocks the decoder heard whole and with a good checksum.
std::vector<Read> decoder_blocks(const std::vector<float>& samples, unsigned rate) {
    Heard heard;
    {
        HeardRecorder recorder(heard);
        tapejoin::BitFramer framer(recorder);
        tapejoin::TapeDecoder decoder(rate, framer);
        constexpr std::size_t PIECE = 4096;
        for (std::size_t at = 0; at < samples.size(); at += PIECE) {
            decoder.take(std::span<const float>(samples).subspan(at, std::min(PIECE, samples.size() - at)));
        }
        decoder.finish();
    }
    std::vector<Read> good;
    for (const auto& block : heard.blocks) {
        if (!block.checksum_matches || block.cut_short) continue;
        const auto from = heard.bytes.begin() + static_cast<std::ptrdiff_t>(block.offset);
        good.push_back({Bytes(from, from + 4 + block.length), block.place});
    }
    return good;
}

// The blocks the machine read whole and with a good checksum.
std::vector<Read> machine_blocks(const std::vector<float>& samples, unsigned rate) {
    std::vector<Read> good;
    for (const auto& block : tapejoin::read_like_machine(samples, rate).blocks) {
        if (!block.checksum_matches || block.cut_short) continue;
        good.push_back({block_bytes(block.type, block.data, block.checksum), block.seconds});
    }
    return good;
}

}  // namespace

std::vector<SweepPoint> sweep_points() {
    std::vector<SweepPoint> points;
    const auto point = [&points](std::string name, auto change) {
        Deck deck;
        change(deck);
        points.push_back({std::move(name), deck, false});
    };
    for (const double snr : {20.0, 14.0, 10.0}) {
        point("noise_" + std::to_string(static_cast<int>(snr)) + "dB_SNR",
              [snr](Deck& d) { d.snr_db = snr; });
    }
    for (const double speed : {0.8, 0.9, 1.1, 1.2}) {
        point("speed_" + std::to_string(static_cast<int>(std::lround(speed * 100))) + "pc",
              [speed](Deck& d) { d.speed = speed; });
    }
    point("wow_2pc_flutter_0_5pc", [](Deck& d) {
        d.wow_depth = 0.02;
        d.flutter_depth = 0.005;
    });
    point("wow_4pc_flutter_1pc", [](Deck& d) {
        d.wow_depth = 0.04;
        d.flutter_depth = 0.01;
    });
    for (const double hz : {1500.0, 1000.0, 700.0, 500.0}) {
        point("lowpass_1pole_" + std::to_string(static_cast<int>(hz)) + "Hz",
              [hz](Deck& d) { d.head_loss_hz = hz; });
    }
    for (const double hz : {2000.0, 1600.0, 1400.0, 1200.0, 1000.0}) {
        point("lowpass_2pole_" + std::to_string(static_cast<int>(hz)) + "Hz",
              [hz](Deck& d) { d.lowpass_hz = hz; });
    }
    for (const double hz : {400.0, 600.0, 800.0, 1000.0}) {
        point("highpass_2pole_" + std::to_string(static_cast<int>(hz)) + "Hz",
              [hz](Deck& d) { d.highpass_hz = hz; });
    }
    for (const unsigned stages : {2U, 4U, 8U}) {
        for (const double hz : {600.0, 1200.0, 1700.0, 2400.0, 3500.0}) {
            point("allpass_" + std::to_string(stages) + "_at_" + std::to_string(static_cast<int>(hz)) + "Hz",
                  [stages, hz](Deck& d) {
                      d.allpass_stages = stages;
                      d.allpass_hz = hz;
                  });
        }
    }
    for (const unsigned rate : {5000U, 6000U, 8000U, 11025U}) {
        point("rate_" + std::to_string(rate) + "Hz", [rate](Deck& d) { d.rate = rate; });
    }
    point("dc_offset_0_2", [](Deck& d) { d.dc_offset = 0.2; });
    point("dc_offset_0_4", [](Deck& d) { d.dc_offset = 0.4; });
    point("inverted", [](Deck& d) { d.inverted = true; });
    point("inverted_dc_offset_0_3", [](Deck& d) {
        d.inverted = true;
        d.dc_offset = 0.3;
    });
    return points;
}

Bytes sweep_image() {
    Bytes image;
    tapejoin::write_cassette_file(image, pattern(600), "SWEEP", 0x0E00, 600, 0x0E00);
    tapejoin::write_cassette_file(image, pattern(300, 21), "SWEEP2", 0x3000, 300, 0x3000);
    return image;
}

Comparison compare_with_machine(const Bytes& image, const Deck& deck) {
    const Recording recording = play(image, deck);
    const std::vector<float> samples = mono(recording);
    const std::vector<Read> machine = machine_blocks(samples, deck.rate);
    const std::vector<Read> decoder = decoder_blocks(samples, deck.rate);
    const std::vector<Bytes> saved = saved_blocks(image);
    const auto is_saved = [&saved](const Read& read) {
        return std::find(saved.begin(), saved.end(), read.bytes) != saved.end();
    };
    Comparison result;
    result.blocks = saved.size();
    for (const Read& read : decoder) {
        if (is_saved(read)) {
            ++result.decoder_read;
        } else {
            ++result.decoder_false;
        }
    }
    for (const Read& read : machine) {
        if (!is_saved(read)) continue;
        ++result.machine_read;
        const bool heard = std::any_of(decoder.begin(), decoder.end(), [&read](const Read& have) {
            return have.bytes == read.bytes && std::abs(have.seconds - read.seconds) < SAME_PLACE_SECONDS;
        });
        if (!heard) {
            ++result.decoder_missed;
            result.missed_at.push_back(read.seconds);
        }
    }
    return result;
}

}  // namespace testing_support
