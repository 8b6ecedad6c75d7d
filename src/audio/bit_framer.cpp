#include "bit_framer.h"

#include <algorithm>

#include "cassette_format.h"

namespace tapejoin {
namespace {

constexpr std::size_t OUTPUT_PIECE = 4096;
// Two whole leader bytes before a sync byte start a stretch or move the
// alignment between blocks; chance alone makes those 24 bits once in 16 million.
constexpr std::uint64_t MIN_LEADER_BITS = 16;
// Breaking into a block needs more: its data may hold anything.
constexpr std::uint64_t MIN_BREAK_IN_BITS = 32;
constexpr unsigned TIME_RING_MASK = 15;
// A stretch whose very first bits are a leader needs only one whole byte of
// it: the signal began there, so no data of a block can pass for it.
constexpr std::uint64_t OPENING_LEADER_BITS = 8;
bool opens_stretch(std::uint64_t run_start, std::uint64_t run_length) {
    return run_start == 0 && run_length >= OPENING_LEADER_BITS;
}
// A cycle this far into a run of its tone (not the run's last) is free of the bend.
constexpr unsigned DEEP_FROM = 5;

std::uint8_t newest_byte(std::uint64_t window) {
    return static_cast<std::uint8_t>(window >> 56U);
}

}  // namespace

BitFramer::BitFramer(HeardSink& sink) : sink_(sink) {
    out_.reserve(OUTPUT_PIECE);
}

void BitFramer::bit(bool one, double place, double cycle_seconds) {
    const std::uint64_t index = count_;
    times_[index & TIME_RING_MASK] = place;
    window_ = (window_ >> 1U) | ((one ? std::uint64_t{1} : std::uint64_t{0}) << 63U);
    count_ = index + 1;
    if (cycle_seconds > 0) {
        tones_.seconds[one ? 1 : 0] += cycle_seconds;
        ++tones_.cycles[one ? 1 : 0];
    }
    if (index > 0 && one == last_bit_) {
        // The decoder's filters bend the first cycles after a change of tone
        // for a millisecond or two: the later in a run a cycle, the truer.
        if (tone_run_ >= 2 && last_cycle_ > 0) {
            tones_.steady_seconds[one ? 1 : 0] += last_cycle_;
            ++tones_.steady_cycles[one ? 1 : 0];
            if (tone_run_ >= DEEP_FROM) {
                tones_.deep_seconds[one ? 1 : 0] += last_cycle_;
                ++tones_.deep_cycles[one ? 1 : 0];
            }
        }
        ++tone_run_;
    } else {
        tone_run_ = 1;
    }
    last_cycle_ = cycle_seconds;

    if (index == 0) {
        run_start_ = 0;
        run_start_seconds_ = place;
    } else if (one == last_bit_) {
        // The run of alternating bits ended before this bit. A leader's last
        // bit is a 0 and so is a sync byte's first: note the run as a leader.
        const std::uint64_t length = index - run_start_;
        const bool may_lead_a_sync = (length >= MIN_LEADER_BITS || opens_stretch(run_start_, length)) && !one;
        if (may_lead_a_sync) {
            leader_start_ = run_start_;
            leader_end_ = index;
            leader_start_seconds_ = run_start_seconds_;
        }
        if (state_ == State::between) {
            if (may_lead_a_sync && !waiting_) {
                waiting_ = true;
                wait_until_ = index + 8;
                waiting_deferred_ = deferred_;
                waiting_value_ = deferred_value_;
                waiting_leader_start_ = run_start_;
                deferred_ = 0;
            } else {
                flush_deferred();
            }
        }
        run_start_ = index;
        run_start_seconds_ = place;
    }
    last_bit_ = one;

    switch (state_) {
        case State::seeking: {
            if (count_ < 8 + OPENING_LEADER_BITS || newest_byte(window_) != SYNC_BYTE) {
                return;
            }
            const std::uint64_t sync_start = count_ - 8;
            const std::uint64_t leader_bits = sync_start - leader_start_;
            if (leader_end_ != sync_start ||
                (leader_bits < MIN_LEADER_BITS && !opens_stretch(leader_start_, leader_bits))) {
                return;
            }
            const std::uint64_t leader_bytes = (sync_start - leader_start_) / 8;
            complete_cut_block();
            flush_output();
            sink_.stretch_started(offset_, time_of(sync_start - leader_bytes * 8));
            sync_found(sync_start, leader_bytes);
            return;
        }
        case State::in_block: {
            if (count_ % 8 == phase_) {
                block_byte(newest_byte(window_));
                return;
            }
            if (newest_byte(window_) != SYNC_BYTE) {
                return;
            }
            // A leader and sync byte at another alignment: a bit was lost or gained.
            const std::uint64_t sync_start = count_ - 8;
            if (leader_end_ != sync_start || sync_start - leader_start_ < MIN_BREAK_IN_BITS) {
                return;
            }
            end_block(true);
            complete_cut_block();
            const std::uint64_t from = std::max(leader_start_, written_end_);
            sync_found(sync_start, sync_start > from ? (sync_start - from) / 8 : 0);
            return;
        }
        case State::between: break;
    }

    if (waiting_ && count_ == wait_until_) {
        waiting_ = false;
        const std::uint64_t sync_start = count_ - 8;
        if (newest_byte(window_) == SYNC_BYTE) {
            // The leader run before it, counted in whole bytes of its own alignment.
            waiting_deferred_ = 0;
            held_ = false;
            const std::uint64_t from = std::max(waiting_leader_start_, written_end_);
            sync_found(sync_start, sync_start > from ? (sync_start - from) / 8 : 0);
            return;
        }
        emit_repeated(waiting_value_, waiting_deferred_);
        waiting_deferred_ = 0;
        if (held_) {
            emit(held_byte_);
        }
        held_ = false;
        written_end_ = completed_end_;
    }
    if (count_ % 8 != phase_) {
        return;
    }
    between_byte(newest_byte(window_), run_start_ + 8 <= count_);
}

void BitFramer::between_byte(std::uint8_t byte, bool inside_run) {
    completed_end_ = count_;
    if (byte == SYNC_BYTE) {
        // A sync byte at the alignment held: what waited goes out first, in order.
        emit_repeated(waiting_value_, waiting_deferred_);
        waiting_deferred_ = 0;
        waiting_ = false;
        if (held_) {
            emit(held_byte_);
        }
        held_ = false;
        flush_deferred();
        sync_found(count_ - 8, 0);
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

void BitFramer::sync_found(std::uint64_t sync_start, std::uint64_t leader_bytes) {
    emit_repeated(LEADER_BYTE, leader_bytes);
    block_ = HeardBlock{};
    block_.offset = offset_;
    block_.place = times_[sync_start & TIME_RING_MASK];
    emit(SYNC_BYTE);
    phase_ = static_cast<unsigned>(count_ % 8);
    written_end_ = count_;
    completed_end_ = count_;
    state_ = State::in_block;
    block_position_ = 0;
    block_sum_ = BlockChecksum{};
    deferred_ = 0;
    waiting_deferred_ = 0;
    waiting_ = false;
    held_ = false;
}

void BitFramer::block_byte(std::uint8_t byte) {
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
    end_block(false);
}

void BitFramer::end_block(bool cut_short) {
    block_.cut_short = cut_short;
    if (cut_short) {
        block_.checksum_matches = false;
        cut_open_ = true;
    }
    block_.zero_hz = tones_.hz(0);
    block_.one_hz = tones_.hz(1);
    flush_output();
    sink_.block_heard(block_);
    tones_ = Tones{};
    state_ = State::between;
    deferred_ = 0;
    waiting_deferred_ = 0;
    waiting_ = false;
    held_ = false;
}

void BitFramer::complete_cut_block() {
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
}

void BitFramer::flush_deferred() {
    if (deferred_ == 0) {
        return;
    }
    emit_repeated(deferred_value_, deferred_);
    deferred_ = 0;
    written_end_ = completed_end_;
}

void BitFramer::lost(double /*seconds*/) {
    end_stretch();
}

void BitFramer::finish() {
    end_stretch();
    cut_open_ = false;
}

void BitFramer::end_stretch() {
    if (state_ == State::in_block) {
        end_block(true);
    } else if (state_ == State::between) {
        emit_repeated(waiting_value_, waiting_deferred_);
        if (held_) {
            emit(held_byte_);
        }
        flush_deferred();
    }
    flush_output();
    state_ = State::seeking;
    count_ = 0;
    window_ = 0;
    leader_start_ = 0;
    leader_end_ = 0;
    deferred_ = 0;
    waiting_deferred_ = 0;
    waiting_ = false;
    held_ = false;
    tones_ = Tones{};
}

void BitFramer::emit(std::uint8_t byte) {
    out_.push_back(byte);
    ++offset_;
    if (out_.size() >= OUTPUT_PIECE) {
        flush_output();
    }
}

void BitFramer::emit_repeated(std::uint8_t byte, std::uint64_t count) {
    for (std::uint64_t i = 0; i < count; ++i) {
        emit(byte);
    }
}

void BitFramer::flush_output() {
    if (out_.empty()) {
        return;
    }
    sink_.bytes_heard(out_);
    out_.clear();
}

double BitFramer::Tones::hz(unsigned tone) const {
    // Enough steady cycles are the better measure; a leader alone has none.
    constexpr std::uint64_t ENOUGH = 2;
    constexpr std::uint64_t ENOUGH_DEEP = 8;
    if (deep_cycles[tone] >= ENOUGH_DEEP) {
        return static_cast<double>(deep_cycles[tone]) / deep_seconds[tone];
    }
    if (steady_cycles[tone] >= ENOUGH) {
        return static_cast<double>(steady_cycles[tone]) / steady_seconds[tone];
    }
    return seconds[tone] > 0 ? static_cast<double>(cycles[tone]) / seconds[tone] : 0;
}

double BitFramer::time_of(std::uint64_t bit) const {
    // The ring holds the latest bits' times; further back, the leader's bits
    // are spaced evenly between its first bit and the sync byte.
    if (bit + TIME_RING_MASK >= count_) {
        return times_[bit & TIME_RING_MASK];
    }
    const std::uint64_t sync_start = count_ - 8;
    const double span = times_[sync_start & TIME_RING_MASK] - leader_start_seconds_;
    const auto bits = static_cast<double>(sync_start - leader_start_);
    return leader_start_seconds_ + span * static_cast<double>(bit - leader_start_) / bits;
}

}  // namespace tapejoin
