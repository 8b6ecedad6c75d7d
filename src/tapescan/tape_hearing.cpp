#include "tape_hearing.h"

#include <algorithm>
#include <array>
#include <istream>
#include <optional>

#include "cassette_format.h"

namespace tapejoin {

void HeardTape::bytes_heard(std::span<const std::uint8_t> bytes) {
    size_ += bytes.size();
    if (output_ != nullptr && !write_failed_ && !output_->write(bytes)) {
        write_failed_ = true;
    }
    if (!kept_) {
        return;
    }
    if (image_.size() + bytes.size() > kept_limit_) {
        // Too long to hold: the listing reads the written file instead.
        kept_ = false;
        std::vector<std::uint8_t>().swap(image_);
        return;
    }
    image_.insert(image_.end(), bytes.begin(), bytes.end());
}

void HeardTape::block_heard(const HeardBlock& block) {
    ++blocks_;
    if (!block.checksum_matches || block.cut_short) {
        ++unsound_blocks_;
    }
    if (block.cut_short && (cut_blocks_.empty() || block.offset > cut_blocks_.back())) {
        cut_blocks_.push_back(block.offset);
    }
    if (block.doubtful()) {
        notes_.push_back({block.place, 0, block.offset});
    }
    if (watcher_ != nullptr) {
        watcher_->block_heard(block);
    }
    mark(Landmark{block.offset, block.place, false});
}

bool HeardTape::cut_short_at(std::uint64_t offset) const {
    return std::binary_search(cut_blocks_.begin(), cut_blocks_.end(), offset);
}

void HeardTape::stretch_started(std::uint64_t offset, double place) {
    mark(Landmark{offset, place, true});
}

void HeardTape::signal_unheard(double seconds, double length) {
    notes_.push_back({seconds, length, 0});
}

void HeardTape::mark(Landmark landmark) {
    // The framer tells them in order; one told out of order would only blur the report.
    if (!landmarks_.empty() && landmark.offset < landmarks_.back().offset) {
        return;
    }
    // A reframed image's bits run on eight a byte: a landmark where the last
    // one already puts it adds nothing, and an image of any size holds few others.
    if (!landmark.starts_stretch && !landmarks_.empty()) {
        const Landmark& last = landmarks_.back();
        if (last.at + static_cast<double>(landmark.offset - last.offset) * BITS_PER_BYTE == landmark.at) {
            return;
        }
    }
    landmarks_.push_back(landmark);
}

double HeardTape::place_of(std::uint64_t offset, double units_per_byte) const {
    const auto after =
        std::upper_bound(landmarks_.begin(), landmarks_.end(), offset,
                         [](std::uint64_t value, const Landmark& mark) { return value < mark.offset; });
    if (after == landmarks_.begin()) {
        return static_cast<double>(offset) * units_per_byte;
    }
    const Landmark& before = *(after - 1);
    const auto bytes_on = static_cast<double>(offset - before.offset);
    if (after != landmarks_.end() && !after->starts_stretch && after->offset > before.offset) {
        // Within one stretch the signal runs on without a pause: the two landmarks give its pace.
        const double pace = (after->at - before.at) / static_cast<double>(after->offset - before.offset);
        return before.at + bytes_on * pace;
    }
    double place = before.at + bytes_on * units_per_byte;
    if (after != landmarks_.end()) {
        place = std::min(place, after->at);
    }
    return place;
}

namespace {

constexpr std::size_t PIECE_BYTES = std::size_t{64} * 1024;

// Starts the decoder once the recording's rate is known, then feeds it; its
// bits go to the framer.
class DecoderFeed : public WavSampleSink {
public:
    explicit DecoderFeed(HeardSink& sink) : framer_(sink) {}
    void format_read(const WavFormat& format) override { decoder_.emplace(format.rate, framer_); }
    void samples_read(std::span<const float> mono) override {
        if (decoder_) {
            decoder_->take(mono);
        }
    }
    void finish() {
        if (decoder_) {
            decoder_->finish();
        }
        framer_.finish();
    }

private:
    BitFramer framer_;
    std::optional<TapeDecoder> decoder_;
};

}  // namespace

WavReading hear_recording(std::istream& in, ChannelChoice channel, HeardTape& tape) {
    DecoderFeed feed(tape);
    WavReading reading = read_wav(in, channel, feed);
    feed.finish();
    return reading;
}

bool reframe_image(std::istream& in, HeardTape& tape) {
    // An image's bytes are all its own: those before the first block are kept too.
    BitFramer framer(tape, BitFramer::Input::image);
    std::array<char, PIECE_BYTES> piece{};
    double position = 0;
    while (in) {
        in.read(piece.data(), piece.size());
        const auto got = static_cast<std::size_t>(in.gcount());
        for (std::size_t i = 0; i < got; ++i) {
            const auto byte = static_cast<std::uint8_t>(piece[i]);
            for (unsigned bit = 0; bit < BITS_PER_BYTE; ++bit) {
                // An image carries no timing: the bit's place is its position, its cycle unknown.
                framer.bit(tape_bit(byte, bit), position, 0.0);
                position += 1.0;
            }
        }
    }
    framer.finish();
    return !in.bad();
}

}  // namespace tapejoin
