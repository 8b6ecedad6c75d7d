#include "tape_blocks.h"

#include <sstream>

#include "cassette_reader.h"

namespace testing_support {
namespace {

// Collects everything the reader reports into plain values a test can compare.
class Collector : public tapejoin::TapeVisitor {
public:
    explicit Collector(TapeReading& reading) : reading_(reading) {}

    void block_read(const tapejoin::BlockInfo& block, const tapejoin::FileSummary* file) override {
        if (block.type == tapejoin::BLOCK_NAMEFILE) {
            reading_.files.emplace_back();
            const auto& info = file->info;
            TapeFile& tape = reading_.files.back();
            tape.name.assign(info.name.begin(), info.name.end());
            tape.file_type = info.file_type;
            tape.exec_address = info.exec_address;
            tape.load_address = info.load_address;
        }
        if (file == nullptr) return;
        TapeBlock copy;
        copy.offset = static_cast<std::size_t>(block.offset);
        copy.leader_before = static_cast<std::size_t>(block.offset - block.leader_start);
        copy.type = block.type;
        copy.data.assign(block.data.begin(), block.data.end());
        TapeFile& tape = reading_.files.back();
        if (block.type == tapejoin::BLOCK_DATA)
            tape.data.insert(tape.data.end(), block.data.begin(), block.data.end());
        tape.blocks.push_back(std::move(copy));
    }

    void fault_found(const tapejoin::Fault& fault) override {
        reading_.faults.push_back(std::string(tapejoin::describe(fault.kind)) + " at offset " +
                                  std::to_string(fault.offset));
    }

private:
    TapeReading& reading_;
};

}  // namespace

TapeReading read_tape(const Bytes& image) {
    TapeReading reading;
    std::istringstream in(std::string(image.begin(), image.end()));
    Collector collector(reading);
    tapejoin::read_cassette(in, collector);
    // tapejoin ends every cassette file with one leader byte, which a later
    // file's leader run absorbs; only the last one is seen on its own.
    if (!image.empty() && !reading.files.empty()) {
        std::size_t trailing = 0;
        while (trailing < image.size() && image[image.size() - 1 - trailing] == tapejoin::LEADER_BYTE)
            ++trailing;
        if (trailing != 1) reading.faults.push_back("image does not end in one leader byte");
    }
    return reading;
}

}  // namespace testing_support
