// Any bytes as a WAV recording, each way its channels can be chosen, through
// the reader and the decoder; what comes out must hold together.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>

#include "bit_framer.h"
#include "tape_decoder.h"
#include "wav_reader.h"

namespace {

void require(bool holds, const char* what) {
    if (!holds) {
        static_cast<void>(std::fprintf(stderr, "broken: %s\n", what));
        std::abort();
    }
}

// Checks the framer's account: blocks stand inside the bytes told so far, in order.
class CheckedHearing : public tapejoin::HeardSink {
public:
    void bytes_heard(std::span<const std::uint8_t> bytes) override { bytes_ += bytes.size(); }
    void block_heard(const tapejoin::HeardBlock& block) override {
        require(block.offset < bytes_, "a block lies within the bytes heard");
        require(blocks_ == 0 || block.offset > last_offset_, "blocks in order");
        require(std::isfinite(block.place) && block.place >= 0, "a block's place is a time");
        last_offset_ = block.offset;
        ++blocks_;
    }

private:
    std::uint64_t bytes_ = 0;
    std::uint64_t blocks_ = 0;
    std::uint64_t last_offset_ = 0;
};

class CheckedSamples : public tapejoin::WavSampleSink {
public:
    void format_read(const tapejoin::WavFormat& format) override {
        require(!decoder_, "the format is told once");
        require(format.rate >= tapejoin::MIN_RECORDING_RATE && format.rate <= tapejoin::MAX_RECORDING_RATE,
                "a rate in range");
        require(format.channels > 0, "a channel at least");
        decoder_.emplace(format.rate, framer_);
    }
    void samples_read(std::span<const float> mono) override {
        require(decoder_.has_value(), "the format before the samples");
        require(!mono.empty(), "no empty piece");
        for (const float sample : mono) {
            require(std::isfinite(sample), "finite samples");
        }
        frames_ += mono.size();
        decoder_->take(mono);
    }
    void finish() {
        if (decoder_) {
            decoder_->finish();
        }
        framer_.finish();
    }
    [[nodiscard]] std::uint64_t frames() const { return frames_; }

private:
    CheckedHearing hearing_;
    tapejoin::BitFramer framer_{hearing_};
    std::optional<tapejoin::TapeDecoder> decoder_;
    std::uint64_t frames_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    for (const auto channel :
         {tapejoin::ChannelChoice::mix, tapejoin::ChannelChoice::left, tapejoin::ChannelChoice::right}) {
        std::istringstream in(bytes, std::ios::binary);
        CheckedSamples samples;
        const tapejoin::WavReading reading = tapejoin::read_wav(in, channel, samples);
        samples.finish();
        require(reading.outcome != tapejoin::WavOutcome::read_failed, "a string stream never fails");
        require(reading.frames == samples.frames(), "every frame counted once");
        require((reading.outcome == tapejoin::WavOutcome::malformed) == !reading.problem.empty(),
                "a problem exactly when malformed");
        require(reading.outcome != tapejoin::WavOutcome::malformed || reading.frames == 0,
                "nothing delivered before a refusal");
        require(reading.frames * reading.format.channels * (reading.format.bits / 8) <= size,
                "no more frames than bytes");
    }
    return 0;
}
