#include "bit_shift_probe.h"

#include <algorithm>
#include <cstring>

namespace tapejoin {

void BitShiftProbe::hear(std::span<const std::uint8_t> bytes) {
    const std::size_t take = std::min(bytes.size(), PROBE_BYTES - heard_);
    for (const std::uint8_t byte : bytes.first(take)) {
        for (unsigned bit = 0; bit < 8; ++bit) {
            // An image carries no timing: each bit's place is its position.
            framer_.bit(((byte >> bit) & 1U) != 0, static_cast<double>(heard_ * 8 + bit), 0.0);
        }
        ++heard_;
    }
}

void BitShiftProbe::block_heard(const HeardBlock& block) {
    // The framer places each block by the position of its sync byte's first bit.
    const auto first_bit = static_cast<std::uint64_t>(block.seconds);
    if (block.checksum_matches && !block.cut_short && first_bit % 8 != 0) {
        ++shifted_blocks_;
    }
}

class ProbedStream::Buffer : public std::streambuf {
public:
    Buffer(std::istream& in, BitShiftProbe& probe) : in_(in), probe_(probe) {}
    [[nodiscard]] bool failed() const { return in_.bad(); }

protected:
    int_type underflow() override {
        if (gptr() < egptr()) {
            return traits_type::to_int_type(*gptr());
        }
        in_.read(piece_.data(), static_cast<std::streamsize>(piece_.size()));
        const auto got = static_cast<std::size_t>(in_.gcount());
        if (got == 0) {
            return traits_type::eof();
        }
        probe_.hear(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(piece_.data()), got));
        setg(piece_.data(), piece_.data(), piece_.data() + got);
        return traits_type::to_int_type(*gptr());
    }

    // Large reads go straight into the reader's own piece: no second copy.
    std::streamsize xsgetn(char* into, std::streamsize count) override {
        const std::streamsize buffered = std::min<std::streamsize>(egptr() - gptr(), count);
        if (buffered > 0) {
            std::memcpy(into, gptr(), static_cast<std::size_t>(buffered));
            gbump(static_cast<int>(buffered));
        }
        if (buffered == count) {
            return count;
        }
        in_.read(into + buffered, count - buffered);
        const auto got = static_cast<std::size_t>(in_.gcount());
        probe_.hear(
            std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(into + buffered), got));
        return buffered + static_cast<std::streamsize>(got);
    }

private:
    std::istream& in_;
    BitShiftProbe& probe_;
    std::vector<char> piece_ = std::vector<char>(std::size_t{64} * 1024);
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
