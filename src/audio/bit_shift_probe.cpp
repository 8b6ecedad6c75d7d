#include "bit_shift_probe.h"

#include <algorithm>

#include "cassette_format.h"
#include "relay_buffer.h"
#include "wav_file.h"

namespace tapejoin {

void BitShiftProbe::hear(std::span<const std::uint8_t> bytes) {
    const std::size_t take = std::min(bytes.size(), PROBE_BYTES - heard_);
    for (const std::uint8_t byte : bytes.first(take)) {
        if (heard_ < head_.size()) {
            head_[heard_] = byte;
        }
        for (unsigned bit = 0; bit < BITS_PER_BYTE; ++bit) {
            // An image carries no timing: each bit's place is its position.
            framer_.bit(tape_bit(byte, bit), static_cast<double>(heard_ * BITS_PER_BYTE + bit), 0.0);
        }
        ++heard_;
    }
}

bool BitShiftProbe::heard_recording() const {
    return starts_as_wave(std::span(head_).first(std::min(heard_, head_.size())));
}

void BitShiftProbe::block_heard(const HeardBlock& block) {
    // The framer places each block by the position of its sync byte's first bit.
    const auto first_bit = static_cast<std::uint64_t>(block.place);
    if (block.checksum_matches && !block.cut_short && first_bit % BITS_PER_BYTE != 0) {
        ++shifted_blocks_;
    }
}

class ProbedStream::Buffer : public RelayBuffer {
public:
    Buffer(std::istream& in, BitShiftProbe& probe) : RelayBuffer(in), probe_(probe) {}

protected:
    void arrived(std::span<const std::uint8_t> bytes) override { probe_.hear(bytes); }

private:
    BitShiftProbe& probe_;
};

ProbedStream::ProbedStream(std::istream& in, BitShiftProbe& probe)
    : std::istream(nullptr), buffer_(std::make_unique<Buffer>(in, probe)) {
    rdbuf(buffer_.get());
}

ProbedStream::~ProbedStream() = default;

bool ProbedStream::failed() const {
    return buffer_->failed();
}

}  // namespace tapejoin
