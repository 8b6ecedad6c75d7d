// What tapescan hears: a recording decoded, or a cassette image read as the
// bit stream it stands for, framed into the bytes of a new image, with each
// block's place in the input kept for the report.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <limits>
#include <span>
#include <utility>
#include <vector>

#include "bit_framer.h"
#include "file_io.h"
#include "tape_decoder.h"
#include "wav_reader.h"

namespace tapejoin {

// A point of the new image whose place in the input is known.
struct Landmark {
    std::uint64_t offset = 0;
    double at = 0;  // seconds into a recording; bits into a reframed image
    bool starts_stretch = false;
};

// What the listing says of a recording beyond the new image's own faults:
// signal in which no block was heard, and a block whose checksum matches by
// what may be chance.
struct HeardNote {
    double seconds = 0;        // where it starts in the recording
    double length = 0;         // of signal unheard, in seconds; 0 for a doubtful block
    std::uint64_t offset = 0;  // of a doubtful block's sync byte in the new image
};

// Told of each block as it is heard.
class BlockWatcher {
public:
    BlockWatcher() = default;
    BlockWatcher(const BlockWatcher&) = delete;
    BlockWatcher(BlockWatcher&&) = delete;
    BlockWatcher& operator=(const BlockWatcher&) = delete;
    BlockWatcher& operator=(BlockWatcher&&) = delete;
    virtual ~BlockWatcher() = default;
    virtual void block_heard(const HeardBlock& block) = 0;
};

// Sends the new image's bytes on to `output` as they come, keeping a copy of
// them while they number at most `kept_limit`, and tells `watcher` of each
// block. What it holds beyond the copy stays small: a count of the blocks and
// the landmarks a place cannot be worked out without (in a reframed image,
// where the alignment moves; in a recording, each block).
class HeardTape : public HeardSink {
public:
    explicit HeardTape(OutputFile* output = nullptr,
                       std::size_t kept_limit = std::numeric_limits<std::size_t>::max(),
                       BlockWatcher* watcher = nullptr)
        : output_(output), kept_limit_(kept_limit), watcher_(watcher) {}

    void bytes_heard(std::span<const std::uint8_t> bytes) override;
    void block_heard(const HeardBlock& block) override;
    void stretch_started(std::uint64_t offset, double place) override;
    void signal_unheard(double seconds, double length) override;

    // The copy of the bytes: all of them while whole_copy().
    [[nodiscard]] const std::vector<std::uint8_t>& image() const { return image_; }
    std::vector<std::uint8_t> take_image() { return std::move(image_); }
    [[nodiscard]] bool whole_copy() const { return kept_; }
    [[nodiscard]] std::uint64_t size() const { return size_; }
    // A write to the output failed; the later bytes went nowhere.
    [[nodiscard]] bool write_failed() const { return write_failed_; }

    [[nodiscard]] std::uint64_t blocks() const { return blocks_; }
    // Blocks whose checksum failed or that were cut short.
    [[nodiscard]] std::uint64_t unsound_blocks() const { return unsound_blocks_; }
    // Whether the block whose sync byte is at `offset` was cut short; one
    // completed with zeros reads as a block whose checksum fails.
    [[nodiscard]] bool cut_short_at(std::uint64_t offset) const;
    // Signal in which no block was heard, and doubtful blocks, in the order of the recording.
    [[nodiscard]] const std::vector<HeardNote>& notes() const { return notes_; }
    // Every block sound, none doubtful, and nothing unheard.
    [[nodiscard]] bool sound() const { return unsound_blocks_ == 0 && notes_.empty(); }

    // Where the byte at `offset` of the new image stands in the input, from
    // the nearest landmark before it; `units_per_byte` is the input's length
    // of one byte where no later landmark of the same stretch tells it.
    [[nodiscard]] double place_of(std::uint64_t offset, double units_per_byte) const;

private:
    void mark(Landmark landmark);

    OutputFile* output_;
    std::size_t kept_limit_;
    BlockWatcher* watcher_;
    bool kept_ = true;
    bool write_failed_ = false;
    std::uint64_t size_ = 0;
    std::uint64_t blocks_ = 0;
    std::uint64_t unsound_blocks_ = 0;
    std::vector<std::uint8_t> image_;
    std::vector<Landmark> landmarks_;
    std::vector<std::uint64_t> cut_blocks_;  // their offsets, in order
    std::vector<HeardNote> notes_;
};

// Decodes the WAV recording on `in` into `tape`.
WavReading hear_recording(std::istream& in, ChannelChoice channel, HeardTape& tape);

// Reads the cassette image on `in` as the bits it stands for on tape and
// frames them again into `tape`; false when the stream reported an error.
bool reframe_image(std::istream& in, HeardTape& tape);

}  // namespace tapejoin
