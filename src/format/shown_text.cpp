#include "shown_text.h"

namespace tapejoin {
namespace {

constexpr std::uint8_t FIRST_PRINTABLE = 0x20;
constexpr std::uint8_t LAST_PRINTABLE = 0x7E;

}  // namespace

void append_hex(std::string& to, unsigned value, int digits) {
    constexpr std::string_view DIGITS = "0123456789ABCDEF";
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
        to += DIGITS[(value >> static_cast<unsigned>(shift)) & 0xFU];
    }
}

std::string hex_text(unsigned value, int digits) {
    std::string text = "0x";
    append_hex(text, value, digits);
    return text;
}

bool is_printable(std::uint8_t byte) {
    return byte >= FIRST_PRINTABLE && byte <= LAST_PRINTABLE;
}

void append_shown_bytes(std::string& to, std::span<const std::uint8_t> bytes) {
    for (const std::uint8_t byte : bytes) {
        if (is_printable(byte)) {
            to += static_cast<char>(byte);
        } else {
            to.append("\\x");
            append_hex(to, byte, 2);
        }
    }
}

std::string shown_text(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    append_shown_bytes(shown, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    return shown;
}

void append_left(std::string& to, std::string_view text, std::size_t width) {
    to.append(text);
    to.append(text.size() < width ? width - text.size() : 0, ' ');
}

void append_right(std::string& to, std::string_view text, std::size_t width) {
    to.append(text.size() < width ? width - text.size() : 0, ' ');
    to.append(text);
}

std::string left_cell(std::string_view text, std::size_t width) {
    std::string cell;
    append_left(cell, text, width);
    return cell;
}

std::string right_cell(std::string_view text, std::size_t width) {
    std::string cell;
    append_right(cell, text, width);
    return cell;
}

}  // namespace tapejoin
