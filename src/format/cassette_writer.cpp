#include "cassette_writer.h"

#include <algorithm>
#include <numeric>

namespace tapejoin {
namespace {

std::size_t data_block_count(std::uint32_t length) {
    return (length + MAX_BLOCK_DATA - 1) / MAX_BLOCK_DATA;
}

void put_big_endian(std::array<std::uint8_t, NAMEFILE_DATA_SIZE>& field, std::size_t at,
                    std::uint16_t value) {
    field[at] = static_cast<std::uint8_t>(value >> 8);
    field[at + 1] = static_cast<std::uint8_t>(value & 0xFFU);
}

std::array<std::uint8_t, NAMEFILE_DATA_SIZE> namefile_data(std::string_view name, std::uint16_t load_address,
                                                           std::uint16_t exec_address) {
    std::array<std::uint8_t, NAMEFILE_DATA_SIZE> data{};
    const auto name_bytes = name_field(name);
    std::copy(name_bytes.begin(), name_bytes.end(), data.begin());
    data[8] = FILE_TYPE_MACHINE_LANGUAGE;
    data[9] = 0x00;   // ASCII flag: binary
    data[10] = 0x00;  // gap flag: continuous
    // The execution address stands before the load address.
    put_big_endian(data, 11, exec_address);
    put_big_endian(data, 13, load_address);
    return data;
}

}  // namespace

void write_fill(ByteSink& out, std::uint8_t value, std::uint16_t count) {
    out.insert(out.end(), count, value);
}

void write_block(ByteSink& out, std::uint8_t type, std::span<const std::uint8_t> data) {
    const auto length = static_cast<std::uint8_t>(data.size());
    // Summing in a byte wraps modulo 256, as the checksum wants.
    const auto checksum = std::accumulate(
        data.begin(), data.end(), static_cast<std::uint8_t>(type + length),
        [](std::uint8_t sum, std::uint8_t byte) { return static_cast<std::uint8_t>(sum + byte); });
    out.push_back(SYNC_BYTE);
    out.push_back(type);
    out.push_back(length);
    out.insert(out.end(), data.begin(), data.end());
    out.push_back(checksum);
}

void string_to_upper(std::string& text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c; });
}

std::array<std::uint8_t, NAME_FIELD_SIZE> name_field(std::string_view name) {
    std::string shown(name.substr(0, NAME_FIELD_SIZE));
    string_to_upper(shown);
    shown.resize(NAME_FIELD_SIZE, ' ');
    std::array<std::uint8_t, NAME_FIELD_SIZE> field{};
    for (std::size_t i = 0; i < NAME_FIELD_SIZE; ++i) {
        field[i] = static_cast<std::uint8_t>(shown[i]);
    }
    return field;
}

std::size_t cassette_file_size(std::uint32_t length) {
    const std::size_t fixed = LEADER_BEFORE_NAMEFILE + BLOCK_FRAMING + NAMEFILE_DATA_SIZE +
                              LEADER_BEFORE_BLOCK + BLOCK_FRAMING + LEADER_AT_END;
    const std::size_t data_part = length == 0
                                      ? 0
                                      : LEADER_AFTER_NAMEFILE + length +
                                            data_block_count(length) * (LEADER_BEFORE_BLOCK + BLOCK_FRAMING);
    return fixed + data_part;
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
    data = data.first(length);
    out.reserve(out.size() + cassette_file_size(length));

    write_fill(out, LEADER_BYTE, LEADER_BEFORE_NAMEFILE);
    write_block(out, BLOCK_NAMEFILE, namefile_data(name, load_address, exec_address));
    if (length != 0) {
        write_fill(out, LEADER_BYTE, LEADER_AFTER_NAMEFILE);
    }
    while (!data.empty()) {
        const auto block = data.first(std::min(data.size(), MAX_BLOCK_DATA));
        write_fill(out, LEADER_BYTE, LEADER_BEFORE_BLOCK);
        write_block(out, BLOCK_DATA, block);
        data = data.subspan(block.size());
    }
    write_fill(out, LEADER_BYTE, LEADER_BEFORE_BLOCK);
    write_block(out, BLOCK_EOF, {});
    write_fill(out, LEADER_BYTE, LEADER_AT_END);
}

}  // namespace tapejoin
