#include "bit_framer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <vector>

#include "cassette_format.h"
#include "tape_signal.h"
#include "tone_meter.h"

namespace tapejoin {
namespace {

constexpr std::size_t OUTPUT_PIECE = 4096;
// Two whole leader bytes before a sync byte start a stretch; chance alone
// makes those 24 bits once in 16 million. Breaking into a block needs more:
// its data may hold anything. Neither, moved to 0.7 or 1.4 times, costs a
// scorecard row a block.
constexpr std::uint64_t MIN_LEADER_BITS = 16;
constexpr std::uint64_t MIN_BREAK_IN_BITS = 32;
// A machine's pause before a block, or a lost or extra cycle, breaks the
// leader a byte before its sync: a leader run broken by at most this many odd
// bits and taken up again for one whole byte still leads the sync (moved: no
// scorecard row loses a block, for the decoder now times the machine's long
// cycle as one 0; the framer's own test holds it).
constexpr std::uint64_t MAX_DEFECT_BITS = 3;
// The machine seeks the next sync byte at any alignment right after a block,
// so a cycle lost or gained in the one 0x55 a machine writes between blocks
// costs it nothing: a sync byte starting this soon after a block needs no
// whole leader byte before it. Between a block and a sync byte so near, only
// that 0x55 stands on a tape. In an image, whose bytes tell where a byte
// starts, neither this nor the harmed leader byte below moves the alignment:
// a damaged byte (9E behind 55 reads as 3C a bit early) would.
constexpr std::uint64_t RIGHT_BEHIND_BITS = BITS_PER_BYTE + MAX_DEFECT_BITS;
// Likewise a leader whose last byte a pause, a long cycle or a slip harmed:
// the sync byte starts at most a byte and a bit after the leader's run ends
// (an extra bit at the byte's start). Further, a sync byte worn to 3D leaves
// its block's type and length bytes to make a 3C of their own.
constexpr std::uint64_t HARMED_LEADER_BYTE_BITS = BITS_PER_BYTE + 1;
// The times of the latest bits are kept; further back they are worked out.
// They reach back over the leader and sync byte that a second framing inside
// a block starts from.
constexpr std::size_t TIME_RING = 64;
// A stretch whose very first bits are a leader needs only one whole byte of
// it: the signal began there, so no data of a block can pass for it. So does
// a sync byte between blocks, where only leader stands on a tape: some
// machines write one 0x55 between blocks, and after a slip the alignment must
// move there.
// More between blocks loses one_leader_byte_cycle_dropped.
constexpr std::uint64_t OPENING_LEADER_BITS = BITS_PER_BYTE;
constexpr std::uint64_t BETWEEN_LEADER_BITS = BITS_PER_BYTE;
bool opens_stretch(std::uint64_t run_start, std::uint64_t run_length) {
    return run_start == 0 && run_length >= OPENING_LEADER_BITS;
}
// So does a sync byte within a block's length of a leader as long as a
// machine writes after a silence that no sync byte followed: the block there
// lost or gained a bit in its own sync byte, and the one behind it may have a
// single 0x55. Hiss makes no such leader.
constexpr std::uint64_t UNFOLLOWED_LEADER_BITS = std::uint64_t{16} * BITS_PER_BYTE;
// From a leader's end to the next block's sync byte: the longest block, its
// 0x55 and a byte's worth of lost or extra bits.
constexpr std::uint64_t LONGEST_BLOCK_BITS = std::uint64_t{4 + 255 + 2} * BITS_PER_BYTE;
// Bits kept before a stretch's first sync byte, when every byte is kept.
constexpr std::uint64_t KEPT_BITS = std::uint64_t{1} << 19U;
constexpr unsigned WORD_BITS = 64;

// A block whose checksum matches is doubtful when a bit of it had less margin
// than this. The scorecard does not count doubt; measured over its rows (two
// seeds), no block of a row is doubtful and none has a margin below 0.3, but
// in white noise 1 of 31 blocks heard good at 6 dB SNR is, and 12 of 31 at 4 dB.
constexpr double DOUBTFUL_MARGIN = 0.2;
constexpr std::size_t MARGIN_RING = 8;

// Signal in which nothing was heard is told, a block may be lost there, when
// it holds this long of cycles of a tone's length, and they are most of it:
// hiss that started a stretch in a silence makes cycles of any length. No
// scorecard row whose every block is heard tells any such signal.
constexpr double UNHEARD_SECONDS = 0.05;
constexpr double TONES_OF_UNHEARD = 0.75;
// A cycle of a tone's length: this near the typical cycle of its tone, which
// follows the cycles nearer it than the second share.
constexpr double TONE_LIKE_SHARE = 0.2;
constexpr double FOLLOWED_SHARE = 0.35;
constexpr double TYPICAL_STEP = 1.0 / 16;

// The decoder tells where tones were on the line, bits or not: what of them
// lies outside the leaders and blocks heard (in a stretch whose bits a line
// bent into no block, or where no stretch started) is told the same way.
// Pieces broken for less than this are one span of tones: hiss breaking their
// run, a dropout; a machine's silences last half a second. Halved or
// doubled: no scorecard or sweep row tells anything else.
constexpr double TONE_GAP_SECONDS = 0.02;

// Spans kept while a stretch is heard as nothing, a few minutes' worth of tones broken by hiss.
constexpr std::size_t MOST_TONE_SPANS = 4096;

struct ToneSpan {
    double from = 0;
    double to = 0;
    double tone_seconds = 0;
};

// The spans of tones told and not yet accounted for, oldest first.
class LineTones {
public:
    void add(double from, double length) {
        const double to = from + length;
        if (!spans_.empty() && from <= spans_.back().to + TONE_GAP_SECONDS) {
            ToneSpan& last = spans_.back();
            if (to > last.to) {
                last.tone_seconds += to - std::max(from, last.to);
                last.to = to;
            }
            return;
        }
        if (!spans_.empty() && spans_.back().tone_seconds < UNHEARD_SECONDS) {
            spans_.pop_back();  // too short to be told: memory stays bounded over hiss
        }
        if (spans_.size() == MOST_TONE_SPANS) {
            // A long stretch heard as nothing: its oldest spans are told as one.
            spans_[1].from = spans_[0].from;
            spans_[1].tone_seconds += spans_[0].tone_seconds;
            spans_.erase(spans_.begin());
        }
        spans_.push_back({from, to, length});
    }
    // The seconds of tones between the two times, those before the first forgotten.
    double take(double from, double to) {
        while (!spans_.empty() && spans_.front().to <= from) {
            spans_.erase(spans_.begin());
        }
        double seconds = 0;
        for (const ToneSpan& span : spans_) {
            const double overlap = std::min(span.to, to) - std::max(span.from, from);
            if (overlap > 0) {
                seconds += overlap * span.tone_seconds / (span.to - span.from);
            }
        }
        return seconds;
    }
    [[nodiscard]] const std::vector<ToneSpan>& spans() const { return spans_; }

private:
    std::vector<ToneSpan> spans_;
};

// What the framing of a recording (not a second framing inside a block)
// keeps of the tones on the line, and of the signal unheard it may yet tell.
struct LineAccount {
    bool kept = false;
    LineTones tones;
    // Where the tones a stretch began in began, when before its first bit.
    bool began_late = false;
    double onset = 0;
    // The last unheard signal, told once what follows it is known, so that
    // signal running on past a stretch's end is told once.
    bool pending = false;
    double pending_from = 0;
    double pending_to = 0;
};

struct ToneShare {
    double seconds = 0;
    double tone_seconds = 0;
    void add(const ToneShare& other) {
        seconds += other.seconds;
        tone_seconds += other.tone_seconds;
    }
};

// The window holds the latest bits, the newest at the top.
constexpr unsigned NEWEST_BYTE_SHIFT = 56;
constexpr unsigned NEWEST_BIT_SHIFT = 63;
std::uint8_t newest_byte(std::uint64_t window) {
    return static_cast<std::uint8_t>(window >> NEWEST_BYTE_SHIFT);
}

// A second framing inside a block starts from at most this many leader bytes
// before its sync byte, all of them in the window with the sync byte.
constexpr std::uint64_t SECOND_LEADER_BYTES = 7;
// A block whose checksum failed was read to its right length when this many
// alternating bits follow it, as the 0x55 behind a block begins (or, after a
// bit lost or gained inside it, a bit into that 0x55). Data the length of a
// misread block ended in alternates so once in 32: then the second framing's
// first block decides.
constexpr unsigned LEADER_CHECK_BITS = 6;
constexpr unsigned ALTERNATING_FROM_ONE = 0x15;   // 1 0 1 0 1 0, the first bit lowest
constexpr unsigned ALTERNATING_FROM_ZERO = 0x2A;  // 0 1 0 1 0 1

// Bits held back from a block that may have run into another, until the
// second framing's first block says which it was: at most two blocks' worth.
struct HeldBit {
    bool one;
    double seconds;
    double cycle_seconds;
    double margin;
};
constexpr std::size_t MOST_HELD_BITS = 2 * LONGEST_BLOCK_BITS;

struct HeldEvent {
    std::size_t bytes;  // told before it
    HeardBlock block;
    double seconds;
    double length;
    bool is_block;
};

// An image's times are bit positions: where in the image a bit lies, in
// bits past the byte boundary before it.
unsigned alignment_in_image(double position) {
    return static_cast<unsigned>(static_cast<std::uint64_t>(position) % BITS_PER_BYTE);
}

// What a second framing told, held in order until the block it started
// inside is decided: a good block drops it, a bad one gives way to it.
class HeldSink : public HeardSink {
public:
    // In an image, a good block at the alignment of the framing that holds
    // this one back is that framing's own bytes, no proof of a slip: it
    // counts among the good blocks only at another (`own_alignment`, in bits
    // of the image; none for a recording, where every good block counts).
    explicit HeldSink(std::optional<unsigned> own_alignment) : own_alignment_(own_alignment) {}
    void bytes_heard(std::span<const std::uint8_t> bytes) override {
        bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    }
    void block_heard(const HeardBlock& block) override {
        events_.push_back({bytes_.size(), block, 0, 0, true});
        ++blocks_;
        good_blocks_ += counts_as_good(block) ? 1 : 0;
    }
    [[nodiscard]] std::size_t blocks() const { return blocks_; }
    [[nodiscard]] std::size_t good_blocks() const { return good_blocks_; }
    void signal_unheard(double seconds, double length) override {
        events_.push_back({bytes_.size(), {}, seconds, length, false});
    }
    // What `other` holds, in place of what this one held.
    void take(HeldSink& other) {
        bytes_ = std::move(other.bytes_);
        events_ = std::move(other.events_);
        blocks_ = other.blocks_;
        good_blocks_ =
            static_cast<std::size_t>(std::count_if(events_.begin(), events_.end(), [&](const HeldEvent& e) {
                return e.is_block && counts_as_good(e.block);
            }));
    }
    void clear() {
        bytes_.clear();
        events_.clear();
        blocks_ = 0;
        good_blocks_ = 0;
    }
    // Tells `sink` all of it, in order, its bytes placed from `offset` on.
    // Where its first block's sync byte lies among its bytes: those before
    // are the leader it heard.
    [[nodiscard]] std::size_t first_block_offset() const {
        const auto block =
            std::find_if(events_.begin(), events_.end(), [](const HeldEvent& e) { return e.is_block; });
        return block == events_.end() ? bytes_.size() : static_cast<std::size_t>(block->block.offset);
    }
    // Tells `sink` all of it from its byte `from` on, in order, that byte placed at `offset`.
    void tell(HeardSink& sink, std::uint64_t offset, std::size_t from = 0) const {
        std::size_t told = from;
        const auto bytes_until = [&](std::size_t end) {
            if (end > told) {
                sink.bytes_heard(std::span<const std::uint8_t>(bytes_).subspan(told, end - told));
                told = end;
            }
        };
        for (const HeldEvent& event : events_) {
            bytes_until(event.bytes);
            if (event.is_block) {
                HeardBlock block = event.block;
                block.offset = block.offset - from + offset;
                sink.block_heard(block);
            } else {
                sink.signal_unheard(event.seconds, event.length);
            }
        }
        bytes_until(bytes_.size());
    }

private:
    [[nodiscard]] bool counts_as_good(const HeardBlock& block) const {
        return block.checksum_matches && !block.cut_short &&
               (!own_alignment_ || alignment_in_image(block.place) != *own_alignment_);
    }

    std::optional<unsigned> own_alignment_;
    std::vector<std::uint8_t> bytes_;
    std::vector<HeldEvent> events_;
    std::size_t blocks_ = 0;
    std::size_t good_blocks_ = 0;
};

// Where a second framing's output and first block lie among the bits of the
// framing it started in.
struct SecondPlaces {
    std::uint64_t output_start = 0;
    std::uint64_t first_sync = 0;
    std::uint64_t first_end = 0;  // once the first block's checksum is read
    bool first_ended = false;
    // From the bits of a framing that started `by` bits into the one this is now in.
    void move_by(std::uint64_t by) {
        output_start += by;
        first_sync += by;
        first_end += by;
    }
};

}  // namespace

class BitFramer::State {
public:
    State(HeardSink& sink, Input input) : sink_(&sink), input_(input) {
        out_.reserve(OUTPUT_PIECE);
        kept_.resize(KEPT_BITS / WORD_BITS);
        line_.kept = input == Input::recording;
    }
    // A second framing, from `origin` on of the bits of the framing it starts
    // in, keeps no bits of its own: the one it gives way to keeps its.
    State(HeldSink& held, Input input, std::uint64_t origin)
        : sink_(&held), input_(input), held_sink_(&held), origin_(origin) {
        out_.reserve(OUTPUT_PIECE);
        places_.output_start = origin;
    }

    void bit(bool one, double seconds, double cycle_seconds, double margin);
    void tones(double seconds, double length) {
        if (line_.kept) {
            line_.tones.add(seconds, length);
        }
    }
    void end_stretch();
    void finish() {
        end_stretch();
        cut_open_ = false;
        tell_tones_before(INFINITY);
        tell_pending();
    }

private:
    enum class Phase : std::uint8_t { seeking, in_block, between };

    void record(bool one, double seconds, double cycle_seconds);
    void follow_runs(std::uint64_t index, bool one, double seconds, double cycle_seconds);
    void note_run(std::uint64_t run_end, std::uint64_t length, bool ended_by_one);
    [[nodiscard]] bool between_blocks(std::uint64_t run_end) const;
    void seeking_bit();
    void in_block_bit();
    void between_bit();
    void wait_ended();
    void sync_right_behind_block(std::uint64_t sync_start);
    void sync_inside_block(std::uint64_t sync_start);
    [[nodiscard]] std::uint64_t second_start(std::uint64_t sync_start) const;
    void start_second_framing(std::uint64_t first_bit);
    [[nodiscard]] std::optional<unsigned> alignment_for_second() const;
    void try_alignment(std::uint64_t first_bit);
    [[nodiscard]] bool second_proves_its_alignment() const;
    [[nodiscard]] bool first_alignment_settled() const;
    void take_alignment_of_second();
    void take_over(std::unique_ptr<State> second, const HeldSink& held, std::size_t from = 0);
    [[nodiscard]] bool second_worth_following() const;
    [[nodiscard]] bool second_undecided() const;
    [[nodiscard]] bool in_first_block_of_second() const;
    [[nodiscard]] bool second_block_inside() const;
    [[nodiscard]] bool second_block_runs_past() const;
    void give_way_or_end_block();
    void become_second();
    void restart_output();
    void checksum_failed();
    void awaited_leader_ended();
    void hold(const HeldBit& bit);
    void release_held();
    void give_way_to_second();
    void cut_block_at(std::uint64_t cut_bit);
    void sync_found(std::uint64_t sync_start, std::uint64_t leader_bytes);
    void sync_after_run(std::uint64_t sync_start, std::uint64_t run_start);
    void block_byte(std::uint8_t byte);
    void between_byte(std::uint8_t byte, bool inside_run);
    void release_waiting();
    void end_block(bool cut_short);
    void complete_cut_block();
    void flush_deferred();
    void start_afresh();
    void emit(std::uint8_t byte);
    void emit_repeated(std::uint8_t byte, std::uint64_t count);
    void emit_kept(std::uint64_t from, std::uint64_t to);
    void keep_unfollowed_leader(std::uint64_t until);
    [[nodiscard]] std::uint64_t leader_bits_before(std::uint64_t sync_start);
    [[nodiscard]] bool kept_bit(std::uint64_t bit) const;
    [[nodiscard]] std::uint64_t first_kept_byte(std::uint64_t sync_start) const;
    void flush_output();
    void account_until(double seconds, bool stretch_ends = false);
    void tell_tones_before(double seconds);
    void tell_unheard(double from, double to, bool hold);
    void tell_pending();
    void measure_cycle(bool one, double cycle_seconds);
    [[nodiscard]] double time_of(std::uint64_t bit) const;
    [[nodiscard]] double& time_at(std::uint64_t bit) { return times_[bit % TIME_RING]; }

    HeardSink* sink_;
    Input input_;
    // A second framing's: what it tells is held there, and the bit it counts
    // from lies at origin_ of the framing it started in.
    HeldSink* held_sink_ = nullptr;
    std::uint64_t origin_ = 0;
    SecondPlaces places_;
    std::vector<std::uint8_t> out_;
    std::uint64_t offset_ = 0;  // bytes written so far

    std::uint64_t count_ = 0;   // bits in this stretch so far
    std::uint64_t window_ = 0;  // the latest bits, the newest at the top
    std::array<double, TIME_RING> times_{};
    // The margins of the latest bits: the sync byte's are known only once it is.
    std::array<double, MARGIN_RING> margins_{};
    // The bits of the stretch before its first sync, when every byte is kept (empty otherwise).
    std::vector<std::uint64_t> kept_;
    bool kept_once_ = false;

    // The signal of this stretch is accounted for (as leader or a block) up to
    // here. Since then, the cycles of the runs that were no leader, all and
    // those of a tone's length, and those of the run going on now.
    double heard_until_ = 0;
    double last_end_ = 0;  // of the last bit's cycle
    ToneShare unheard_;
    ToneShare run_;
    LineAccount line_;
    std::array<double, 2> typical_cycle_{1.0 / ZERO_BIT_HZ, 1.0 / ONE_BIT_HZ};

    // The run of alternating bits going on now, and the last long one that ended.
    std::uint64_t run_start_ = 0;
    double run_start_seconds_ = 0;
    std::uint64_t leader_start_ = 0;
    std::uint64_t leader_end_ = 0;
    double leader_start_seconds_ = 0;
    // The last run of alternating bits long enough to be a leader on its own.
    std::uint64_t long_run_start_ = 0;
    std::uint64_t long_run_end_ = 0;
    double long_run_start_seconds_ = 0;
    // The last run of alternating bits a whole byte long that a 0 ended, as a
    // 0x55 before a sync byte ends.
    std::uint64_t byte_run_start_ = 0;
    std::uint64_t byte_run_end_ = 0;
    // The last run as long as no hiss makes.
    std::uint64_t unfollowed_leader_start_ = 0;
    std::uint64_t unfollowed_leader_end_ = 0;
    double unfollowed_leader_start_seconds_ = 0;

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
    std::uint64_t block_sync_bit_ = 0;
    // Inside the block, from a leader and sync byte found there: a framing of
    // the same bits, should the block's checksum fail (its length misread
    // after a slip, it may run over the blocks behind it).
    std::unique_ptr<HeldSink> second_sink_;
    std::unique_ptr<State> second_;
    // The block's checksum failed with the second framing undecided: the bits
    // after it, a leader or not, tell which to follow.
    std::uint64_t awaited_leader_end_ = 0;
    // Then the bits after it were held back until the second framing's first block decides.
    bool holding_ = false;
    bool leader_followed_ = false;
    std::vector<HeldBit> held_bits_;
    ToneMeter tones_;
    unsigned phase_ = 0;
    unsigned block_position_ = 0;  // bytes after the sync byte
    BlockChecksum block_sum_;
    Phase state_ = Phase::seeking;
    std::uint8_t deferred_value_ = 0;
    std::uint8_t waiting_value_ = 0;
    std::uint8_t held_byte_ = 0;
    bool waiting_ = false;
    bool held_ = false;
    bool cut_open_ = false;            // the last block was cut short and nothing has followed it yet
    std::uint64_t block_end_bit_ = 0;  // the bit after the last block's last byte
    // A reader of the image would start a block here: at the image's start,
    // after leader or after a block, not after stray bytes.
    bool block_may_start_ = true;
    bool last_bit_ = false;
};

BitFramer::BitFramer(HeardSink& sink, Input input) : state_(std::make_unique<State>(sink, input)) {}
BitFramer::~BitFramer() = default;

void BitFramer::bit(bool one, double place, double cycle_seconds, double margin) {
    state_->bit(one, place, cycle_seconds, margin);
}

bool HeardBlock::doubtful() const {
    return checksum_matches && !cut_short && margin < DOUBTFUL_MARGIN;
}

void BitFramer::tones(double place, double length) {
    state_->tones(place, length);
}

void BitFramer::lost() {
    state_->end_stretch();
}

void BitFramer::finish() {
    state_->finish();
}

void BitFramer::State::bit(bool one, double seconds, double cycle_seconds, double margin) {
    if (second_) {
        second_->bit(one, seconds, cycle_seconds, margin);
        if (first_alignment_settled()) {
            take_alignment_of_second();
            return;
        }
    }
    if (holding_) {
        hold({one, seconds, cycle_seconds, margin});
        return;
    }
    const std::uint64_t index = count_;
    record(one, seconds, cycle_seconds);
    margins_[index % MARGIN_RING] = margin;
    follow_runs(index, one, seconds, cycle_seconds);
    switch (state_) {
        case Phase::seeking: seeking_bit(); return;
        case Phase::in_block: in_block_bit(); return;
        case Phase::between: between_bit(); return;
    }
}

void BitFramer::State::record(bool one, double seconds, double cycle_seconds) {
    time_at(count_) = seconds;
    // An image's bits until its first sync byte; a recording's while no block is framed.
    if (!kept_.empty() && (input_ == Input::image ? !kept_once_ : state_ == Phase::seeking)) {
        const std::uint64_t at = count_ % KEPT_BITS;
        std::uint64_t& word = kept_[at / WORD_BITS];
        const std::uint64_t mask = std::uint64_t{1} << (at % WORD_BITS);
        word = one ? (word | mask) : (word & ~mask);
    }
    window_ = (window_ >> 1U) | ((one ? std::uint64_t{1} : std::uint64_t{0}) << NEWEST_BIT_SHIFT);
    ++count_;
    tones_.cycle(one, cycle_seconds);
    if (count_ == 1) {
        if (line_.kept) {
            tell_tones_before(seconds);
        }
        heard_until_ = seconds;
    }
    last_end_ = seconds + cycle_seconds;
}

void BitFramer::State::measure_cycle(bool one, double cycle_seconds) {
    if (cycle_seconds <= 0) {
        return;
    }
    double& typical = typical_cycle_[one ? 1 : 0];
    const double off = std::abs(cycle_seconds - typical);
    run_.seconds += cycle_seconds;
    if (off <= TONE_LIKE_SHARE * typical) {
        run_.tone_seconds += cycle_seconds;
    }
    if (off <= FOLLOWED_SHARE * typical) {
        typical += (cycle_seconds - typical) * TYPICAL_STEP;
    }
}

void BitFramer::State::follow_runs(std::uint64_t index, bool one, double seconds, double cycle_seconds) {
    if (index == 0) {
        run_start_ = 0;
        run_start_seconds_ = seconds;
    } else if (one == last_bit_) {
        // The run of alternating bits ended before this bit. A leader's last
        // bit is a 0 and so is a sync byte's first: note the run as a leader.
        const std::uint64_t length = index - run_start_;
        const bool mended = long_run_end_ > long_run_start_ &&
                            run_start_ <= long_run_end_ + MAX_DEFECT_BITS && length >= OPENING_LEADER_BITS;
        const bool leader = length >= MIN_LEADER_BITS || opens_stretch(run_start_, length) || mended ||
                            (length >= BETWEEN_LEADER_BITS && between_blocks(index));
        const bool may_lead_a_sync = leader && !one;
        if (may_lead_a_sync) {
            leader_start_ = mended ? long_run_start_ : run_start_;
            leader_end_ = index;
            leader_start_seconds_ = mended ? long_run_start_seconds_ : run_start_seconds_;
        }
        if (leader && run_start_ == 0) {
            line_.began_late = false;  // in this leader: it was heard
        }
        if (leader && state_ != Phase::in_block) {
            account_until(run_start_seconds_);
            heard_until_ = seconds;
        } else {
            unheard_.add(run_);
        }
        run_ = ToneShare{};
        note_run(index, length, one);
        if (state_ == Phase::between) {
            if (may_lead_a_sync && !waiting_) {
                // Whether a sync byte follows at another alignment shows in 8 bits.
                waiting_ = true;
                wait_until_ = index + BITS_PER_BYTE;
                waiting_deferred_ = deferred_;
                waiting_value_ = deferred_value_;
                waiting_leader_start_ = run_start_;
                deferred_ = 0;
            } else {
                flush_deferred();
            }
        }
        run_start_ = index;
        run_start_seconds_ = seconds;
    }
    last_bit_ = one;
    measure_cycle(one, cycle_seconds);
}

void BitFramer::State::note_run(std::uint64_t run_end, std::uint64_t length, bool ended_by_one) {
    if (!ended_by_one && length >= BITS_PER_BYTE) {
        byte_run_start_ = run_start_;
        byte_run_end_ = run_end;
    }
    if (length >= UNFOLLOWED_LEADER_BITS) {
        unfollowed_leader_start_ = run_start_;
        unfollowed_leader_end_ = run_end;
        unfollowed_leader_start_seconds_ = run_start_seconds_;
    }
    if (length >= MIN_LEADER_BITS) {
        long_run_start_ = run_start_;
        long_run_end_ = run_end;
        long_run_start_seconds_ = run_start_seconds_;
    }
}

bool BitFramer::State::between_blocks(std::uint64_t run_end) const {
    if (state_ == Phase::between) {
        return true;
    }
    // A long leader ended before this run, and no block was framed after it.
    // Not in an image: what its bytes hold before a stretch's first sync byte
    // is kept as it is, and a leader tells no byte boundary to check a sync
    // byte in its data against.
    return input_ == Input::recording && state_ == Phase::seeking && unfollowed_leader_end_ != 0 &&
           run_end > unfollowed_leader_end_ && run_end <= unfollowed_leader_end_ + LONGEST_BLOCK_BITS;
}

void BitFramer::State::seeking_bit() {
    if (count_ == BITS_PER_BYTE && input_ == Input::image && newest_byte(window_) == SYNC_BYTE &&
        !kept_.empty()) {
        // A reader of the image starts a block at its very start, leader or none.
        kept_once_ = true;
        sink_->stretch_started(offset_, 0);
        sync_found(0, 0);
        return;
    }
    if (count_ < BITS_PER_BYTE + OPENING_LEADER_BITS || newest_byte(window_) != SYNC_BYTE) {
        return;
    }
    const std::uint64_t sync_start = count_ - BITS_PER_BYTE;
    const std::uint64_t leader_bits = leader_bits_before(sync_start);
    if (leader_bits == 0) {
        return;
    }
    const std::uint64_t leader_bytes = leader_bits / BITS_PER_BYTE;
    complete_cut_block();
    flush_output();
    if (input_ == Input::image && !kept_.empty() && !kept_once_) {
        if (sync_start % BITS_PER_BYTE != 0) {
            // Off the image's byte boundaries (a bit-shifted image, or a
            // damaged leader byte that reads as a sync byte): framed beside
            // this framing, which seeks on at the image's own. One there
            // already frames a sync byte at its own alignment; should its
            // first block have failed, one at another is framed instead.
            if (!second_ || (second_sink_->blocks() > 0 &&
                             second_->places_.first_sync % BITS_PER_BYTE != sync_start % BITS_PER_BYTE)) {
                start_second_framing(sync_start -
                                     std::min(leader_bytes, SECOND_LEADER_BYTES) * BITS_PER_BYTE);
            }
            return;
        }
        // Every whole byte before the sync, damaged leader bytes and all.
        second_.reset();
        second_sink_.reset();
        kept_once_ = true;
        const std::uint64_t first = first_kept_byte(sync_start);
        sink_->stretch_started(offset_, time_of(first));
        emit_kept(first, sync_start);
        sync_found(sync_start, 0);
        return;
    }
    const std::uint64_t first_leader_bit = sync_start - leader_bytes * BITS_PER_BYTE;
    if (input_ == Input::recording && !kept_.empty() && unfollowed_leader_end_ != 0 &&
        unfollowed_leader_end_ <= leader_start_) {
        // A long leader no block followed came first: a block whose sync
        // byte was worn, most likely. Its bytes are kept as heard.
        sink_->stretch_started(offset_, unfollowed_leader_start_seconds_);
        keep_unfollowed_leader(first_leader_bit);
    } else {
        sink_->stretch_started(offset_, time_of(first_leader_bit));
    }
    sync_found(sync_start, leader_bytes);
}

std::uint64_t BitFramer::State::leader_bits_before(std::uint64_t sync_start) {
    const std::uint64_t leader_bits = sync_start - leader_start_;
    if (leader_end_ == sync_start &&
        (leader_bits >= MIN_LEADER_BITS || opens_stretch(leader_start_, leader_bits) ||
         (leader_bits >= BETWEEN_LEADER_BITS && between_blocks(sync_start)))) {
        return leader_bits;
    }
    // A leader whose last byte a pause, a long cycle or a slip harmed: the
    // machine, having heard the leader, seeks the sync byte at any alignment.
    // Its whole bytes are the leader's (the sync byte's first 0 may carry on its alternation).
    if (long_run_end_ == 0 || long_run_end_ > sync_start + 1 ||
        sync_start > long_run_end_ + HARMED_LEADER_BYTE_BITS ||
        (input_ == Input::image && (sync_start - long_run_start_) % BITS_PER_BYTE != 0)) {
        return 0;
    }
    leader_start_ = long_run_start_;
    leader_end_ = sync_start;
    leader_start_seconds_ = long_run_start_seconds_;
    return std::min(long_run_end_, sync_start) - long_run_start_;
}

void BitFramer::State::keep_unfollowed_leader(std::uint64_t until) {
    // From the leader's first whole byte (a 0x55 begins with a 1), as many
    // whole bytes as the ring still holds and end by `until`.
    std::uint64_t from = unfollowed_leader_start_ + (kept_bit(unfollowed_leader_start_) ? 0 : 1);
    const std::uint64_t oldest = count_ > KEPT_BITS ? count_ - KEPT_BITS : 0;
    if (from < oldest) {
        from += (oldest - from + BITS_PER_BYTE - 1) / BITS_PER_BYTE * BITS_PER_BYTE;
    }
    if (until < from + BITS_PER_BYTE) {
        return;
    }
    emit_kept(from, from + (until - from) / BITS_PER_BYTE * BITS_PER_BYTE);
}

bool BitFramer::State::kept_bit(std::uint64_t bit) const {
    const std::uint64_t at = bit % KEPT_BITS;
    return ((kept_[at / WORD_BITS] >> (at % WORD_BITS)) & 1U) != 0;
}

void BitFramer::State::in_block_bit() {
    if (awaited_leader_end_ != 0) {
        if (count_ == awaited_leader_end_) {
            awaited_leader_ended();
        }
        return;
    }
    block_.margin = std::min(block_.margin, margins_[(count_ - 1) % MARGIN_RING]);
    if (count_ % BITS_PER_BYTE == phase_) {
        if (newest_byte(window_) == SYNC_BYTE) {
            sync_inside_block(count_ - BITS_PER_BYTE);
        }
        block_byte(newest_byte(window_));
        return;
    }
    if (newest_byte(window_) != SYNC_BYTE) {
        return;
    }
    // A leader and sync byte at another alignment: a bit was lost or gained.
    const std::uint64_t sync_start = count_ - BITS_PER_BYTE;
    if (leader_end_ != sync_start || sync_start - leader_start_ < MIN_BREAK_IN_BITS) {
        sync_inside_block(sync_start);
        return;
    }
    if (second_worth_following()) {
        // The second framing has heard this leader too, in its own way.
        give_way_to_second();
        return;
    }
    if (in_first_block_of_second()) {
        // The block this framing started from was data that held 55 3C by
        // chance: the framing begins at this leader, as if started there.
        restart_output();
        sync_after_run(sync_start, leader_start_);
        places_.output_start = origin_ + block_sync_bit_ - block_.offset * BITS_PER_BYTE;
        return;
    }
    if (input_ == Input::image) {
        // The block stands as the image holds it unless a good block framed
        // from this leader proves a slip.
        sync_inside_block(sync_start);
        return;
    }
    end_block(true);
    complete_cut_block();
    sync_after_run(sync_start, leader_start_);
}

void BitFramer::State::sync_inside_block(std::uint64_t sync_start) {
    // One 0x55 before it is all a block written right behind another may have;
    // data may hold the pair by chance, so only the block's checksum decides.
    if (input_ == Input::image && (sync_start - block_sync_bit_) % BITS_PER_BYTE == 0) {
        // A reader of the image trusts the block's length, whatever its data
        // holds: at the block's own alignment, the pair is the image's data.
        return;
    }
    const std::uint64_t first_bit = second_start(sync_start);
    if (!second_ && first_bit != 0) {
        start_second_framing(first_bit);
    }
}

std::uint64_t BitFramer::State::second_start(std::uint64_t sync_start) const {
    if (byte_run_end_ != sync_start) {
        return 0;
    }
    const std::uint64_t from = std::max(byte_run_start_, block_sync_bit_ + BITS_PER_BYTE);
    if (sync_start < from + BITS_PER_BYTE) {
        return 0;
    }
    return sync_start - std::min((sync_start - from) / BITS_PER_BYTE, SECOND_LEADER_BYTES) * BITS_PER_BYTE;
}

void BitFramer::State::start_second_framing(std::uint64_t first_bit) {
    second_sink_ = std::make_unique<HeldSink>(alignment_for_second());
    second_ = std::make_unique<State>(*second_sink_, input_, first_bit);
    // The leader and sync byte from the window, as a stretch that opens with them.
    for (std::uint64_t at = first_bit; at < count_; ++at) {
        const bool one = ((window_ >> (WORD_BITS - (count_ - at))) & 1U) != 0;
        const double margin = at + MARGIN_RING >= count_ ? margins_[at % MARGIN_RING] : 1.0;
        second_->bit(one, times_[at % TIME_RING], 0.0, margin);
    }
}

std::optional<unsigned> BitFramer::State::alignment_for_second() const {
    if (input_ == Input::recording) {
        return std::nullopt;
    }
    // Where this framing's bytes start in the image: before its first block,
    // at the image's own byte boundaries.
    const std::uint64_t last = count_ - 1;
    const unsigned phase = state_ == Phase::seeking ? 0 : phase_;
    return (alignment_in_image(times_[last % TIME_RING]) + BITS_PER_BYTE - last % BITS_PER_BYTE + phase) %
           BITS_PER_BYTE;
}

void BitFramer::State::try_alignment(std::uint64_t first_bit) {
    // An image's bytes stand at its own alignment until a good block at
    // another proves a slip: a second framing follows the leader and sync
    // byte from `first_bit` on, and this one holds its bits back until that
    // framing's first block says which stands.
    start_second_framing(first_bit);
    holding_ = true;
    leader_followed_ = true;
}

bool BitFramer::State::second_proves_its_alignment() const {
    // Its first block good, and framed from where it started: begun again at
    // a later leader, it holds bits this framing has not yet taken in.
    return second_sink_->good_blocks() > 0 && second_->places_.output_start == second_->origin_;
}

bool BitFramer::State::first_alignment_settled() const {
    // Before an image's first block at its own alignment, a good block at
    // another proves a slip; so do 32 KiB framed there with no sync byte at
    // the image's own (a bit-shifted image whose blocks all fail), while the
    // bits kept still reach back to where that framing started.
    return input_ == Input::image && state_ == Phase::seeking &&
           (second_sink_->good_blocks() > 0 || count_ >= second_->places_.output_start + KEPT_BITS / 2);
}

bool BitFramer::State::second_worth_following() const {
    // Every block it heard failed: the data held 55 3C by chance.
    return second_ && (second_sink_->good_blocks() > 0 || second_undecided());
}

bool BitFramer::State::second_undecided() const {
    // Its first block still running may be the one a misread length ran
    // over; an image's own bytes are kept unless a good block shows otherwise.
    return input_ == Input::recording && second_sink_->blocks() == 0;
}

bool BitFramer::State::in_first_block_of_second() const {
    return held_sink_ != nullptr && held_sink_->blocks() == 0;
}

bool BitFramer::State::second_block_inside() const {
    // When the second framing's first block starts after this one's end, this
    // block ran over leader at most: its length held, and what the second
    // framing heard, this one hears too.
    return second_->places_.first_sync < written_end_;
}

bool BitFramer::State::second_block_runs_past() const {
    // Its first block still running where this one ended: this one's length
    // may have run into it.
    const SecondPlaces& places = second_->places_;
    return !places.first_ended || places.first_end > written_end_;
}

void BitFramer::State::give_way_or_end_block() {
    if (second_block_inside()) {
        give_way_to_second();
        return;
    }
    end_block(false);
}

void BitFramer::State::give_way_to_second() {
    if (in_first_block_of_second()) {
        become_second();
        return;
    }
    // The block is cut where the second framing's output starts, and from
    // there on the image holds what that framing heard.
    std::unique_ptr<State> second = std::move(second_);
    const std::unique_ptr<HeldSink> held = std::move(second_sink_);
    cut_block_at(second->places_.output_start);
    end_block(true);
    complete_cut_block();
    take_over(std::move(second), *held);
}

void BitFramer::State::take_alignment_of_second() {
    std::unique_ptr<State> second = std::move(second_);
    const std::unique_ptr<HeldSink> held = std::move(second_sink_);
    if (state_ == Phase::seeking) {
        // The image's first block: every whole byte before it, at its
        // alignment, damaged leader bytes and all, as when found here.
        kept_once_ = true;
        const std::uint64_t sync_start = second->places_.first_sync;
        const std::uint64_t first = first_kept_byte(sync_start);
        sink_->stretch_started(offset_, time_of(first));
        emit_kept(first, sync_start);
        take_over(std::move(second), *held, held->first_block_offset());
        return;
    }
    // The leader's whole bytes before the second framing's, at its
    // alignment; those of the old one that waited in the leader go.
    const std::uint64_t output_start = second->places_.output_start;
    const std::uint64_t from = std::max(waiting_leader_start_, written_end_);
    emit_repeated(LEADER_BYTE, output_start > from ? (output_start - from) / BITS_PER_BYTE : 0);
    take_over(std::move(second), *held);
}

void BitFramer::State::take_over(std::unique_ptr<State> second, const HeldSink& held, std::size_t from) {
    // From here on the image holds what the second framing heard, from its byte `from` on.
    flush_output();
    HeardSink* const sink = sink_;
    const std::uint64_t base = offset_ - from;
    held.tell(*sink, offset_, from);
    std::vector<std::uint64_t> kept = std::move(kept_);
    const bool kept_once = kept_once_;
    LineAccount line = std::move(line_);
    // A second framing's places stay where they lie; the bits it counts now
    // start where the one it gave way to started.
    HeldSink* const own_held = held_sink_;
    const std::uint64_t origin = origin_ + second->origin_;
    const SecondPlaces places = places_;
    *this = std::move(*second);
    kept_ = std::move(kept);
    kept_once_ = kept_once;
    line_ = std::move(line);
    sink_ = sink;
    held_sink_ = own_held;
    origin_ = origin;
    places_ = places;
    offset_ += base;
    block_.offset += base;
}

void BitFramer::State::become_second() {
    // A second framing whose first block gives way was started by data that
    // held 55 3C by chance, not by a block: cut short, its bytes would stand
    // in the image with zeros never heard. It becomes the framing it gave
    // way to, as if started where that one was.
    const std::unique_ptr<State> second = std::move(second_);
    const std::unique_ptr<HeldSink> held = std::move(second_sink_);
    HeldSink* const own_held = held_sink_;
    const std::uint64_t started_at = origin_;
    own_held->take(*held);
    LineAccount line = std::move(line_);
    *this = std::move(*second);
    line_ = std::move(line);
    sink_ = own_held;
    held_sink_ = own_held;
    origin_ += started_at;
    places_.move_by(started_at);
}

void BitFramer::State::restart_output() {
    // Nothing this framing wrote stands: it starts again, afresh.
    held_sink_->clear();
    out_.clear();
    offset_ = 0;
    second_.reset();
    second_sink_.reset();
    cut_open_ = false;
    block_may_start_ = true;
    written_end_ = 0;
    completed_end_ = 0;
    places_.first_ended = false;
    heard_until_ = last_end_;
    unheard_ = ToneShare{};
    tones_.clear();
}

void BitFramer::State::cut_block_at(std::uint64_t cut_bit) {
    // The sync byte and the bytes after it that end by `cut_bit`, all still
    // in the output: nothing goes out while a block is read.
    const std::uint64_t kept = (cut_bit - block_sync_bit_) / BITS_PER_BYTE;
    out_.resize(out_.size() - (offset_ - block_.offset - kept));
    offset_ = block_.offset + kept;
    block_position_ = static_cast<unsigned>(kept - 1);
    block_sum_ = BlockChecksum{};
    for (std::size_t i = out_.size() - block_position_; i < out_.size(); ++i) {
        block_sum_.add(out_[i]);
    }
    if (block_position_ < 2) {
        block_.length = 0;
    }
    if (block_position_ < 1) {
        block_.type = 0;
    }
    written_end_ = block_sync_bit_ + kept * BITS_PER_BYTE;
    completed_end_ = written_end_;
}

void BitFramer::State::between_bit() {
    if (waiting_ && count_ == wait_until_) {
        wait_ended();
        if (state_ != Phase::between) {
            return;
        }
    }
    if (count_ % BITS_PER_BYTE != phase_) {
        if (newest_byte(window_) == SYNC_BYTE &&
            count_ - BITS_PER_BYTE <= block_end_bit_ + RIGHT_BEHIND_BITS && input_ == Input::recording) {
            sync_right_behind_block(count_ - BITS_PER_BYTE);
        }
        return;
    }
    between_byte(newest_byte(window_), run_start_ + BITS_PER_BYTE <= count_);
}

void BitFramer::State::sync_right_behind_block(std::uint64_t sync_start) {
    // What stood between, at the old alignment, goes out first, in order.
    release_waiting();
    waiting_ = false;
    flush_deferred();
    sync_found(sync_start, 0);
}

void BitFramer::State::wait_ended() {
    waiting_ = false;
    const std::uint64_t sync_start = count_ - BITS_PER_BYTE;
    if (newest_byte(window_) == SYNC_BYTE) {
        if (input_ == Input::image && sync_start % BITS_PER_BYTE != phase_) {
            // The second framing opens on the leader's whole bytes at the
            // sync byte's alignment, one at least.
            const std::uint64_t from = std::max(waiting_leader_start_, written_end_);
            const std::uint64_t bytes =
                sync_start > from + BITS_PER_BYTE ? (sync_start - from) / BITS_PER_BYTE : 1;
            try_alignment(sync_start - std::min(bytes, SECOND_LEADER_BYTES) * BITS_PER_BYTE);
            return;
        }
        // The leader run before it, counted in whole bytes of its own alignment.
        waiting_deferred_ = 0;
        held_ = false;
        sync_after_run(sync_start, waiting_leader_start_);
        return;
    }
    release_waiting();
    written_end_ = completed_end_;
}

void BitFramer::State::sync_after_run(std::uint64_t sync_start, std::uint64_t run_start) {
    const std::uint64_t from = std::max(run_start, written_end_);
    sync_found(sync_start, sync_start > from ? (sync_start - from) / BITS_PER_BYTE : 0);
}

void BitFramer::State::release_waiting() {
    emit_repeated(waiting_value_, waiting_deferred_);
    waiting_deferred_ = 0;
    if (held_) {
        emit(held_byte_);
    }
    held_ = false;
}

void BitFramer::State::between_byte(std::uint8_t byte, bool inside_run) {
    completed_end_ = count_;
    if (byte == SYNC_BYTE) {
        // A sync byte at the alignment held: what waited goes out first, in order.
        release_waiting();
        waiting_ = false;
        flush_deferred();
        sync_found(count_ - BITS_PER_BYTE, 0);
        return;
    }
    if (waiting_) {
        if (held_) {
            emit(held_byte_);
        }
        held_ = true;
        held_byte_ = byte;
        return;
    }
    if (inside_run) {
        if (deferred_ == 0) {
            deferred_value_ = byte;
        }
        ++deferred_;
        return;
    }
    flush_deferred();
    emit(byte);
    written_end_ = count_;
}

void BitFramer::State::sync_found(std::uint64_t sync_start, std::uint64_t leader_bytes) {
    if (input_ == Input::recording && leader_bytes == 0 && !block_may_start_) {
        // The leader heard was no whole byte of this alignment, and the bytes
        // before it stray: one 0x55 stands for it, so that a reader of the
        // image finds the block.
        leader_bytes = 1;
    }
    emit_repeated(LEADER_BYTE, leader_bytes);
    if (in_first_block_of_second()) {
        places_.first_sync = origin_ + sync_start;
    }
    block_ = HeardBlock{};
    block_.offset = offset_;
    block_.place = time_at(sync_start);
    block_.margin = *std::min_element(margins_.begin(), margins_.end());
    block_sync_bit_ = sync_start;
    state_ = Phase::in_block;
    emit(SYNC_BYTE);
    phase_ = static_cast<unsigned>(count_ % BITS_PER_BYTE);
    written_end_ = count_;
    completed_end_ = count_;
    state_ = Phase::in_block;
    block_position_ = 0;
    block_sum_ = BlockChecksum{};
    deferred_ = 0;
    waiting_deferred_ = 0;
    waiting_ = false;
    held_ = false;
}

void BitFramer::State::block_byte(std::uint8_t byte) {
    emit(byte);
    written_end_ = count_;
    completed_end_ = count_;
    ++block_position_;
    if (block_position_ == 1) {
        block_.type = byte;
    }
    if (block_position_ == 2) {
        block_.length = byte;
    }
    if (block_position_ <= 2U + block_.length) {
        block_sum_.add(byte);
        return;
    }
    block_.checksum_matches = byte == block_sum_.value();
    if (in_first_block_of_second()) {
        places_.first_ended = true;
        places_.first_end = origin_ + count_;
    }
    if (block_.checksum_matches) {
        end_block(false);
        return;
    }
    checksum_failed();
}

void BitFramer::State::checksum_failed() {
    if (second_ && input_ == Input::image && second_sink_->blocks() == 0) {
        // Only a good block proves a slip in an image: its first, still
        // running, decides.
        holding_ = true;
        leader_followed_ = true;
        return;
    }
    if (second_ && second_undecided()) {
        // Whether the length was right shows in the bits after the block:
        // the 0x55 a machine writes behind each one.
        awaited_leader_end_ = count_ + LEADER_CHECK_BITS;
        return;
    }
    if (second_worth_following()) {
        give_way_or_end_block();
        return;
    }
    end_block(false);
}

void BitFramer::State::awaited_leader_ended() {
    awaited_leader_end_ = 0;
    const auto after = static_cast<unsigned>(window_ >> (WORD_BITS - LEADER_CHECK_BITS));
    const bool leader_follows = after == ALTERNATING_FROM_ONE || after == ALTERNATING_FROM_ZERO;
    // The second framing may have heard its first block whole meanwhile.
    if (second_ && second_sink_->good_blocks() > 0) {
        give_way_or_end_block();
        return;
    }
    if (second_ && second_undecided()) {
        // Its first block decides: the bits may alternate as the 0x55 behind
        // a block does, yet be the data of a block this one ran into; it may
        // have started at data that held 55 3C by chance.
        holding_ = true;
        leader_followed_ = leader_follows;
        return;
    }
    end_block(false);
}

void BitFramer::State::hold(const HeldBit& bit) {
    held_bits_.push_back(bit);
    if (second_sink_->blocks() == 0 && held_bits_.size() < MOST_HELD_BITS) {
        return;
    }
    release_held();
}

void BitFramer::State::release_held() {
    // A good block from the second framing, or no 0x55 behind this block and
    // its first block running past it: it heard the held bits too. Else the block was read to its right
    // length, and the bits go on behind it.
    holding_ = false;
    const std::vector<HeldBit> bits = std::move(held_bits_);
    held_bits_.clear();
    if (state_ != Phase::in_block) {
        // An alignment tried between blocks.
        if (second_proves_its_alignment()) {
            take_alignment_of_second();
            return;
        }
        second_.reset();
        second_sink_.reset();
        if (state_ == Phase::between) {
            release_waiting();
            written_end_ = completed_end_;
        }
    } else if ((second_sink_->good_blocks() > 0 || (!leader_followed_ && second_block_runs_past())) &&
               second_block_inside()) {
        give_way_to_second();
        return;
    } else {
        end_block(false);
    }
    for (const HeldBit& held : bits) {
        bit(held.one, held.seconds, held.cycle_seconds, held.margin);
    }
}

void BitFramer::State::end_block(bool cut_short) {
    awaited_leader_end_ = 0;
    second_.reset();
    second_sink_.reset();
    block_.cut_short = cut_short;
    if (cut_short) {
        block_.checksum_matches = false;
        cut_open_ = true;
    }
    heard_until_ = last_end_;
    unheard_ = ToneShare{};
    block_.zero_hz = tones_.hz(false);
    block_.one_hz = tones_.hz(true);
    flush_output();
    sink_->block_heard(block_);
    block_end_bit_ = written_end_;  // the checksum's end, however long it waited for what follows
    block_may_start_ = true;
    tones_.clear();
    state_ = Phase::between;
    deferred_ = 0;
    waiting_deferred_ = 0;
    waiting_ = false;
    held_ = false;
}

void BitFramer::State::complete_cut_block() {
    // A reader of the image takes a block's length on trust: left short, the
    // cut block would swallow the leader and the block heard after it. Its
    // unheard bytes are written as zeros and its checksum as one that cannot
    // match, so the image lists the cut block as faulty and every later block
    // whole. At the end of the recording nothing follows and nothing is added.
    if (!cut_open_) {
        return;
    }
    cut_open_ = false;
    unsigned position = block_position_;
    std::uint8_t length = block_.length;
    if (position == 0) {
        // An unheard type: a data block, which neither starts nor ends a file.
        emit(BLOCK_DATA);
        block_sum_.add(BLOCK_DATA);
        ++position;
    }
    if (position == 1) {
        emit(0);  // an unheard length: no data follows
        ++position;
        length = 0;
    }
    for (; position < 2U + length; ++position) {
        emit(0);
    }
    emit(static_cast<std::uint8_t>(block_sum_.value() + 1U));
    written_end_ = count_;
    completed_end_ = count_;
    block_may_start_ = true;
}

void BitFramer::State::flush_deferred() {
    if (deferred_ == 0) {
        return;
    }
    emit_repeated(deferred_value_, deferred_);
    deferred_ = 0;
    written_end_ = completed_end_;
}

void BitFramer::State::end_stretch() {
    // The second framing ends here too, first, so that a block it started
    // from by chance gives way inside it to what it heard behind.
    const bool second_worth = second_worth_following();
    if (second_) {
        second_->end_stretch();
    }
    if (holding_) {
        // What the held bits go on to, if anything, ends afresh.
        release_held();
        end_stretch();
        return;
    }
    if (state_ == Phase::seeking && second_) {
        // No sync byte at the image's own alignment followed: its bytes lie
        // where the framing beside this one framed them.
        take_alignment_of_second();
        end_stretch();
        return;
    }
    if (state_ == Phase::in_block && awaited_leader_end_ != 0) {
        end_block(false);
    }
    if (state_ == Phase::in_block && second_worth) {
        give_way_to_second();
        end_stretch();
        return;
    }
    if (state_ != Phase::in_block && count_ > 0) {
        // A leader still running at the end was heard; what stood before it, and anything else, was not.
        if (count_ - run_start_ >= MIN_LEADER_BITS) {
            account_until(run_start_seconds_);
            heard_until_ = last_end_;
        } else {
            unheard_.add(run_);
        }
        account_until(last_end_, true);
    }
    if (state_ == Phase::seeking && input_ == Input::recording && !kept_.empty()) {
        // A long leader heard, and no block after it: it and what followed
        // are kept as heard (a leader a dropout broke; a block whose sync
        // byte was worn, which a reader of the image then finds as bytes that are no block).
        if (count_ - run_start_ >= UNFOLLOWED_LEADER_BITS && unfollowed_leader_end_ == 0) {
            unfollowed_leader_start_ = run_start_;
            unfollowed_leader_end_ = count_;
            unfollowed_leader_start_seconds_ = run_start_seconds_;
        }
        if (unfollowed_leader_end_ != 0) {
            complete_cut_block();
            flush_output();
            sink_->stretch_started(offset_, unfollowed_leader_start_seconds_);
            keep_unfollowed_leader(count_);
        }
    }
    if (state_ == Phase::in_block) {
        end_block(true);
    } else if (state_ == Phase::between) {
        emit_repeated(waiting_value_, waiting_deferred_);
        if (held_) {
            emit(held_byte_);
        }
        flush_deferred();
    }
    flush_output();
    start_afresh();
}

void BitFramer::State::start_afresh() {
    // The next bits start a new stretch.
    state_ = Phase::seeking;
    count_ = 0;
    window_ = 0;
    leader_start_ = 0;
    leader_end_ = 0;
    long_run_start_ = 0;
    long_run_end_ = 0;
    byte_run_start_ = 0;
    byte_run_end_ = 0;
    unfollowed_leader_start_ = 0;
    unfollowed_leader_end_ = 0;
    run_ = ToneShare{};
    unheard_ = ToneShare{};
    deferred_ = 0;
    waiting_deferred_ = 0;
    waiting_ = false;
    held_ = false;
    tones_.restart();
}

void BitFramer::State::account_until(double seconds, bool stretch_ends) {
    // From where the tones the stretch began in began, should it have begun late and in no leader.
    const double from = line_.began_late ? std::min(line_.onset, heard_until_) : heard_until_;
    line_.began_late = false;
    const double tone_seconds = line_.tones.take(from, seconds);
    const bool by_bits = unheard_.tone_seconds >= UNHEARD_SECONDS &&
                         unheard_.tone_seconds >= TONES_OF_UNHEARD * unheard_.seconds;
    const bool by_tones =
        tone_seconds >= UNHEARD_SECONDS && tone_seconds >= TONES_OF_UNHEARD * (seconds - from);
    if (input_ == Input::recording && (by_bits || by_tones)) {
        tell_unheard(from, seconds, stretch_ends);
    } else {
        tell_pending();
    }
    unheard_ = ToneShare{};
    heard_until_ = std::max(heard_until_, seconds);
}

void BitFramer::State::tell_tones_before(double seconds) {
    // Between stretches: each span of tones since the last is unheard, but
    // for the one a stretch begins in at `seconds`, which goes with it.
    line_.tones.take(heard_until_, heard_until_);
    for (const ToneSpan& span : line_.tones.spans()) {
        const double from = std::max(span.from, heard_until_);
        if (span.to >= seconds - TONE_GAP_SECONDS) {
            line_.began_late = from < seconds;
            line_.onset = from;
            return;
        }
        const double tone_seconds = span.tone_seconds * (span.to - from) / (span.to - span.from);
        if (tone_seconds >= UNHEARD_SECONDS && tone_seconds >= TONES_OF_UNHEARD * (span.to - from)) {
            tell_unheard(from, span.to, true);
        }
    }
}

void BitFramer::State::tell_unheard(double from, double to, bool hold) {
    if (line_.pending && from <= line_.pending_to + TONE_GAP_SECONDS) {
        line_.pending_to = std::max(line_.pending_to, to);  // signal running on from the last
    } else {
        tell_pending();
        line_.pending = true;
        line_.pending_from = from;
        line_.pending_to = to;
    }
    if (!hold || !line_.kept) {
        tell_pending();
    }
}

void BitFramer::State::tell_pending() {
    if (!line_.pending) {
        return;
    }
    line_.pending = false;
    flush_output();
    sink_->signal_unheard(line_.pending_from, line_.pending_to - line_.pending_from);
}

void BitFramer::State::emit(std::uint8_t byte) {
    out_.push_back(byte);
    block_may_start_ = byte == LEADER_BYTE;
    ++offset_;
    // A block's bytes stay until it ends: a second framing may cut it.
    if (out_.size() >= OUTPUT_PIECE && state_ != Phase::in_block) {
        flush_output();
    }
}

void BitFramer::State::emit_repeated(std::uint8_t byte, std::uint64_t count) {
    for (std::uint64_t i = 0; i < count; ++i) {
        emit(byte);
    }
}

void BitFramer::State::flush_output() {
    if (out_.empty()) {
        return;
    }
    sink_->bytes_heard(out_);
    out_.clear();
}

std::uint64_t BitFramer::State::first_kept_byte(std::uint64_t sync_start) const {
    const std::uint64_t oldest = count_ > KEPT_BITS ? count_ - KEPT_BITS : 0;
    const std::uint64_t bytes = (sync_start - oldest) / BITS_PER_BYTE;
    return sync_start - bytes * BITS_PER_BYTE;
}

void BitFramer::State::emit_kept(std::uint64_t from, std::uint64_t to) {
    for (std::uint64_t first_bit = from; first_bit < to; first_bit += BITS_PER_BYTE) {
        // The first bit heard is the least significant, as tape_bit has it.
        unsigned byte = 0;
        for (unsigned i = 0; i < BITS_PER_BYTE; ++i) {
            const std::uint64_t at = (first_bit + i) % KEPT_BITS;
            byte |= static_cast<unsigned>((kept_[at / WORD_BITS] >> (at % WORD_BITS)) & 1U) << i;
        }
        emit(static_cast<std::uint8_t>(byte));
    }
}

double BitFramer::State::time_of(std::uint64_t bit) const {
    // The ring holds the latest bits' times; further back, the leader's bits
    // are spaced evenly between its first bit and the sync byte, and an
    // image's bits one position apart.
    if (bit + TIME_RING > count_) {
        return times_[bit % TIME_RING];
    }
    if (input_ == Input::image) {
        return times_[(count_ - 1) % TIME_RING] - static_cast<double>(count_ - 1 - bit);
    }
    const std::uint64_t sync_start = count_ - BITS_PER_BYTE;
    const double span = times_[sync_start % TIME_RING] - leader_start_seconds_;
    const auto bits = static_cast<double>(sync_start - leader_start_);
    // A bit before the leader (an image's bytes before it) lies on the same line.
    const double from_leader = static_cast<double>(bit) - static_cast<double>(leader_start_);
    return leader_start_seconds_ + span * from_leader / bits;
}

}  // namespace tapejoin
