#include "machine_reader.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace tapejoin {
namespace {

// The port's coupling capacitor: DC and its drift go, the tones pass untouched.
constexpr double COUPLING_HZ = 10.0;
constexpr unsigned COUNT_MASK = 0xFF;  // the count is one byte

// The first poll of the timing loop after `seconds`; the loop runs from the recording's start.
std::uint64_t poll_after(double seconds) {
    return static_cast<std::uint64_t>(std::floor(seconds / MACHINE_COUNT_SECONDS)) + 1;
}

unsigned count_between(std::uint64_t from, std::uint64_t to) {
    return static_cast<unsigned>((to - from) & COUNT_MASK);
}

}  // namespace

std::string machine_stop_text(MachineStop stop) {
    switch (stop) {
        case MachineStop::loaded: return "";
        case MachineStop::namefile_checksum:
            return "the namefile's checksum fails: CLOADM stops with I/O ERROR";
        case MachineStop::block_checksum: return "a block's checksum fails: CLOADM stops with I/O ERROR";
        case MachineStop::namefile_in_file:
            return "a namefile block comes before the file's end block: CLOADM stops with I/O ERROR";
        case MachineStop::recording_ended:
            return "the recording ends before the file's end block: CLOADM waits for ever";
        case MachineStop::nothing_loaded:
            return "the end-of-file block comes before any data block: "
                   "CLOADM ends without an error, but loads nothing";
    }
    return "";
}

MachineReader::MachineReader(double sample_rate, MachineSink& sink)
    : sink_(sink), rate_(sample_rate), pole_(std::exp(-2.0 * std::numbers::pi * COUPLING_HZ / sample_rate)) {
    margins_.fill(std::numeric_limits<unsigned>::max());  // no bit yet to be near its threshold
    start_leader_search(0.0);                             // the motor goes on as the recording starts
}

void MachineReader::take(std::span<const float> samples) {
    for (const float value : samples) {
        sample(value);
    }
}

void MachineReader::sample(double value) {
    const double out = value - last_in_ + pole_ * last_out_;
    last_in_ = value;
    level_ = std::max(level_, std::abs(out));
    const double hysteresis = MACHINE_HYSTERESIS * level_;
    const double previous = last_out_;
    last_out_ = out;
    const std::uint64_t index = samples_++;
    const bool rises = !high_ && out > hysteresis;
    const bool falls = high_ && out < -hysteresis;
    if (!rises && !falls) {
        return;
    }
    high_ = rises;
    // Where between the two samples the signal passed the threshold.
    const double threshold = rises ? hysteresis : -hysteresis;
    double fraction = 1.0;
    if (index > 0 && out != previous) {
        fraction = std::clamp((threshold - previous) / (out - previous), 0.0, 1.0);
    }
    edge((static_cast<double>(index) - 1.0 + fraction) / rate_, rises);
}

void MachineReader::edge(double seconds, bool rising) {
    const std::uint64_t poll = poll_after(seconds);
    switch (phase_) {
        case Phase::motor_wait:
            if (seconds < listen_from_) {
                return;
            }
            phase_ = Phase::leader;
            timed_from_ = poll_after(listen_from_);
            leader_step_ = LeaderStep::await_rise;
            leader_edge(poll, seconds, rising);
            return;
        case Phase::leader: leader_edge(poll, seconds, rising); return;
        case Phase::sync:
        case Phase::block:
            if (rising != rising_polarity_) {
                return;
            }
            if (first_bit_edge_due_) {
                first_bit_edge_due_ = false;
                timed_from_ = poll;
                timed_from_seconds_ = seconds;
                return;
            }
            bit_edge(poll, seconds);
            return;
    }
}

void MachineReader::leader_edge(std::uint64_t poll, double seconds, bool rising) {
    const unsigned count = count_between(timed_from_, poll);
    timed_from_ = poll;
    if (leader_step_ == LeaderStep::await_rise) {
        if (rising) {
            leader_step_ = LeaderStep::high_half;
        }
        return;
    }
    // A half too long for either tone clears the count, and the ROM then
    // takes it as neither tone: not above CMP1, not below it.
    const bool too_long = count > MACHINE_CMP0;
    if (too_long) {
        up_to_speed_ = 0;
    }
    const bool long_half = !too_long && count > MACHINE_CMP1;
    const bool short_half = !too_long && count < MACHINE_CMP1;
    switch (leader_step_) {
        case LeaderStep::await_rise: return;
        case LeaderStep::high_half:
            leader_step_ = long_half ? LeaderStep::low_after_long : LeaderStep::low_after_short;
            return;
        case LeaderStep::low_after_long:
            leader_step_ = long_half ? LeaderStep::high_half : LeaderStep::high_after_short;
            return;
        case LeaderStep::low_after_short:
            if (short_half) {
                leader_step_ = LeaderStep::high_after_short;
                return;
            }
            --up_to_speed_;  // a one-zero pair whose 1,200 Hz half ends low
            break;
        case LeaderStep::high_after_short:
            if (short_half) {
                leader_step_ = LeaderStep::low_after_short;
                return;
            }
            ++up_to_speed_;  // one whose 1,200 Hz half ends high
            break;
    }
    leader_step_ = LeaderStep::await_rise;
    if (up_to_speed_ != MACHINE_LEADER_PAIRS && up_to_speed_ != (0x100U - MACHINE_LEADER_PAIRS)) {
        return;
    }
    // This edge ends the first half of a 1,200 Hz cycle: bits run from edges
    // of the other kind, the next of which closes that cycle.
    rising_polarity_ = !rising;
    phase_ = Phase::sync;
    shift_ = 0;
    first_bit_edge_due_ = true;
    timed_from_seconds_ = seconds;
}

void MachineReader::bit_edge(std::uint64_t poll, double seconds) {
    const unsigned count = count_between(timed_from_, poll);
    const double started = timed_from_seconds_;
    timed_from_ = poll;
    timed_from_seconds_ = seconds;
    const bool one = count <= MACHINE_CMPMID;
    bit_read(one, one ? MACHINE_CMPMID - count : count - MACHINE_CMPMID - 1, started);
}

void MachineReader::bit_read(bool one, unsigned margin, double started) {
    shift_ = static_cast<std::uint8_t>((shift_ >> 1U) | (one ? 0x80U : 0U));
    margins_[bit_count_ % margins_.size()] = margin;
    bit_starts_[bit_count_ % bit_starts_.size()] = started;
    ++bit_count_;
    if (phase_ == Phase::sync) {
        if (shift_ == SYNC_BYTE) {
            block_ = MachineBlock{};
            block_.seconds = bit_count_ >= bit_starts_.size() ? bit_starts_[bit_count_ % bit_starts_.size()]
                                                              : bit_starts_[0];
            block_.margin = *std::min_element(margins_.begin(), margins_.end());
            position_ = 0;
            bits_in_byte_ = 0;
            sum_ = BlockChecksum{};
            phase_ = Phase::block;
        }
        return;
    }
    block_.margin = std::min(block_.margin, margin);
    if (++bits_in_byte_ == 8) {
        bits_in_byte_ = 0;
        block_byte(shift_);
    }
}

void MachineReader::block_byte(std::uint8_t byte) {
    const unsigned position = position_++;
    if (position == 0) {
        block_.type = byte;
    } else if (position == 1) {
        block_.length = byte;
        block_.data.reserve(byte);
    } else if (position < 2U + block_.length) {
        block_.data.push_back(byte);
    } else {
        block_.checksum = byte;
        block_.checksum_matches = byte == sum_.value();
        block_done();
        return;
    }
    sum_.add(byte);
}

void MachineReader::block_done() {
    const double now = timed_from_seconds_;
    phase_ = Phase::sync;  // GETBLK again, unless a leader search follows
    shift_ = 0;
    if (in_file_) {
        block_.role = MachineBlockRole::in_file;
        if (block_.checksum_matches && block_.type == BLOCK_NAMEFILE) {
            // The file before it never ended; this one's CLOADM starts here.
            end_file(MachineStop::namefile_in_file, block_.seconds);
            namefile_read();
            return;
        }
        sink_.block_read(block_);
        if (!block_.checksum_matches) {
            end_file(MachineStop::block_checksum, block_.seconds);
            start_leader_search(now);
        } else if ((block_.type & 0x80U) != 0) {  // the end-of-file block, and any type with its top bit
            end_file(file_.data_blocks > 0 ? MachineStop::loaded : MachineStop::nothing_loaded,
                     block_.seconds);
            start_leader_search(now);
        } else {
            file_.data_bytes += block_.length;
            ++file_.data_blocks;
        }
        return;
    }
    if (block_.type == BLOCK_NAMEFILE) {
        namefile_read();
        return;
    }
    block_.role = MachineBlockRole::outside_file;
    sink_.block_read(block_);
}

void MachineReader::namefile_read() {
    const double now = timed_from_seconds_;
    block_.role = MachineBlockRole::namefile;
    sink_.block_read(block_);
    file_ = MachineFile{};
    file_.info = decode_namefile(block_.data);
    file_.seconds = block_.seconds;
    in_file_ = true;
    if (!block_.checksum_matches) {
        end_file(MachineStop::namefile_checksum, block_.seconds);
    }
    start_leader_search(now);  // the namefile's gap: CSRDON again, or the next CLOADM
}

void MachineReader::start_leader_search(double seconds) {
    phase_ = Phase::motor_wait;
    listen_from_ = seconds + MACHINE_MOTOR_WAIT_SECONDS;
    leader_step_ = LeaderStep::await_rise;
    up_to_speed_ = 0;
}

void MachineReader::end_file(MachineStop stop, double seconds) {
    file_.stop = stop;
    file_.stop_seconds = seconds;
    in_file_ = false;
    sink_.file_ended(file_);
}

void MachineReader::finish() {
    const double end = static_cast<double>(samples_) / rate_;
    if (phase_ == Phase::block) {
        block_.cut_short = true;
        block_.checksum_matches = false;
        if (!in_file_ && position_ > 0 && block_.type == BLOCK_NAMEFILE) {
            block_.role = MachineBlockRole::namefile;
            file_ = MachineFile{};
            file_.info = decode_namefile(block_.data);
            file_.seconds = block_.seconds;
            in_file_ = true;
        } else {
            block_.role = in_file_ ? MachineBlockRole::in_file : MachineBlockRole::outside_file;
        }
        sink_.block_read(block_);
        phase_ = Phase::sync;
    }
    if (in_file_) {
        end_file(MachineStop::recording_ended, end);
    }
}

bool MachineReading::every_file_loads() const {
    return !files.empty() && std::all_of(files.begin(), files.end(),
                                         [](const MachineFile& f) { return f.stop == MachineStop::loaded; });
}

MachineReading read_like_machine(std::span<const float> mono, double sample_rate) {
    struct Collector : MachineSink {
        MachineReading reading;
        void block_read(const MachineBlock& block) override { reading.blocks.push_back(block); }
        void file_ended(const MachineFile& file) override { reading.files.push_back(file); }
    } collector;
    MachineReader reader(sample_rate, collector);
    reader.take(mono);
    reader.finish();
    return std::move(collector.reading);
}

}  // namespace tapejoin
