// Framing a bit stream into the bytes of a cassette image: alignment comes
// from a leader (0x55 bytes, least significant bit first) and the sync byte
// 0x3C after it, found at any bit position.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "bit_sink.h"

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
    // The least margin of its bits, sync byte to checksum (1 for an image's).
    double margin = 1;
    // Its checksum matches, but a bit of it was heard with so little margin
    // that the match may be chance.
    [[nodiscard]] bool doubtful() const;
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
    // Signal from `seconds` on, for `length` seconds, in which neither a leader nor a block was heard.
    virtual void signal_unheard(double /*seconds*/, double /*length*/) {}
};

// Frames a bit stream (least significant bit first) into bytes.
//
// A stretch starts at the first sync byte with at least two whole leader bytes
// before it (one, when the stretch's first bits are that leader), at whatever
// bit position it lies; what came before is dropped
// and the stretch's bytes start at the first whole leader byte. From there
// every whole byte is written, block by block, the bytes between blocks
// included. A leader and sync byte at another bit position (after a bit was
// lost or gained) move the alignment there (in an image, as told below): the
// leader bytes before it are written as whole bytes of the new alignment;
// between blocks, where only leader stands on a tape, one whole leader byte
// is enough, and a leader broken by a few odd bits a byte before its sync (a
// machine's pause, a lost or extra cycle) still leads it. After `lost()` the next leader and sync
// start a new stretch. Bits of a last, partial byte are dropped. Each block
// keeps the least margin its bits were heard with.
// Inside a block, a 0x55 and sync byte at any alignment start a second framing
// of the same bits, held back: a slip in a block's length lets it run over the
// blocks behind it, one 0x55 apart. Should the block's checksum fail while the
// second framing heard a good block, the block is cut where that leader starts
// and the image holds what the second framing heard; while the second framing
// is still in its first block, the bits are held back until that block is good
// (it gives way), bad (it gives way when no 0x55 followed the block and that
// block ran on past it) or cut short; otherwise (its checksum matching, or the
// second framing hearing only bad blocks) the data held the pair by chance and
// the second framing is dropped. A second framing's first block that a leader
// or a framing inside it cuts short was data holding the pair by chance: it is
// dropped, and the second framing begins where what cut it begins, so that no
// bytes of it are padded with zeros never heard; should that be after the
// block's end, the block ran over leader only and keeps its length. A long
// leader that no sync byte followed (a slip in the sync byte itself) likewise
// lets one 0x55 lead the next block in a recording.
// An image's bytes leave their alignment only where a good block at another
// proves that its bits slipped: damage may read as a leader and sync byte at
// any alignment, and a reader of the image reads its bytes at their byte
// boundaries. Before its first block at the image's own, a sync byte at
// another starts a second framing beside this one, which the image's bytes
// (every whole one before its first sync byte too) follow once it hears a
// good block (a bit-shifted image), or frames on for 32 KiB or to the image's
// end without a sync byte at the image's own; a sync byte there first drops
// it, and once its first block failed, one at a third alignment starts it
// again there. Between blocks, one starts a second framing,
// held back: should its first block be good, the image holds what it heard
// from its leader on; else the bits are framed again at the old alignment.
// Inside a block, a pair at the block's own alignment starts no second
// framing, a leader and sync byte at another cut no block but start one, and
// the block gives way only to a good block it heard at another alignment
// (when its checksum fails, the bits wait for that framing's first block).
// An image's first stretch keeps the whole bytes before its leader too (the
// last 64 KiB of them): they are all the image's. In a recording, a leader of at
// least 16 bytes that no block followed (one a dropout broke, one whose
// block's sync byte was worn) is kept too, with the whole bytes after it at
// its alignment, so a re-render has its leader back and a reader of the image
// finds the worn block as bytes that are no block. In a recording, signal of
// at least 50 ms in which neither a leader nor a block was heard is told: bits
// of tones' lengths, or the tones the decoder heard whether it made bits of
// them or not, once from where they began (tones running into a leader are
// its own, its stretch begun late).
// A block cut short is reported so; when more is heard after it, it is first
// completed to its length with zeros and a checksum that does not match, so
// that a reader of the image, which trusts the length, finds what follows.
//
// Memory is bounded (a second framing holds at most the rest of the block it
// started in and the next, or 32 KiB before an image's first block); each bit
// costs a few operations, twice where a second framing runs.
class BitFramer : public BitSink {
public:
    // Where the bits come from.
    enum class Input : std::uint8_t {
        recording,  // a stretch opens on whatever the silence held; times are seconds
        image       // every bit is the image's; times are bit positions
    };
    explicit BitFramer(HeardSink& sink, Input input = Input::recording);
    ~BitFramer() override;
    BitFramer(const BitFramer&) = delete;
    BitFramer(BitFramer&&) = delete;
    BitFramer& operator=(const BitFramer&) = delete;
    BitFramer& operator=(BitFramer&&) = delete;

    // `place` is where the bit's cycle starts in the input (seconds into a
    // recording, the bit's position in an image); `cycle_seconds` its length as
    // measured (0 when unknown), for the tones of each block.
    void bit(bool one, double place, double cycle_seconds, double margin) override;
    // A bit heard for sure, as an image's are.
    void bit(bool one, double place, double cycle_seconds) { bit(one, place, cycle_seconds, 1.0); }
    void lost() override;
    // Tones on the line: what of them no leader or block was heard in is told as unheard signal.
    void tones(double place, double length) override;
    // The end of the bits: the last stretch ends.
    void finish();

private:
    class State;
    std::unique_ptr<State> state_;
};

}  // namespace tapejoin
