#include "machine_hearing.h"

#include <algorithm>
#include <optional>
#include <ostream>

#include "cassette_format.h"
#include "scan_report.h"
#include "shown_text.h"

namespace tapejoin {
namespace {

// The leader the machine's own writer puts before a block of this kind.
std::uint16_t leader_before(const MachineBlock& block, bool after_namefile) {
    if (block.role == MachineBlockRole::namefile) {
        return LEADER_BEFORE_NAMEFILE;
    }
    if (after_namefile && block.role == MachineBlockRole::in_file) {
        return LEADER_AFTER_NAMEFILE + LEADER_BEFORE_BLOCK;
    }
    return LEADER_BEFORE_BLOCK;
}

// The block's bytes from its sync byte on, as far as they were read.
std::vector<std::uint8_t> block_bytes(const MachineBlock& block) {
    std::vector<std::uint8_t> bytes{SYNC_BYTE, block.type, block.length};
    bytes.insert(bytes.end(), block.data.begin(), block.data.end());
    if (!block.cut_short) {  // a block cut short is the recording's last: nothing follows to misread
        bytes.push_back(block.checksum);
    }
    return bytes;
}

}  // namespace

void MachineTape::block_read(const MachineBlock& block) {
    const std::vector<std::uint8_t> leader(leader_before(block, after_namefile_), LEADER_BYTE);
    after_namefile_ = block.role == MachineBlockRole::namefile;
    tape_.bytes_heard(leader);
    const std::uint64_t offset = tape_.size();
    const std::vector<std::uint8_t> bytes = block_bytes(block);
    tape_.bytes_heard(bytes);
    if (block.role == MachineBlockRole::in_file && !block.cut_short && block.checksum_matches &&
        (block.type & 0x80U) != 0) {
        tape_.bytes_heard(std::vector<std::uint8_t>(LEADER_AT_END, LEADER_BYTE));
    }
    HeardBlock heard;
    heard.offset = offset;
    heard.place = block.seconds;
    heard.type = block.type;
    heard.length = block.length;
    heard.checksum_matches = block.checksum_matches;
    heard.cut_short = block.cut_short;
    tape_.block_heard(heard);
    if (rows_ != nullptr) {
        if (!rows_started_) {
            *rows_ << machine_block_header() << '\n';
            rows_started_ = true;
        }
        *rows_ << machine_block_row(block, offset) << '\n';
    }
}

void MachineTape::file_ended(const MachineFile& file) {
    files_.push_back(file);
}

bool MachineTape::every_file_loads() const {
    return !files_.empty() && std::all_of(files_.begin(), files_.end(), [](const MachineFile& file) {
        return file.stop == MachineStop::loaded;
    });
}

void MachineTape::finish_rows() {
    if (rows_ != nullptr && rows_started_) {
        *rows_ << '\n';
    }
}

namespace {

// Starts the machine's reader once the recording's rate is known, then feeds it.
class MachineFeed : public WavSampleSink {
public:
    explicit MachineFeed(MachineSink& sink) : sink_(sink) {}
    void format_read(const WavFormat& format) override { reader_.emplace(format.rate, sink_); }
    void samples_read(std::span<const float> mono) override {
        if (reader_) {
            reader_->take(mono);
        }
    }
    void finish() {
        if (reader_) {
            reader_->finish();
        }
    }

private:
    MachineSink& sink_;
    std::optional<MachineReader> reader_;
};

}  // namespace

WavReading hear_like_machine(std::istream& in, ChannelChoice channel, MachineTape& tape) {
    MachineFeed feed(tape);
    WavReading reading = read_wav(in, channel, feed);
    feed.finish();
    return reading;
}

void print_machine_verdict(const MachineTape& tape, std::ostream& out) {
    const std::vector<MachineFile>& files = tape.files();
    std::size_t failed = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const MachineFile& file = files[i];
        if (file.stop == MachineStop::loaded) {
            continue;
        }
        ++failed;
        std::string name;
        append_shown_bytes(name, trimmed_name(file.info.name));
        out << place_text(InputKind::recording, file.stop_seconds) << ": file " << i + 1 << ", " << name
            << ": " << machine_stop_text(file.stop) << '\n';
    }
    if (files.empty()) {
        out << "the machine finds no file: CLOADM would wait for ever\n";
    } else if (failed == 0) {
        out << "the machine loads every file whole (" << files.size() << ")\n";
    } else {
        out << "the machine would not load " << failed << " of " << files.size()
            << (files.size() == 1 ? " file\n" : " files\n");
    }
}

}  // namespace tapejoin
