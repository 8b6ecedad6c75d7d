// The Color Computer's own cassette reader, as Color BASIC runs it, so that a
// recording can be judged by what the machine itself would load.
//
// The machine sees only a comparator's side of zero (with a little
// hysteresis) and times it in a loop of 28 CPU cycles at 0.894886 MHz: one
// count is 31.29 us, and the count is 8 bits, so it wraps. It reads a file so:
//
//  - CSRDON: the motor goes on and the ROM waits 0.586 s without listening;
//    then it times half-cycles: above CMP1 counts a 1,200 Hz half, below it
//    a 2,400 Hz half. Each 2,400 Hz half followed by a 1,200 Hz one moves an
//    up-to-speed count: up when the 1,200 Hz half ends high-to-low, down
//    when it ends low-to-high. A pattern that breaks costs nothing; only a
//    half longer than CMP0 (a dropout) clears the count. At 96 either way
//    the leader is heard, and the kind of edge that ended it sets the
//    polarity: from then on a bit is one whole cycle, from an edge of that
//    kind to the next, a 1 when its count is at most CMPMID.
//  - GETBLK: bits, least significant first, are shifted in until the byte
//    reads 0x3C, with no limit; then the type, the length, the data and the
//    checksum (type, length and data summed in 8 bits).
//  - CLOADM: CSRDON, then GETBLK until a namefile block; CSRDON again (the
//    namefile's gap), then GETBLK block after block, with no new leader
//    search, until the end-of-file block. A checksum that fails stops it
//    with I/O ERROR.
//
// The model hears a recording as one CLOADM after another: each starts where
// the last file ended or stopped, as if the next were typed at once, and
// names every file it finds. Nothing else is smoothed over: the count wraps
// across a silence as the machine's does, and a bit whose closing edge never
// comes reads as whatever the wrapped count says. The few cycles the ROM
// spends between two bits are not counted.
//
// Use: MachineReader for a stream of samples (as WavSampleSink hands them),
// or read_like_machine for samples already in memory. Per sample: one
// filter step and a comparison; no allocation outside a block's data.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "cassette_format.h"

namespace tapejoin {

// The ROM's figures (Color BASIC 1.2).
inline constexpr double MACHINE_CPU_HZ = 894886.0;
inline constexpr unsigned MACHINE_LOOP_CYCLES = 28;  // one count of the timing loop
inline constexpr double MACHINE_COUNT_SECONDS = MACHINE_LOOP_CYCLES / MACHINE_CPU_HZ;
inline constexpr unsigned MACHINE_CMP0 = 24;    // a half-cycle longer: the leader search starts again
inline constexpr unsigned MACHINE_CMP1 = 10;    // a half-cycle longer is a 1,200 Hz half
inline constexpr unsigned MACHINE_CMPMID = 18;  // a cycle of at most this many counts is a 1
inline constexpr unsigned MACHINE_LEADER_PAIRS = 96;
inline constexpr double MACHINE_MOTOR_WAIT_SECONDS = 0.586;
// The comparator's hysteresis, either side of zero, as a share of the
// playback level (the loudest the signal has been so far).
inline constexpr double MACHINE_HYSTERESIS = 0.025;

// Where a block stood in what the machine read.
enum class MachineBlockRole : std::uint8_t {
    namefile,      // the namefile block that begins a file
    in_file,       // a block of the file being loaded
    outside_file,  // read while looking for a namefile, and passed over
};

struct MachineBlock {
    double seconds = 0;  // where its sync byte begins in the recording
    MachineBlockRole role = MachineBlockRole::outside_file;
    std::uint8_t type = 0;
    std::uint8_t length = 0;
    std::vector<std::uint8_t> data;  // as read: `length` bytes unless cut short
    std::uint8_t checksum = 0;       // the byte read where the checksum stands
    bool checksum_matches = false;
    bool cut_short = false;  // the recording ended inside it
    // The narrowest timing margin of its bits (sync byte to checksum): how
    // many counts the closest bit could be off and still read the same. A 1
    // of count c has CMPMID - c, a 0 has c - CMPMID - 1; 0 means one count more
    // would have turned it over.
    unsigned margin = 0;
};

// How a CLOADM of one file ends.
enum class MachineStop : std::uint8_t {
    loaded,             // its end-of-file block was read: the file is in memory whole
    namefile_checksum,  // the namefile block's checksum failed: I/O ERROR
    block_checksum,     // a block of the file failed its checksum: I/O ERROR
    namefile_in_file,   // a namefile block came where a data block should: I/O ERROR
    recording_ended,    // the recording ended before the end-of-file block: CLOADM waits for ever
    // The end-of-file block came before any data block (they went by in the
    // leader search): CLOADM ends without an error, but nothing is loaded.
    nothing_loaded,
};

struct MachineFile {
    NamefileInfo info;   // as read; only trusted when the namefile's checksum matched
    double seconds = 0;  // where its namefile block begins
    MachineStop stop = MachineStop::loaded;
    double stop_seconds = 0;       // where the block that ended it begins (the recording's end if it ran out)
    std::uint64_t data_bytes = 0;  // loaded from its data blocks
    std::uint64_t data_blocks = 0;
};

// What a stop means, as a user reads it: "the namefile's checksum fails:
// CLOADM stops with I/O ERROR"; empty for `loaded`.
std::string machine_stop_text(MachineStop stop);

// Told, in order, what the machine read: each block when its last byte is
// in (or the recording ends inside it), each file when its CLOADM ends.
class MachineSink {
public:
    MachineSink() = default;
    MachineSink(const MachineSink&) = delete;
    MachineSink(MachineSink&&) = delete;
    MachineSink& operator=(const MachineSink&) = delete;
    MachineSink& operator=(MachineSink&&) = delete;
    virtual ~MachineSink() = default;
    virtual void block_read(const MachineBlock& block) = 0;
    virtual void file_ended(const MachineFile& file) = 0;
};

class MachineReader {
public:
    // `sample_rate` from 4,000 to 192,000 Hz.
    MachineReader(double sample_rate, MachineSink& sink);
    // Mono samples at any level, in pieces of any size.
    void take(std::span<const float> samples);
    // The end of the recording: a block or file still open is told as cut short.
    void finish();

private:
    enum class Phase : std::uint8_t { motor_wait, leader, sync, block };

    void sample(double value);
    void edge(double seconds, bool rising);
    void leader_edge(std::uint64_t poll, double seconds, bool rising);
    void bit_edge(std::uint64_t poll, double seconds);
    void bit_read(bool one, unsigned margin, double started);
    void block_byte(std::uint8_t byte);
    void block_done();
    void namefile_read();
    void start_leader_search(double seconds);
    void end_file(MachineStop stop, double seconds);

    MachineSink& sink_;
    double rate_;

    // The input stage: a DC block (the port is AC-coupled), the level, the comparator.
    double pole_ = 0;
    double last_in_ = 0;
    double last_out_ = 0;
    double level_ = 0;
    bool high_ = false;
    std::uint64_t samples_ = 0;

    // The ROM.
    Phase phase_ = Phase::motor_wait;
    double listen_from_ = 0;        // seconds: the end of the motor wait
    std::uint64_t timed_from_ = 0;  // the poll the running count started at
    double timed_from_seconds_ = 0;
    // The leader search, step by step as the ROM walks it: which half it
    // waits for next, and the up-to-speed count (up on a 2,400 Hz half then a
    // 1,200 Hz half ending high, down on one ending low; only a half longer
    // than CMP0 clears it, so a broken pattern costs nothing else).
    enum class LeaderStep : std::uint8_t {
        await_rise,        // untimed: the next low-to-high edge
        high_half,         // timed: the high half after it
        low_after_short,   // timed: a low half after a 2,400 Hz high half
        low_after_long,    // timed: a low half after a 1,200 Hz high half
        high_after_short,  // timed: a high half after a 2,400 Hz low half
    };
    LeaderStep leader_step_ = LeaderStep::await_rise;
    std::uint8_t up_to_speed_ = 0;     // one byte, as the ROM's: -96 and 96 both end the search
    bool rising_polarity_ = true;      // bits run from rising edges
    bool first_bit_edge_due_ = false;  // the leader's last cycle is yet to close

    // Bits.
    std::uint8_t shift_ = 0;
    unsigned bits_in_byte_ = 0;
    std::array<unsigned, 8> margins_{};   // of the last eight bits, for the sync byte
    std::array<double, 8> bit_starts_{};  // where each of the last eight bits began
    std::uint64_t bit_count_ = 0;

    // The block being read.
    MachineBlock block_{};
    unsigned position_ = 0;  // bytes after the sync byte
    BlockChecksum sum_;

    // The CLOADM.
    bool in_file_ = false;
    MachineFile file_{};
};

struct MachineReading {
    std::vector<MachineBlock> blocks;
    std::vector<MachineFile> files;
    // At least one file, and every one loaded whole.
    [[nodiscard]] bool every_file_loads() const;
};

MachineReading read_like_machine(std::span<const float> mono, double sample_rate);

}  // namespace tapejoin
