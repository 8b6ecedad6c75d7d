#include "cassette_writer.h"

#include <algorithm>

namespace tapejoin {

void write_fill(ByteSink& out, std::uint8_t value, std::uint16_t count) {
    out.insert(out.end(), count, value);
}

void write_block(ByteSink& out, std::uint8_t type, std::span<const std::uint8_t> data) {
    out.push_back(SYNC_BYTE);
    out.push_back(type);
    out.push_back(static_cast<std::uint8_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    out.push_back(block_checksum(type, data));
}

void write_named_file(ByteSink& out, const NamefileInfo& namefile, std::span<const std::uint8_t> data) {
    const bool gaps = namefile.gap_flag != 0;
    const std::uint16_t leader_before_block = gaps ? LEADER_AFTER_GAP : LEADER_BEFORE_BLOCK;
    write_fill(out, LEADER_BYTE, LEADER_BEFORE_NAMEFILE);
    write_block(out, BLOCK_NAMEFILE, encode_namefile(namefile));
    if (!data.empty() && !gaps) {
        write_fill(out, LEADER_BYTE, LEADER_AFTER_NAMEFILE);
    }
    while (!data.empty()) {
        const auto block = data.first(std::min(data.size(), MAX_BLOCK_DATA));
        write_fill(out, LEADER_BYTE, leader_before_block);
        write_block(out, BLOCK_DATA, block);
        data = data.subspan(block.size());
    }
    write_fill(out, LEADER_BYTE, leader_before_block);
    write_block(out, BLOCK_EOF, {});
    write_fill(out, LEADER_BYTE, LEADER_AT_END);
}

void write_cassette_file(ByteSink& out, std::span<const std::uint8_t> data, std::string_view name,
                         std::uint16_t load_address, std::uint32_t length, std::uint16_t exec_address) {
    // A header length may promise more bytes than the buffer holds; those read as zero.
    std::vector<std::uint8_t> padded;
    if (length > data.size()) {
        padded.assign(data.begin(), data.end());
        padded.resize(length, 0);
        data = padded;
    }
    out.reserve(out.size() + cassette_file_size(length));

    NamefileInfo namefile;
    namefile.name = name_field(name);
    namefile.file_type = file_type_byte(FileType::machine_language);
    namefile.exec_address = exec_address;
    namefile.load_address = load_address;
    write_named_file(out, namefile, data.first(length));
}

}  // namespace tapejoin
