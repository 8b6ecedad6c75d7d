// Every keyword of every table against the machines' own dictionaries, typed
// here from the published ROM commentary in ROM order, each with the token
// its place gives it: Color BASIC's at $AA66 and $AB1A, Extended Color
// BASIC's at $8183 and $821E, Disk Extended Color BASIC 1.1's at $C192 and
// $C219; the Dragon 32/64 ROM's at $8033 and after its command dispatch
// table; DragonDOS's token list.
#include "basic_tokens.h"
#include "basic_program.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/hex.h"

using namespace tapejoin;
using testing_support::Bytes;

namespace {

struct TableCase {
    const char* name;
    BasicDialect dialect;
    bool function;  // the words after 0xFF
    std::uint8_t first;
    const char* words;  // in ROM order, one token after another
};

std::string case_name(const testing::TestParamInfo<TableCase>& info) {
    return info.param.name;
}

std::vector<std::string> words_of(const TableCase& c) {
    std::istringstream in(c.words);
    std::vector<std::string> words;
    for (std::string word; in >> word;) {
        words.push_back(word);
    }
    return words;
}

// The bytes a word typed alone is stored as: the hidden ':' before ' and ELSE.
Bytes stored(const TableCase& c, std::uint8_t token) {
    if (c.function) {
        return {0xFF, token};
    }
    if (token == 0x83 || token == 0x84) {
        return {':', token};
    }
    return {token};
}

class KeywordTable : public testing::TestWithParam<TableCase> {};

TEST_P(KeywordTable, EachTokenIsTheDocumentedWord) {
    const TableCase& c = GetParam();
    std::uint8_t token = c.first;
    for (const std::string& word : words_of(c)) {
        const auto found = c.function ? function_word(c.dialect, token) : statement_word(c.dialect, token);
        EXPECT_EQ(found.value_or("(none)"), word) << "token " << std::hex << int{token};
        ++token;
    }
}

TEST_P(KeywordTable, EachWordTypedAloneCrunchesToItsToken) {
    const TableCase& c = GetParam();
    std::uint8_t token = c.first;
    for (const std::string& word : words_of(c)) {
        EXPECT_EQ(crunch_line(word, c.dialect).bytes, stored(c, token)) << word;
        ++token;
    }
}

constexpr auto COCO = BasicDialect::coco;
constexpr auto DRAGON = BasicDialect::dragon;

INSTANTIATE_TEST_SUITE_P(
    Dictionaries, KeywordTable,
    testing::Values(
        TableCase{"color_basic_statements", COCO, false, 0x80,
                  "FOR GO REM ' ELSE IF DATA PRINT ON INPUT END NEXT DIM READ RUN RESTORE RETURN STOP POKE "
                  "CONT LIST CLEAR NEW CLOAD CSAVE OPEN CLOSE LLIST SET RESET CLS MOTOR SOUND AUDIO EXEC "
                  "SKIPF TAB( TO SUB THEN NOT STEP OFF + - * / ^ AND OR > = <"},
        TableCase{"extended_statements", COCO, false, 0xB5,
                  "DEL EDIT TRON TROFF DEF LET LINE PCLS PSET PRESET SCREEN PCLEAR COLOR CIRCLE PAINT GET "
                  "PUT DRAW PCOPY PMODE PLAY DLOAD RENUM FN USING"},
        TableCase{"disk_statements", COCO, false, 0xCE,
                  "DIR DRIVE FIELD FILES KILL LOAD LSET MERGE RENAME RSET SAVE WRITE VERIFY UNLOAD DSKINI "
                  "BACKUP COPY DSKI$ DSKO$ DOS"},
        TableCase{"color_basic_functions", COCO, true, 0x80,
                  "SGN INT ABS USR RND SIN PEEK LEN STR$ VAL ASC CHR$ EOF JOYSTK LEFT$ RIGHT$ MID$ POINT "
                  "INKEY$ MEM"},
        TableCase{"extended_functions", COCO, true, 0x94,
                  "ATN COS TAN EXP FIX LOG POS SQR HEX$ VARPTR INSTR TIMER PPOINT STRING$"},
        TableCase{"disk_functions", COCO, true, 0xA2, "CVN FREE LOC LOF MKN$ AS"},
        TableCase{"dragon_statements", DRAGON, false, 0x80,
                  "FOR GO REM ' ELSE IF DATA PRINT ON INPUT END NEXT DIM READ LET RUN RESTORE RETURN STOP "
                  "POKE CONT LIST CLEAR NEW DEF CLOAD CSAVE OPEN CLOSE LLIST SET RESET CLS MOTOR SOUND AUDIO "
                  "EXEC SKIPF DEL EDIT TRON TROFF LINE PCLS PSET PRESET SCREEN PCLEAR COLOR CIRCLE PAINT GET "
                  "PUT DRAW PCOPY PMODE PLAY DLOAD RENUM TAB( TO SUB FN THEN NOT STEP OFF + - * / ^ AND OR "
                  "> = < USING"},
        TableCase{"dragondos_statements", DRAGON, false, 0xCE,
                  "AUTO BACKUP BEEP BOOT CHAIN COPY CREATE DIR DRIVE DSKINIT FREAD FWRITE ERROR KILL LOAD "
                  "MERGE PROTECT WAIT RENAME SAVE SREAD SWRITE VERIFY FROM FLREAD SWAP"},
        TableCase{"dragon_functions", DRAGON, true, 0x80,
                  "SGN INT ABS POS RND SQR LOG EXP SIN COS TAN ATN PEEK LEN STR$ VAL ASC CHR$ EOF JOYSTK FIX "
                  "HEX$ LEFT$ RIGHT$ MID$ POINT INKEY$ MEM VARPTR INSTR TIMER PPOINT STRING$ USR"},
        TableCase{"dragondos_functions", DRAGON, true, 0xA2, "LOF FREE ERL ERR HIMEM LOC FRE$"}),
    case_name);

TEST(KeywordTables, EndWhereTheLastRomTableEnds) {
    // Disk BASIC 1.1's last statement is DOS (0xE1), its last function AS (0xA7);
    // DragonDOS's are SWAP (0xE7) and FRE$ (0xA8).
    EXPECT_EQ(keyword_tables(COCO).statements.size(), 0xE2U - 0x80U);
    EXPECT_EQ(keyword_tables(COCO).functions.size(), 0xA8U - 0x80U);
    EXPECT_EQ(keyword_tables(DRAGON).statements.size(), 0xE8U - 0x80U);
    EXPECT_EQ(keyword_tables(DRAGON).functions.size(), 0xA9U - 0x80U);
    EXPECT_FALSE(statement_word(COCO, 0xE2));
    EXPECT_FALSE(function_word(COCO, 0xA8));
    EXPECT_FALSE(statement_word(DRAGON, 0xE8));
    EXPECT_FALSE(function_word(DRAGON, 0xA9));
}

}  // namespace
