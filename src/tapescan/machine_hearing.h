// tapescan --machine: a recording heard as the Color Computer's own reader
// hears it. What the machine read is written as a cassette image, each block
// behind the leader the machine's own writer puts there, and each file gets
// the machine's verdict: loaded whole, or where and why CLOADM would stop.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "machine_reader.h"
#include "tape_hearing.h"
#include "wav_reader.h"

namespace tapejoin {

// Hands each block the machine read on to `tape` as the bytes of an image,
// printing a row for it to `rows` when given, and keeps each file's verdict.
class MachineTape : public MachineSink {
public:
    explicit MachineTape(HeardTape& tape, std::ostream* rows = nullptr) : tape_(tape), rows_(rows) {}

    void block_read(const MachineBlock& block) override;
    void file_ended(const MachineFile& file) override;

    [[nodiscard]] const std::vector<MachineFile>& files() const { return files_; }
    // At least one file, and the machine would load every one whole.
    [[nodiscard]] bool every_file_loads() const;
    // A blank line after the rows, when there are any.
    void finish_rows();

private:
    HeardTape& tape_;
    std::ostream* rows_;
    bool rows_started_ = false;
    bool after_namefile_ = false;
    std::vector<MachineFile> files_;
};

// Hears the WAV recording on `in` with the machine's reader into `tape`.
WavReading hear_like_machine(std::istream& in, ChannelChoice channel, MachineTape& tape);

// One line for each file the machine would not load, then what it comes to:
// "at 3.210 s: file 1, GAME: the namefile's checksum fails: CLOADM stops with I/O ERROR".
void print_machine_verdict(const MachineTape& tape, std::ostream& out);

}  // namespace tapejoin
