// Our own renderer of a cassette image as a worn deck plays it into a sound
// card, each cycle a sine or another machine's wave: off speed, wobbling, off-pitch tones, DC and hum, a head
// that has lost the treble, band limits and phase shifts, an echo, clipping, a low level, hiss, a video
// line's whistle, dither; the habits of the machine that saved it (a pause or a long cycle before each block,
// a cycle lost now and then); at any rate and sample format, mono or stereo. Written from the signal's
// description alone, so the decoder is judged against something other than the program's own renderer.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "hex.h"

namespace testing_support {

enum class SampleWidth { u8, s16, s24, f32 };

// The shape of each cycle as the machine makes it. Each rises through zero
// where its cycle starts, as a sine does; the triangle's ramps peak a quarter
// cycle in, and the stepped sine holds each of 36 steps a cycle at a 6-bit
// converter's level, as a machine that plays a sine table does.
enum class Wave { sine, square, triangle, stepped_sine };

struct Deck {
    unsigned rate = 44100;
    SampleWidth width = SampleWidth::s16;
    // With 2, the right channel carries the signal 0.1 ms later at 80 %, as a
    // head's azimuth gives it, with its own hiss.
    unsigned channels = 1;
    double speed = 1.0;
    double zero_hz = 1200;
    double one_hz = 2400;
    Wave wave = Wave::sine;
    // The share of a cycle each cycle's wave starts at: 0.75 starts a sine at
    // its trough, as some machines' cycles run. The cycle's length is the same.
    double wave_start = 0;
    double wow_depth = 0;  // share of the speed, e.g. 0.03
    double wow_hz = 0.5;
    double flutter_depth = 0;
    double flutter_hz = 10;
    double dc_offset = 0;  // of full scale
    double dc_drift = 0;   // amplitude, of full scale
    double dc_drift_hz = 0.2;
    bool inverted = false;
    double hum_db = -300;  // against the signal's level; -300: none
    double hum_hz = 50;
    double head_loss_hz = 0;  // one-pole low-pass; 0: none
    // The line and the sound card's filters: two-pole (Butterworth) low- and
    // high-pass, and first-order all-pass stages, each turning the phase by a
    // quarter cycle at allpass_hz; 0: none.
    double lowpass_hz = 0;
    double highpass_hz = 0;
    unsigned allpass_stages = 0;
    double allpass_hz = 1700;
    double echo_db = -300;  // against the signal; -300: none
    double echo_seconds = 0.002;
    // Dropouts: the oxide thin for a moment, the level down this much for
    // this long (with soft edges), once every so many seconds; -300: to silence.
    double dropout_db = 0;
    double dropout_seconds = 0.005;
    double dropout_every_seconds = 1.0;
    bool square = false;     // overdriven into a square before the level is set
    double level_dbfs = -6;  // the tones' peak
    // A PAL machine's video line bleeding into its cassette output; -300: none.
    double whistle_db = -300;  // against the signal's level
    double whistle_hz = 15625;
    double dither_dbfs = -300;  // triangular noise of this peak added before quantising; -300: none
    // The machine's pause between writing a leader and writing a block: before
    // the last 0x55 ahead of each sync byte (or the sync byte itself when none
    // stands before it), the line flat for this long, and the cycle ahead of
    // it, a zero's, lasting this many times its length (1: as written; a one,
    // the last bit of a block's checksum, is never stretched).
    double pause_before_block_seconds = 0;
    double cycle_before_block_stretch = 1;
    // Where that pause falls and what the line does in it: before the sync
    // byte itself (the cycle ahead of it the last 0x55's), and held at the
    // level its last cycle ended on, as a converter left alone holds it;
    // false: before the last 0x55, at zero.
    bool pause_at_sync_byte = false;
    bool pause_holds_level = false;
    // One bit's cycle left out, once in every so many seconds of tones, at a
    // place in that span the seed picks; 0: none.
    double slip_every_seconds = 0;
    // And the cycles of these bits of the image (a byte's offset times 8, and
    // its bit, least significant first) left out.
    std::vector<std::size_t> slipped_bits;
    // A block before a silence closed by one more 1 cycle, as the 0x55 the
    // machine writes after a block gives; false: its last bit straight into
    // the silence, as when the motor stops at once.
    bool closing_cycle = true;
    double snr_db = 300;  // white noise over the whole band against the tones' power; 300: none
    double silence_seconds = 0.5;
    std::uint32_t seed = 1;  // hiss, the wobbles' phases and where the first cycle falls between samples
};

struct Recording {
    unsigned rate = 0;
    unsigned channels = 1;
    std::vector<float> samples;  // interleaved, as a reader of the file gets them (quantised to the width)
    // For judging what a dropout touched: the sample where each of the
    // image's bytes begins (and one past its end), and each dropout's span
    // (a cycle left out spans the one sample where it would have started).
    std::vector<std::size_t> byte_starts;
    std::vector<std::pair<std::size_t, std::size_t>> dropouts;
    // The image offset of each byte a cycle was left out of: a byte's last
    // cycle would have started at the sample where the next byte starts.
    std::vector<std::size_t> slipped_bytes;
};

// Half a second of silence (deck.silence_seconds) at the start, after every
// namefile block, before the leader of every block of a file with gaps, and
// at the end, as on a tape saved by the machine. A silence right after a
// block comes after one more 1 cycle (deck.closing_cycle), as the 0x55 the
// machine writes after every block gives the block's last bit its closing edge.
Recording play(const Bytes& image, const Deck& deck);

// The channels averaged.
std::vector<float> mono(const Recording& recording);

// The recording as a WAV file: PCM for the integer widths, IEEE float for f32.
Bytes wav_file(const Recording& recording, SampleWidth width);

std::string width_name(SampleWidth width);

// First-order all-pass stages, each a quarter cycle at `hz`, over `signal` in place.
void all_pass(std::vector<double>& signal, unsigned stages, double hz, double rate);

// The wave at `phase` (0 to 1) of its cycle, at a peak of 1.
double wave_at(Wave wave, double phase);

std::string wave_name(Wave wave);

// So that a test over widths shows the width's name, not its bytes.
inline void PrintTo(SampleWidth width, std::ostream* out) {
    *out << width_name(width);
}

}  // namespace testing_support
