// Tells an image whose bytes sit at no byte boundary: its first bytes are
// heard as the bit stream they stand for, and framed again, and a block found
// away from the byte boundaries, which a byte-level reader cannot find, means
// the image wants realigning. It also tells a WAV recording, which is no image
// at all, by its first bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <istream>
#include <memory>
#include <span>
#include <streambuf>
#include <vector>

#include "bit_framer.h"
#include "wav_file.h"

namespace tapejoin {

// How much of an image the probe hears: a shifted image shows in its first leader and namefile block.
inline constexpr std::size_t PROBE_BYTES = std::size_t{16} * 1024;

class BitShiftProbe : public HeardSink {
public:
    BitShiftProbe() = default;
    // Hears the image's bytes in order; past PROBE_BYTES in all it hears no more.
    void hear(std::span<const std::uint8_t> bytes);
    // Blocks with a good checksum heard so far at no byte boundary.
    [[nodiscard]] std::size_t shifted_blocks() const { return shifted_blocks_; }
    // The bytes heard began as a RIFF WAVE file does.
    [[nodiscard]] bool heard_recording() const;

    void bytes_heard(std::span<const std::uint8_t> /*bytes*/) override {}
    void block_heard(const HeardBlock& block) override;

private:
    BitFramer framer_{*this};
    std::size_t heard_ = 0;
    std::size_t shifted_blocks_ = 0;
    std::array<std::uint8_t, RIFF_HEADER_SIZE> head_{};  // the first bytes heard
};

// A stream over another that lets a probe hear every byte read through it.
class ProbedStream : public std::istream {
public:
    ProbedStream(std::istream& in, BitShiftProbe& probe);
    ~ProbedStream() override;
    ProbedStream(const ProbedStream&) = delete;
    ProbedStream& operator=(const ProbedStream&) = delete;
    ProbedStream(ProbedStream&&) = delete;
    ProbedStream& operator=(ProbedStream&&) = delete;
    // The stream below reported an error.
    [[nodiscard]] bool failed() const;

private:
    class Buffer;
    std::unique_ptr<Buffer> buffer_;
};

}  // namespace tapejoin
