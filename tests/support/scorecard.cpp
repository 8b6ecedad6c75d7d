#include "scorecard.h"

#include <algorithm>
#include <cmath>

#include "bit_framer.h"
#include "cassette_writer.h"
#include "heard.h"
#include "machine_reader.h"
#include "tape_blocks.h"
#include "tape_decoder.h"

namespace testing_support {
namespace {

struct Block {
    Bytes bytes;  // sync to checksum
    bool good = false;
    double seconds = 0;  // heard: where its sync byte starts
    // Saved: the image offsets from the leader bytes it needs to the byte after its checksum.
    std::size_t from = 0;
    std::size_t sync = 0;
    std::size_t end = 0;
};

// The leader bytes before a sync byte that hearing it again after a dropout takes.
constexpr std::size_t LEADER_NEEDED = 8;
// A block heard this near where a saved one's sync byte starts is that block.
constexpr double SAME_PLACE_SECONDS = 0.02;

std::vector<Block> saved_blocks(const Bytes& image) {
    std::vector<Block> blocks;
    for (const TapeFile& file : read_tape(image).files) {
        for (const TapeBlock& block : file.blocks) {
            const std::size_t end = block.offset + 4 + block.data.size();
            blocks.push_back({Bytes(image.begin() + static_cast<std::ptrdiff_t>(block.offset),
                                    image.begin() + static_cast<std::ptrdiff_t>(end)),
                              true, 0, block.offset - std::min(LEADER_NEEDED, block.leader_before),
                              block.offset, end});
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
    // The lowest rate read.
    row("clean_5000Hz", [](Deck& d) { d.rate = 5000; });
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
    for (const double seconds : {0.002, 0.01, 0.05, 0.2, 0.5}) {
        const auto ms = static_cast<unsigned>(seconds * 1000);
        row("dropout_to_silence_" + std::to_string(ms) + "ms", [seconds](Deck& d) {
            d.dropout_db = -300;
            d.dropout_seconds = seconds;
            d.dropout_every_seconds = 2.3;
        });
        rows.back().cuts_blocks = true;
    }
    // The machine's pause between a leader and its block, flat or as one long cycle.
    row("pause_0_3ms_before_sync", [](Deck& d) { d.pause_before_block_seconds = 0.0003; });
    row("pause_1ms_before_sync", [](Deck& d) { d.pause_before_block_seconds = 0.001; });
    row("pause_1ms_at_sync_byte", [](Deck& d) {
        d.pause_before_block_seconds = 0.001;
        d.pause_at_sync_byte = true;
    });
    // The same pause where a sine from its trough meets it: at the sync byte
    // itself, or before the last 0x55 with the line held at the trough. The
    // machine's reader hears these blocks; the decoder not yet all of them:
    // at the sync byte it loses those of a stretch whose leader, read against
    // a sine's from zero, took the equaliser in (the pause rings through it).
    row("pause_1ms_at_sync_from_trough", [](Deck& d) {
        d.pause_before_block_seconds = 0.001;
        d.pause_at_sync_byte = true;
        d.wave_start = 0.75;
    });
    rows.back().known_loss = true;
    row("pause_1ms_held_from_trough", [](Deck& d) {
        d.pause_before_block_seconds = 0.001;
        d.pause_holds_level = true;
        d.wave_start = 0.75;
    });
    rows.back().known_loss = true;
    row("cycle_1_5x_before_sync", [](Deck& d) { d.cycle_before_block_stretch = 1.5; });
    row("cycle_3x_before_sync", [](Deck& d) { d.cycle_before_block_stretch = 3; });
    row("one_leader_byte_cycle_dropped", [](Deck& d) { d.slip_every_seconds = 4; });
    rows.back().slips = true;
    rows.back().image = ScorecardImage::one_leader_byte;
    row("last_bit_into_silence_11025Hz", [](Deck& d) {
        d.rate = 11025;
        d.closing_cycle = false;
    });
    rows.back().image = ScorecardImage::last_bits_into_silence;
    row("lowpass_2pole_1000Hz", [](Deck& d) { d.lowpass_hz = 1000; });
    row("lowpass_1pole_500Hz", [](Deck& d) { d.head_loss_hz = 500; });
    row("highpass_2pole_800Hz", [](Deck& d) { d.highpass_hz = 800; });
    row("highpass_2pole_950Hz", [](Deck& d) { d.highpass_hz = 950; });
    // Other machines' waves: a sine table played through a 6-bit converter,
    // and a square wave recorded at 22,050 Hz, each through a band limit.
    row("stepped_sine_highpass_950Hz", [](Deck& d) {
        d.wave = Wave::stepped_sine;
        d.highpass_hz = 950;
    });
    row("square_lowpass_1500Hz_22050Hz", [](Deck& d) {
        d.wave = Wave::square;
        d.lowpass_hz = 1500;
        d.rate = 22050;
    });
    // Waves whose cycles start off zero, as some machines' do: a square a
    // quarter cycle in, at 8,000 Hz; a triangle from its trough, each block's
    // last bit straight into silence; a sine from its trough under a little
    // hiss. In the square, where each edge falls on a whole sample, the
    // decoder hears no more blocks than the machine's reader yet.
    row("square_from_a_quarter_8000Hz", [](Deck& d) {
        d.wave = Wave::square;
        d.wave_start = 0.25;
        d.rate = 8000;
    });
    rows.back().known_loss = true;
    row("last_bit_triangle_from_trough", [](Deck& d) {
        d.wave = Wave::triangle;
        d.wave_start = 0.75;
        d.closing_cycle = false;
    });
    rows.back().image = ScorecardImage::last_bits_into_silence;
    row("sine_from_trough_noise_20dB", [](Deck& d) {
        d.wave_start = 0.75;
        d.snr_db = 20;
    });
    for (const auto& [stages, hz] : {std::pair{2U, 1700}, std::pair{6U, 1700}, std::pair{2U, 1200}}) {
        row("allpass_" + std::to_string(stages) + "_at_" + std::to_string(hz) + "Hz", [stages, hz](Deck& d) {
            d.allpass_stages = stages;
            d.allpass_hz = hz;
        });
    }
    row("whistle_15625Hz_minus20dB", [](Deck& d) { d.whistle_db = -20; });
    row("tones_1088_2033Hz", [](Deck& d) {
        d.zero_hz = 1088;
        d.one_hz = 2033;
    });
    row("dither_minus90dBFS", [](Deck& d) { d.dither_dbfs = -90; });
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

namespace {

Bytes standard_image() {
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

// Blocks that follow one another without silence between them keep one 0x55
// before each; a leader after silence stays whole.
Bytes with_one_leader_byte(const Bytes& image) {
    Bytes out;
    std::size_t copied = 0;
    for (const TapeFile& file : read_tape(image).files) {
        const bool gaps =
            !file.blocks.empty() && file.blocks.front().data.size() > 10 && file.blocks.front().data[10] != 0;
        for (std::size_t i = 0; i < file.blocks.size(); ++i) {
            const TapeBlock& block = file.blocks[i];
            // The first data block stands after the silence that follows the namefile.
            const bool back_to_back = !gaps && i >= 2;
            const std::size_t leader =
                back_to_back ? std::min<std::size_t>(1, block.leader_before) : block.leader_before;
            const std::size_t leader_start = block.offset - block.leader_before;
            out.insert(out.end(), image.begin() + static_cast<std::ptrdiff_t>(copied),
                       image.begin() + static_cast<std::ptrdiff_t>(leader_start));
            out.insert(out.end(), leader, 0x55);
            copied = block.offset;
        }
    }
    out.insert(out.end(), image.begin() + static_cast<std::ptrdiff_t>(copied), image.end());
    return out;
}

// Checksums chosen so the last two bits before each silence take every value.
Bytes last_bits_image() {
    Bytes image(128, 0x55);
    put_block(image, 0x00, hex("4C 41 53 54 42 49 54 53 01 00 FF 00 00 00 00"));
    for (const std::uint8_t checksum : {0x00, 0x80, 0x40, 0xC0, 0x3F, 0xBF, 0x7F, 0xFF}) {
        Bytes data = pattern(24, checksum);
        std::uint8_t sum = static_cast<std::uint8_t>(0x01 + data.size());
        for (std::size_t i = 0; i + 1 < data.size(); ++i) sum = static_cast<std::uint8_t>(sum + data[i]);
        data.back() = static_cast<std::uint8_t>(checksum - sum);
        image.insert(image.end(), 128, 0x55);
        put_block(image, 0x01, data);
    }
    image.insert(image.end(), 128, 0x55);
    put_block(image, 0xFF, {});
    return image;
}

// The saved blocks the machine's reader read whole, in order, and the files it would load.
void score_machine(const std::vector<float>& samples, double rate, const std::vector<Block>& saved,
                   Score& result) {
    const tapejoin::MachineReading reading = tapejoin::read_like_machine(samples, rate);
    std::size_t next = 0;
    for (const Block& want : saved) {
        for (std::size_t i = next; i < reading.blocks.size(); ++i) {
            const tapejoin::MachineBlock& have = reading.blocks[i];
            Bytes bytes{0x3C, have.type, have.length};
            bytes.insert(bytes.end(), have.data.begin(), have.data.end());
            bytes.push_back(have.checksum);
            if (have.checksum_matches && !have.cut_short && bytes == want.bytes) {
                ++result.machine_recovered;
                next = i + 1;
                break;
            }
        }
    }
    result.machine_files_loaded = static_cast<std::size_t>(std::count_if(
        reading.files.begin(), reading.files.end(),
        [](const tapejoin::MachineFile& file) { return file.stop == tapejoin::MachineStop::loaded; }));
}

}  // namespace

Bytes scorecard_image(ScorecardImage which) {
    switch (which) {
        case ScorecardImage::standard: return standard_image();
        case ScorecardImage::one_leader_byte: return with_one_leader_byte(standard_image());
        case ScorecardImage::last_bits_into_silence: return last_bits_image();
    }
    return {};
}

Score score(const Bytes& image, const Deck& deck) {
    const Recording recording = play(image, deck);
    const std::vector<float> samples = mono(recording);
    Heard heard;
    {
        HeardRecorder recorder(heard);
        tapejoin::BitFramer framer(recorder);
        tapejoin::TapeDecoder decoder(deck.rate, framer);
        constexpr std::size_t PIECE = 4096;
        for (std::size_t at = 0; at < samples.size(); at += PIECE) {
            decoder.take(std::span<const float>(samples).subspan(at, std::min(PIECE, samples.size() - at)));
        }
        decoder.finish();
        framer.finish();
    }
    std::vector<Block> got;
    for (const auto& block : heard.blocks) {
        const std::size_t end = std::min<std::size_t>(heard.bytes.size(), block.offset + 4 + block.length);
        got.push_back({Bytes(heard.bytes.begin() + static_cast<std::ptrdiff_t>(block.offset),
                             heard.bytes.begin() + static_cast<std::ptrdiff_t>(end)),
                       block.checksum_matches && !block.cut_short, block.place});
    }
    const std::vector<Block> saved = saved_blocks(image);
    Score result;
    result.blocks = saved.size();
    score_machine(samples, deck.rate, saved, result);
    result.exact = heard.bytes == image;
    for (const Block& have : got) {
        const bool saved_bytes = std::any_of(saved.begin(), saved.end(),
                                             [&have](const Block& want) { return want.bytes == have.bytes; });
        result.false_good += have.good && !saved_bytes ? 1 : 0;
    }
    const auto at = [&recording](std::size_t offset) { return recording.byte_starts[offset]; };
    // Walk both in order; a saved block not heard is matched to the next one heard, if any.
    std::size_t next = 0;
    for (const Block& want : saved) {
        bool touched = false;
        bool cut_inside = false;
        for (const auto& [first, last] : recording.dropouts) {
            // A lost cycle's one sample may be where the next block's leader
            // starts; its byte tells whose it was.
            const bool slip = last == first + 1;
            touched = touched || (!slip && first < at(want.end) && at(want.from) < last);
            cut_inside = cut_inside || (first >= at(want.sync) && first < at(want.end));
        }
        touched = touched || std::any_of(recording.slipped_bytes.begin(), recording.slipped_bytes.end(),
                                         [&want](std::size_t offset) {
                                             return offset >= want.from && offset < want.end;
                                         });
        result.touched += touched ? 1 : 0;
        std::size_t found = next;
        while (found < got.size() && found < next + 3 && !(got[found].good && got[found].bytes == want.bytes))
            ++found;
        if (found < got.size() && found < next + 3) {
            ++result.recovered;
            next = found + 1;
            continue;
        }
        result.untouched_lost += touched ? 0 : 1;
        const double sync_seconds = static_cast<double>(at(want.sync)) / deck.rate;
        const auto here = [sync_seconds](const Block& have) {
            return std::abs(have.seconds - sync_seconds) < SAME_PLACE_SECONDS;
        };
        if (cut_inside) {
            // Heard from its sync byte on, so a faulty block must stand where it starts.
            const bool reported = std::any_of(
                got.begin(), got.end(), [&here](const Block& have) { return !have.good && here(have); });
            result.cuts_unreported += reported ? 0 : 1;
        }
        // The next block heard is this one's faulty hearing if it stands where
        // this one does, or if the recording holds no places (a block heard early
        // from another alignment); one heard later is another block's.
        if (next < got.size() && (here(got[next]) || got[next].seconds < sync_seconds)) {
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
