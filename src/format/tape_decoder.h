// Hearing a tape: a recording's samples become bits, and bits become the bytes
// of a cassette image, aligned by the leader and the sync byte after it.
#pragma once

#include <cstdint>
#include <span>

namespace tapejoin {

// One block as heard, for the report and for placing faults in the recording.
struct HeardBlock {
    std::uint64_t offset = 0;  // of its sync byte in the image being written
    double seconds = 0;        // where its sync byte starts in the recording
    std::uint8_t type = 0;
    std::uint8_t length = 0;
    bool checksum_matches = false;
    bool cut_short = false;  // the signal ended inside it
    double zero_hz = 0;      // the two tones as measured over the block and its leader; 0 when unmeasured
    double one_hz = 0;
};

// Told, in order, what the framer heard.
class HeardSink {
public:
    HeardSink() = default;
    HeardSink(const HeardSink&) = delete;
    HeardSink(HeardSink&&) = delete;
    HeardSink& operator=(const HeardSink&) = delete;
    HeardSink& operator=(HeardSink&&) = delete;
    virtual ~HeardSink() = default;
    // The image's bytes, in order, from the first whole leader byte of each stretch of signal on.
    virtual void bytes_heard(std::span<const std::uint8_t> bytes) = 0;
    // After the block's last byte has gone to bytes_heard.
    virtual void block_heard(const HeardBlock& block) = 0;
    // A new stretch of signal begins at this offset of the image.
    virtual void stretch_started(std::uint64_t /*offset*/, double /*seconds*/) {}
};

// Frames a bit stream (least significant bit first) into bytes. Alignment
// comes from a leader and the sync byte that follows it; after a loss the
// next leader sets it again.
class BitFramer {
public:
    explicit BitFramer(HeardSink& sink);
    // `cycle_seconds` is the length of the bit's cycle as measured (0 when unknown).
    void bit(bool one, double seconds, double cycle_seconds);
    // Silence or a dropout: what follows needs a new leader.
    void lost(double seconds);
    void finish();

private:
    HeardSink& sink_;
};

// Turns a recording into bits and hands them to its own BitFramer.
class TapeDecoder {
public:
    TapeDecoder(double sample_rate, HeardSink& sink);
    // Mono samples at any level and offset, in pieces of any size.
    void take(std::span<const float> samples);
    void finish();
};

}  // namespace tapejoin
