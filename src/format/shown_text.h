// How the tools show bytes and numbers as text: hex digits in capitals, bytes
// outside printable ASCII as \xHH, and cells padded to their column's width.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tapejoin {

// `digits` hex digits of `value`, in capitals.
void append_hex(std::string& to, unsigned value, int digits);

// "0x" and `digits` hex digits: how a value without a name of its own is shown.
std::string hex_text(unsigned value, int digits);

// Printable ASCII: space to tilde.
bool is_printable(std::uint8_t byte);

// Printable ASCII as it is, every other byte as \xHH.
void append_shown_bytes(std::string& to, std::span<const std::uint8_t> bytes);

// Text from outside (a file name as typed) shown as tape names are, so that
// no control byte in it reaches the terminal.
std::string shown_text(std::string_view text);

// A cell padded on the right, or right-aligned, to `width`; a longer text stays whole.
void append_left(std::string& to, std::string_view text, std::size_t width);
void append_right(std::string& to, std::string_view text, std::size_t width);
std::string left_cell(std::string_view text, std::size_t width);
std::string right_cell(std::string_view text, std::size_t width);

}  // namespace tapejoin
