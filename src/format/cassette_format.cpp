#include "cassette_format.h"

#include <algorithm>

namespace tapejoin {
namespace {

void put_big_endian(NamefileData& data, std::size_t at, std::uint16_t value) {
    const auto bytes = big_endian_bytes(value);
    std::copy(bytes.begin(), bytes.end(), data.begin() + static_cast<std::ptrdiff_t>(at));
}

std::uint16_t get_big_endian(const NamefileData& data, std::size_t at) {
    return big_endian_value(data[at], data[at + 1]);
}

char shifted_case(char c, char first, char last, int by) {
    return c >= first && c <= last ? static_cast<char>(c + by) : c;
}

}  // namespace

NamefileData encode_namefile(const NamefileInfo& info) {
    NamefileData data{};
    std::copy(info.name.begin(), info.name.end(), data.begin() + NAMEFILE_NAME_AT);
    data[NAMEFILE_FILE_TYPE_AT] = info.file_type;
    data[NAMEFILE_ASCII_FLAG_AT] = info.ascii_flag;
    data[NAMEFILE_GAP_FLAG_AT] = info.gap_flag;
    put_big_endian(data, NAMEFILE_EXEC_AT, info.exec_address);
    put_big_endian(data, NAMEFILE_LOAD_AT, info.load_address);
    return data;
}

NamefileInfo decode_namefile(std::span<const std::uint8_t> data) {
    NamefileData fields{};
    std::copy_n(data.begin(), std::min(data.size(), fields.size()), fields.begin());
    NamefileInfo info;
    std::copy_n(fields.begin() + NAMEFILE_NAME_AT, NAME_FIELD_SIZE, info.name.begin());
    info.file_type = fields[NAMEFILE_FILE_TYPE_AT];
    info.ascii_flag = fields[NAMEFILE_ASCII_FLAG_AT];
    info.gap_flag = fields[NAMEFILE_GAP_FLAG_AT];
    info.exec_address = get_big_endian(fields, NAMEFILE_EXEC_AT);
    info.load_address = get_big_endian(fields, NAMEFILE_LOAD_AT);
    return info;
}

NameBytes name_field(std::string_view name) {
    std::string shown(name.substr(0, NAME_FIELD_SIZE));
    string_to_upper(shown);
    shown.resize(NAME_FIELD_SIZE, ' ');
    NameBytes field{};
    for (std::size_t i = 0; i < NAME_FIELD_SIZE; ++i) {
        field[i] = static_cast<std::uint8_t>(shown[i]);
    }
    return field;
}

std::span<const std::uint8_t> trimmed_name(const NameBytes& name) {
    std::size_t used = name.size();
    while (used > 0 && name[used - 1] == ' ') {
        --used;
    }
    return std::span<const std::uint8_t>(name).first(used);
}

std::uint8_t block_checksum(std::uint8_t type, std::span<const std::uint8_t> data) {
    BlockChecksum sum;
    sum.add(type);
    sum.add(static_cast<std::uint8_t>(data.size()));
    for (const std::uint8_t byte : data) {
        sum.add(byte);
    }
    return sum.value();
}

std::array<std::uint8_t, 2> big_endian_bytes(std::uint16_t value) {
    return {static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value & 0xFFU)};
}

std::uint16_t big_endian_value(std::uint8_t high, std::uint8_t low) {
    return static_cast<std::uint16_t>((static_cast<unsigned>(high) << 8) | low);
}

std::size_t data_block_count(std::uint32_t length) {
    return (length + MAX_BLOCK_DATA - 1) / MAX_BLOCK_DATA;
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

void string_to_upper(std::string& text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return shifted_case(c, 'a', 'z', 'A' - 'a'); });
}

void string_to_lower(std::string& text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return shifted_case(c, 'A', 'Z', 'a' - 'A'); });
}

}  // namespace tapejoin
