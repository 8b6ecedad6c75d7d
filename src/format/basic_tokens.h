// The keywords of the machines' BASICs and the bytes that stand for them in a
// tokenized program. Statements and operators take one byte from 0x80;
// functions take 0xFF and a second byte from 0x80. Each table is in the order
// the machine's ROM keeps it, which is the order its crunching tries the words.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tapejoin {

// Color Computer: Color BASIC, Extended Color BASIC and Disk Extended Color
// BASIC, each adding to the one before. Dragon 32/64: its BASIC and DragonDOS.
enum class BasicDialect { coco, dragon };

inline constexpr std::uint8_t FIRST_TOKEN = 0x80;
inline constexpr std::uint8_t FUNCTION_PREFIX = 0xFF;

// Tokens that the crunching and listing rules name; both dialects share them.
inline constexpr std::uint8_t TOKEN_REM = 0x82;
inline constexpr std::uint8_t TOKEN_APOSTROPHE = 0x83;  // ', a REM of its own
inline constexpr std::uint8_t TOKEN_ELSE = 0x84;
inline constexpr std::uint8_t TOKEN_DATA = 0x86;
inline constexpr std::uint8_t TOKEN_PRINT = 0x87;  // what '?' is crunched to

// The words of one dialect, each list in its ROM order: word i is token FIRST_TOKEN + i.
struct KeywordTables {
    std::span<const std::string_view> statements;
    std::span<const std::string_view> functions;
};

KeywordTables keyword_tables(BasicDialect dialect);

// The word a token byte stands for, if the dialect has one.
std::optional<std::string_view> statement_word(BasicDialect dialect, std::uint8_t token);
std::optional<std::string_view> function_word(BasicDialect dialect, std::uint8_t token);

// "coco" or "dragon", as the command lines name the dialects.
std::string_view dialect_name(BasicDialect dialect);
std::optional<BasicDialect> dialect_named(std::string_view name);

}  // namespace tapejoin
