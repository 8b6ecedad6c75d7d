// Byte fixtures written as hex text, as they stand in the format's worked examples.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

using Bytes = std::vector<std::uint8_t>;

// "3C 00 0F" -> {0x3C, 0x00, 0x0F}; blanks anywhere are ignored.
inline Bytes hex(std::string_view text) {
    Bytes bytes;
    int high = -1;
    for (const char c : text) {
        if (c == ' ' || c == '\n') {
            continue;
        }
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        if (digit < 0) throw std::invalid_argument("not hex: " + std::string(text));
        if (high < 0) {
            high = digit;
        } else {
            bytes.push_back(static_cast<std::uint8_t>(high * 16 + digit));
            high = -1;
        }
    }
    if (high >= 0) throw std::invalid_argument("odd hex: " + std::string(text));
    return bytes;
}

inline Bytes repeat(std::uint8_t value, std::size_t count) {
    return Bytes(count, value);
}

// Concatenates pieces of a fixture.
inline Bytes join(std::initializer_list<Bytes> pieces) {
    Bytes all;
    for (const Bytes& piece : pieces) all.insert(all.end(), piece.begin(), piece.end());
    return all;
}

// A deterministic pattern of program bytes that includes every value, 0x55 and 0x3C among them.
inline Bytes pattern(std::size_t count, unsigned seed = 7) {
    Bytes bytes(count);
    unsigned state = seed;
    for (auto& b : bytes) {
        state = state * 1103515245U + 12345U;
        b = static_cast<std::uint8_t>(state >> 16);
    }
    return bytes;
}

// A BIN file in the Disk Extended Color BASIC layout with one segment: 00,
// length, load address, `data`, FF 00 00, and `address` again to run at.
inline Bytes bin_program(const Bytes& data, std::uint16_t address) {
    const auto high = [](std::size_t v) { return static_cast<std::uint8_t>((v >> 8) & 0xFF); };
    const auto low = [](std::size_t v) { return static_cast<std::uint8_t>(v & 0xFF); };
    Bytes file(data.size() + 10, 0);
    file[1] = high(data.size());
    file[2] = low(data.size());
    file[3] = high(address);
    file[4] = low(address);
    std::copy(data.begin(), data.end(), file.begin() + 5);
    auto postamble = file.end() - 5;
    postamble[0] = 0xFF;
    postamble[3] = high(address);
    postamble[4] = low(address);
    return file;
}

}  // namespace testing_support
