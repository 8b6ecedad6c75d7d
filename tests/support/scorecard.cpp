#include "scorecard.h"

#include <algorithm>

#include "cassette_writer.h"
#include "heard.h"
#include "tape_blocks.h"
#include "tape_decoder.h"

namespace testing_support {
namespace {

struct Block {
    Bytes bytes;  // sync to checksum
    bool good = false;
};

std::vector<Block> saved_blocks(const Bytes& image) {
    std::vector<Block> blocks;
    for (const TapeFile& file : read_tape(image).files) {
        for (const TapeBlock& block : file.blocks) {
            blocks.push_back(
                {Bytes(image.begin() + static_cast<std::ptrdiff_t>(block.offset),
                       image.begin() + static_cast<std::ptrdiff_t>(block.offset + 4 + block.data.size())),
                 true});
        }
    }
    return blocks;
}

void put_block(Bytes& out, std::uint8_t type, const Bytes& data) {
    std::uint8_t sum = static_cast<std::uint8_t>(type + data.size());
    for (const auto b : data) sum = static_cast<std::uint8_t>(sum + b);
    out.push_back(0x3C);
    out.push_back(type);
    out.push_back(static_cast<std::uint8_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    out.push_back(sum);
}

}  // namespace

std::vector<Condition> scorecard_conditions() {
    std::vector<Condition> rows;
    const auto row = [&rows](std::string name, auto change) {
        Deck deck;
        change(deck);
        rows.push_back({std::move(name), deck});
    };
    for (const unsigned rate : {8000U, 11025U, 22050U, 44100U, 48000U, 96000U}) {
        row("clean_" + std::to_string(rate) + "Hz", [rate](Deck& d) { d.rate = rate; });
    }
    row("width_8bit", [](Deck& d) { d.width = SampleWidth::u8; });
    row("width_16bit", [](Deck& d) { d.width = SampleWidth::s16; });
    row("width_24bit", [](Deck& d) { d.width = SampleWidth::s24; });
    row("width_float", [](Deck& d) { d.width = SampleWidth::f32; });
    row("stereo", [](Deck& d) { d.channels = 2; });
    row("speed_0_85x", [](Deck& d) { d.speed = 0.85; });
    row("speed_1_15x", [](Deck& d) { d.speed = 1.15; });
    row("tones_1093_2032Hz", [](Deck& d) {
        d.zero_hz = 1093;
        d.one_hz = 2032;
    });
    row("wow_3pc_flutter_1pc", [](Deck& d) {
        d.wow_depth = 0.03;
        d.flutter_depth = 0.01;
    });
    row("dc_offset_0_3", [](Deck& d) { d.dc_offset = 0.3; });
    row("dc_drift_0_3_at_0_2Hz", [](Deck& d) { d.dc_drift = 0.3; });
    row("inverted", [](Deck& d) { d.inverted = true; });
    row("hum_50Hz_minus12dB", [](Deck& d) { d.hum_db = -12; });
    row("head_loss_2500Hz", [](Deck& d) { d.head_loss_hz = 2500; });
    row("echo_minus20dB_2ms", [](Deck& d) { d.echo_db = -20; });
    row("square", [](Deck& d) { d.square = true; });
    row("level_minus40dBFS", [](Deck& d) { d.level_dbfs = -40; });
    row("noise_10dB_SNR", [](Deck& d) { d.snr_db = 10; });
    row("dropouts_minus6dB_10ms", [](Deck& d) {
        d.dropout_db = -6;
        d.dropout_seconds = 0.01;
        d.dropout_every_seconds = 0.5;
    });
    row("everything_milder", [](Deck& d) {
        d.speed = 0.93;
        d.zero_hz = 1150;
        d.one_hz = 2200;
        d.wow_depth = 0.015;
        d.flutter_depth = 0.005;
        d.dc_offset = 0.1;
        d.dc_drift = 0.1;
        d.inverted = true;
        d.hum_db = -20;
        d.head_loss_hz = 3500;
        d.echo_db = -26;
        d.level_dbfs = -20;
        d.snr_db = 16;
    });
    return rows;
}

Bytes scorecard_image() {
    Bytes image;
    tapejoin::write_cassette_file(image, pattern(2048), "SCORE", 0x0E00, 2048, 0x0E00);
    // A BASIC program in ASCII with gaps: namefile, three data blocks, end of file.
    image.insert(image.end(), 128, 0x55);
    put_block(image, 0x00, hex("47 41 50 50 45 44 20 20 00 FF FF 00 00 00 00"));
    const Bytes text = pattern(600, 11);
    for (std::size_t at = 0; at < text.size(); at += 200) {
        image.insert(image.end(), 128, 0x55);
        put_block(image, 0x01,
                  Bytes(text.begin() + static_cast<std::ptrdiff_t>(at),
                        text.begin() + static_cast<std::ptrdiff_t>(at + 200)));
    }
    image.insert(image.end(), 128, 0x55);
    put_block(image, 0xFF, {});
    return image;
}

Score score(const Bytes& image, const Deck& deck) {
    const Recording recording = play(image, deck);
    Heard heard;
    {
        HeardRecorder recorder(heard);
        tapejoin::TapeDecoder decoder(deck.rate, recorder);
        const std::vector<float> samples = mono(recording);
        constexpr std::size_t PIECE = 4096;
        for (std::size_t at = 0; at < samples.size(); at += PIECE) {
            decoder.take(std::span<const float>(samples).subspan(at, std::min(PIECE, samples.size() - at)));
        }
        decoder.finish();
    }
    std::vector<Block> got;
    for (const auto& block : heard.blocks) {
        const std::size_t end = std::min<std::size_t>(heard.bytes.size(), block.offset + 4 + block.length);
        got.push_back({Bytes(heard.bytes.begin() + static_cast<std::ptrdiff_t>(block.offset),
                             heard.bytes.begin() + static_cast<std::ptrdiff_t>(end)),
                       block.checksum_matches && !block.cut_short});
    }
    const std::vector<Block> saved = saved_blocks(image);
    Score result;
    result.blocks = saved.size();
    result.exact = heard.bytes == image;
    // Walk both in order; a saved block not heard is matched to the next one heard, if any.
    std::size_t next = 0;
    for (const Block& want : saved) {
        std::size_t found = next;
        while (found < got.size() && found < next + 3 && !(got[found].good && got[found].bytes == want.bytes))
            ++found;
        if (found < got.size() && found < next + 3) {
            ++result.recovered;
            next = found + 1;
            continue;
        }
        if (next < got.size()) {
            const Bytes& have = got[next].bytes;
            std::size_t wrong = want.bytes.size() > have.size() ? want.bytes.size() - have.size() : 0;
            for (std::size_t i = 0; i < std::min(have.size(), want.bytes.size()); ++i)
                wrong += have[i] != want.bytes[i];
            result.bytes_wrong += std::max<std::size_t>(wrong, 1);
            ++next;
        } else {
            result.bytes_wrong += want.bytes.size();
        }
    }
    return result;
}

}  // namespace testing_support
