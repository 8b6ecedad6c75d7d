// Framing a bit stream into the bytes of a cassette image: alignment comes
// from a leader (0x55 bytes, least significant bit first) and the sync byte
// 0x3C after it, found at any bit position.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "cassette_format.h"

namespace tapejoin {

// One block as heard, for the report and for placing faults in the recording.
struct HeardBlock {
    std::uint64_t offset = 0;  // of its sync byte in the image being written
    // Where its sync byte starts in the input: seconds into a recording, the
    // bit's position in a reframed image.
    double place = 0;
    std::uint8_t type = 0;
    std::uint8_t length = 0;
    bool checksum_matches = false;
    bool cut_short = false;  // the signal ended inside it, or a new leader and sync broke into it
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
    // A new stretch of signal begins at this offset of the image (before its
    // first byte goes out), at `place` in the input as a block's place is told.
    virtual void stretch_started(std::uint64_t /*offset*/, double /*place*/) {}
};

// Frames a bit stream (least significant bit first) into bytes.
//
// A stretch starts at the first sync byte with at least two whole leader bytes
// before it (one, when the stretch's first bits are that leader), at whatever
// bit position it lies; what came before is dropped
// and the stretch's bytes start at the first whole leader byte. From there
// every whole byte is written, block by block, the bytes between blocks
// included. A leader and sync byte at another bit position (after a bit was
// lost or gained) move the alignment there: the leader bytes before it are
// written as whole bytes of the new alignment. After `lost()` the next leader
// and sync start a new stretch. Bits of a last, partial byte are dropped.
// A block cut short is reported so; when more is heard after it, it is first
// completed to its length with zeros and a checksum that does not match, so
// that a reader of the image, which trusts the length, finds what follows.
//
// Memory is fixed; each bit costs a few operations.
class BitFramer {
public:
    explicit BitFramer(HeardSink& sink);
    // `place` is where the bit's cycle starts in the input (seconds into a
    // recording, the bit's position in an image); `cycle_seconds` its length as
    // measured (0 when unknown), for the tones of each block.
    void bit(bool one, double place, double cycle_seconds);
    // Silence or a dropout: what follows needs a new leader.
    void lost(double seconds);
    // The end of the bits: the last stretch ends.
    void finish();

    // Bytes written so far.
    [[nodiscard]] std::uint64_t offset() const { return offset_; }

private:
    enum class State : std::uint8_t { seeking, in_block, between };

    void sync_found(std::uint64_t sync_start, std::uint64_t leader_bytes);
    void block_byte(std::uint8_t byte);
    void between_byte(std::uint8_t byte, bool inside_run);
    void end_block(bool cut_short);
    void complete_cut_block();
    void flush_deferred();
    void end_stretch();
    void emit(std::uint8_t byte);
    void emit_repeated(std::uint8_t byte, std::uint64_t count);
    void flush_output();
    [[nodiscard]] double time_of(std::uint64_t bit) const;

    // Cycle lengths since the last block ended: of every cycle, of those
    // between two of the same tone, and of those deep inside a run of one
    // tone, which the decoder's filters no longer bend after a change.
    struct Tones {
        std::array<double, 2> seconds{};
        std::array<std::uint64_t, 2> cycles{};
        std::array<double, 2> steady_seconds{};
        std::array<std::uint64_t, 2> steady_cycles{};
        std::array<double, 2> deep_seconds{};  // of those deep inside a run
        std::array<std::uint64_t, 2> deep_cycles{};
        [[nodiscard]] double hz(unsigned tone) const;
    };

    HeardSink& sink_;
    std::vector<std::uint8_t> out_;
    std::uint64_t offset_ = 0;

    std::uint64_t count_ = 0;   // bits in this stretch so far
    std::uint64_t window_ = 0;  // the latest bits, the newest at the top
    std::array<double, 16> times_{};

    // The run of alternating bits going on now, and the last long one that ended.
    std::uint64_t run_start_ = 0;
    double run_start_seconds_ = 0;
    std::uint64_t leader_start_ = 0;
    std::uint64_t leader_end_ = 0;
    double leader_start_seconds_ = 0;

    // Aligned: bytes end where count_ % 8 == phase_.
    std::uint64_t written_end_ = 0;    // the bit after the last byte written
    std::uint64_t completed_end_ = 0;  // the bit after the last whole byte, written or not

    // Between blocks, whole bytes inside a run of leader wait until it is
    // known whether a sync byte at another alignment follows the run.
    std::uint64_t deferred_ = 0;
    std::uint64_t waiting_deferred_ = 0;  // of the run that just ended
    std::uint64_t waiting_leader_start_ = 0;
    std::uint64_t wait_until_ = 0;  // the run ended at wait_until_ - 8

    // The block being read.
    HeardBlock block_{};
    Tones tones_{};
    double last_cycle_ = 0;
    unsigned tone_run_ = 0;  // bits in a row of the last bit's tone, it included
    unsigned phase_ = 0;
    unsigned block_position_ = 0;  // bytes after the sync byte
    BlockChecksum block_sum_;
    State state_ = State::seeking;
    std::uint8_t deferred_value_ = 0;
    std::uint8_t waiting_value_ = 0;
    std::uint8_t held_byte_ = 0;
    bool waiting_ = false;
    bool held_ = false;
    bool cut_open_ = false;  // the last block was cut short and nothing has followed it yet
    bool last_bit_ = false;
};

}  // namespace tapejoin
