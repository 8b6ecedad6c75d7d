// Decodes a WAV recording the way tapescan does, through the WAV reader and
// the decoder, and says how much faster than real time that ran.
//   scan_speed IN.wav
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>

#include "bit_framer.h"
#include "tape_decoder.h"
#include "wav_reader.h"

namespace {

class Counter : public tapejoin::HeardSink {
public:
    std::uint64_t bytes = 0;
    std::uint64_t blocks = 0;
    std::uint64_t bad = 0;
    void bytes_heard(std::span<const std::uint8_t> heard) override { bytes += heard.size(); }
    void block_heard(const tapejoin::HeardBlock& block) override {
        ++blocks;
        if (!block.checksum_matches) ++bad;
    }
};

// The decoder starts when the reader knows the rate; the framer frames its bits.
class Decoding : public tapejoin::WavSampleSink {
public:
    explicit Decoding(Counter& counter) : framer_(counter) {}
    void format_read(const tapejoin::WavFormat& format) override {
        decoder_.emplace(static_cast<double>(format.rate), framer_);
    }
    void samples_read(std::span<const float> mono) override { decoder_->take(mono); }
    void finish() {
        if (decoder_) decoder_->finish();
        framer_.finish();
    }

private:
    tapejoin::BitFramer framer_;
    std::optional<tapejoin::TapeDecoder> decoder_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: scan_speed IN.wav\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "scan_speed: cannot open %s\n", argv[1]);
        return 2;
    }
    Counter counter;
    Decoding decoding(counter);
    const auto start = std::chrono::steady_clock::now();
    const auto reading = tapejoin::read_wav(in, tapejoin::ChannelChoice::mix, decoding);
    decoding.finish();
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (reading.outcome != tapejoin::WavOutcome::read_whole) {
        std::fprintf(stderr, "scan_speed: %s\n", reading.problem.c_str());
        return 2;
    }
    const double seconds = static_cast<double>(reading.frames) / reading.format.rate;
    std::printf("decoded:  %llu blocks (%llu bad), %llu bytes\n",
                static_cast<unsigned long long>(counter.blocks), static_cast<unsigned long long>(counter.bad),
                static_cast<unsigned long long>(counter.bytes));
    std::printf("decoding: %.3f s for %.1f s of audio: %.0f x real time\n", took, seconds, seconds / took);
    return 0;
}
