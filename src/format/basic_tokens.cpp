#include "basic_tokens.h"

#include <array>

namespace tapejoin {
namespace {

// Color BASIC's words (0x80-0xB4), then Extended Color BASIC's (0xB5-0xCD),
// then Disk Extended Color BASIC's (0xCE-0xE1; DOS only from 1.1), as the
// three ROMs list them in their dictionaries at $AA66, $8183 and $C192.
constexpr std::array<std::string_view, 98> COCO_STATEMENTS = {
    "FOR",
    "GO",
    "REM",
    "'",
    "ELSE",
    "IF",
    "DATA",
    "PRINT",
    "ON",
    "INPUT",
    "END",
    "NEXT",
    "DIM",
    "READ",
    "RUN",
    "RESTORE",
    "RETURN",
    "STOP",
    "POKE",
    "CONT",
    "LIST",
    "CLEAR",
    "NEW",
    "CLOAD",
    "CSAVE",
    "OPEN",
    "CLOSE",
    "LLIST",
    "SET",
    "RESET",
    "CLS",
    "MOTOR",
    "SOUND",
    "AUDIO",
    "EXEC",
    "SKIPF",
    "TAB(",
    "TO",
    "SUB",
    "THEN",
    "NOT",
    "STEP",
    "OFF",
    "+",
    "-",
    "*",
    "/",
    "^",
    "AND",
    "OR",
    ">",
    "=",
    "<",
    // Extended Color BASIC
    "DEL",
    "EDIT",
    "TRON",
    "TROFF",
    "DEF",
    "LET",
    "LINE",
    "PCLS",
    "PSET",
    "PRESET",
    "SCREEN",
    "PCLEAR",
    "COLOR",
    "CIRCLE",
    "PAINT",
    "GET",
    "PUT",
    "DRAW",
    "PCOPY",
    "PMODE",
    "PLAY",
    "DLOAD",
    "RENUM",
    "FN",
    "USING",
    // Disk Extended Color BASIC
    "DIR",
    "DRIVE",
    "FIELD",
    "FILES",
    "KILL",
    "LOAD",
    "LSET",
    "MERGE",
    "RENAME",
    "RSET",
    "SAVE",
    "WRITE",
    "VERIFY",
    "UNLOAD",
    "DSKINI",
    "BACKUP",
    "COPY",
    "DSKI$",
    "DSKO$",
    "DOS",
};

// Color BASIC's functions (0x80-0x93), Extended's (0x94-0xA1), Disk's
// (0xA2-0xA7): the dictionaries at $AB1A, $821E and $C219.
constexpr std::array<std::string_view, 40> COCO_FUNCTIONS = {
    "SGN",
    "INT",
    "ABS",
    "USR",
    "RND",
    "SIN",
    "PEEK",
    "LEN",
    "STR$",
    "VAL",
    "ASC",
    "CHR$",
    "EOF",
    "JOYSTK",
    "LEFT$",
    "RIGHT$",
    "MID$",
    "POINT",
    "INKEY$",
    "MEM",
    // Extended Color BASIC
    "ATN",
    "COS",
    "TAN",
    "EXP",
    "FIX",
    "LOG",
    "POS",
    "SQR",
    "HEX$",
    "VARPTR",
    "INSTR",
    "TIMER",
    "PPOINT",
    "STRING$",
    // Disk Extended Color BASIC
    "CVN",
    "FREE",
    "LOC",
    "LOF",
    "MKN$",
    "AS",
};

// The Dragon's BASIC: its statements (0x80-0xBA), the words that only stand
// inside one (0xBB-0xCD), as its dictionary at $8033 lists them, then
// DragonDOS's statements (0xCE-0xE7).
constexpr std::array<std::string_view, 104> DRAGON_STATEMENTS = {
    "FOR",
    "GO",
    "REM",
    "'",
    "ELSE",
    "IF",
    "DATA",
    "PRINT",
    "ON",
    "INPUT",
    "END",
    "NEXT",
    "DIM",
    "READ",
    "LET",
    "RUN",
    "RESTORE",
    "RETURN",
    "STOP",
    "POKE",
    "CONT",
    "LIST",
    "CLEAR",
    "NEW",
    "DEF",
    "CLOAD",
    "CSAVE",
    "OPEN",
    "CLOSE",
    "LLIST",
    "SET",
    "RESET",
    "CLS",
    "MOTOR",
    "SOUND",
    "AUDIO",
    "EXEC",
    "SKIPF",
    "DEL",
    "EDIT",
    "TRON",
    "TROFF",
    "LINE",
    "PCLS",
    "PSET",
    "PRESET",
    "SCREEN",
    "PCLEAR",
    "COLOR",
    "CIRCLE",
    "PAINT",
    "GET",
    "PUT",
    "DRAW",
    "PCOPY",
    "PMODE",
    "PLAY",
    "DLOAD",
    "RENUM",
    "TAB(",
    "TO",
    "SUB",
    "FN",
    "THEN",
    "NOT",
    "STEP",
    "OFF",
    "+",
    "-",
    "*",
    "/",
    "^",
    "AND",
    "OR",
    ">",
    "=",
    "<",
    "USING",
    // DragonDOS
    "AUTO",
    "BACKUP",
    "BEEP",
    "BOOT",
    "CHAIN",
    "COPY",
    "CREATE",
    "DIR",
    "DRIVE",
    "DSKINIT",
    "FREAD",
    "FWRITE",
    "ERROR",
    "KILL",
    "LOAD",
    "MERGE",
    "PROTECT",
    "WAIT",
    "RENAME",
    "SAVE",
    "SREAD",
    "SWRITE",
    "VERIFY",
    "FROM",
    "FLREAD",
    "SWAP",
};

// The Dragon's functions (0x80-0xA1), then DragonDOS's (0xA2-0xA8).
constexpr std::array<std::string_view, 41> DRAGON_FUNCTIONS = {
    "SGN",
    "INT",
    "ABS",
    "POS",
    "RND",
    "SQR",
    "LOG",
    "EXP",
    "SIN",
    "COS",
    "TAN",
    "ATN",
    "PEEK",
    "LEN",
    "STR$",
    "VAL",
    "ASC",
    "CHR$",
    "EOF",
    "JOYSTK",
    "FIX",
    "HEX$",
    "LEFT$",
    "RIGHT$",
    "MID$",
    "POINT",
    "INKEY$",
    "MEM",
    "VARPTR",
    "INSTR",
    "TIMER",
    "PPOINT",
    "STRING$",
    "USR",
    // DragonDOS
    "LOF",
    "FREE",
    "ERL",
    "ERR",
    "HIMEM",
    "LOC",
    "FRE$",
};

std::optional<std::string_view> word_at(std::span<const std::string_view> words, std::uint8_t token) {
    if (token < FIRST_TOKEN || token - FIRST_TOKEN >= static_cast<int>(words.size())) {
        return std::nullopt;
    }
    return words[token - FIRST_TOKEN];
}

}  // namespace

KeywordTables keyword_tables(BasicDialect dialect) {
    if (dialect == BasicDialect::dragon) {
        return {DRAGON_STATEMENTS, DRAGON_FUNCTIONS};
    }
    return {COCO_STATEMENTS, COCO_FUNCTIONS};
}

std::optional<std::string_view> statement_word(BasicDialect dialect, std::uint8_t token) {
    return word_at(keyword_tables(dialect).statements, token);
}

std::optional<std::string_view> function_word(BasicDialect dialect, std::uint8_t token) {
    return word_at(keyword_tables(dialect).functions, token);
}

std::string_view dialect_name(BasicDialect dialect) {
    return dialect == BasicDialect::dragon ? "dragon" : "coco";
}

std::optional<BasicDialect> dialect_named(std::string_view name) {
    if (name == "coco") {
        return BasicDialect::coco;
    }
    if (name == "dragon") {
        return BasicDialect::dragon;
    }
    return std::nullopt;
}

}  // namespace tapejoin
