#include "tape_blocks.h"

namespace testing_support {
namespace {

constexpr std::uint8_t kLeader = 0x55;
constexpr std::uint8_t kSync = 0x3C;

std::string at(std::size_t offset) { return " at offset " + std::to_string(offset); }

}  // namespace

TapeReading read_tape(const Bytes& image) {
    TapeReading reading;
    std::size_t pos = 0;
    TapeFile* open_file = nullptr;
    std::size_t file_start = 0;
    while (pos < image.size()) {
        const std::size_t run_start = pos;
        while (pos < image.size() && image[pos] == kLeader) ++pos;
        if (pos == image.size()) {
            // Only the single leader byte that ends the last file may stand here.
            if (open_file == nullptr && (reading.files.empty() || pos - run_start != 1)) {
                reading.faults.push_back("stray leader" + at(run_start));
            }
            break;
        }
        if (image[pos] != kSync) {
            reading.faults.push_back("junk" + at(pos));
            return reading;
        }
        if (pos + 3 > image.size()) {
            reading.faults.push_back("cut block" + at(pos));
            return reading;
        }
        TapeBlock block;
        block.offset = pos;
        block.leader_before = pos - run_start;
        block.type = image[pos + 1];
        const std::size_t length = image[pos + 2];
        if (pos + 4 + length > image.size()) {
            reading.faults.push_back("cut block" + at(pos));
            return reading;
        }
        block.data.assign(image.begin() + static_cast<std::ptrdiff_t>(pos + 3),
                          image.begin() + static_cast<std::ptrdiff_t>(pos + 3 + length));
        unsigned sum = block.type + static_cast<unsigned>(length);
        for (const auto b : block.data) sum += b;
        if ((sum & 0xFFU) != image[pos + 3 + length]) {
            reading.faults.push_back("checksum" + at(pos));
        }
        pos += 4 + length;

        if (block.type == 0x00) {
            if (open_file != nullptr) reading.faults.push_back("file without end" + at(file_start));
            if (length != 15) reading.faults.push_back("namefile length" + at(block.offset));
            reading.files.emplace_back();
            open_file = &reading.files.back();
            file_start = run_start;
            if (length >= 15) {
                open_file->name.assign(block.data.begin(), block.data.begin() + 8);
                open_file->file_type = block.data[8];
                open_file->exec_address = static_cast<std::uint16_t>(block.data[11] << 8 | block.data[12]);
                open_file->load_address = static_cast<std::uint16_t>(block.data[13] << 8 | block.data[14]);
            }
            open_file->blocks.push_back(std::move(block));
        } else if (open_file == nullptr) {
            reading.faults.push_back("block outside a file" + at(block.offset));
        } else if (block.type == 0x01) {
            open_file->data.insert(open_file->data.end(), block.data.begin(), block.data.end());
            open_file->blocks.push_back(std::move(block));
        } else if (block.type == 0xFF) {
            open_file->blocks.push_back(std::move(block));
            open_file = nullptr;
        } else {
            reading.faults.push_back("unknown block type" + at(block.offset));
        }
    }
    if (open_file != nullptr) reading.faults.push_back("file without end" + at(file_start));
    return reading;
}

}  // namespace testing_support
