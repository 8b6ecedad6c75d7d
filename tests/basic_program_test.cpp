// Crunching, linking and listing BASIC programs. Every expected byte comes
// from the keyword tables as the machines' ROMs list them (Color BASIC from
// 0x80, Extended Color BASIC from 0xB5, Disk BASIC from 0xCE; functions after
// 0xFF), worked out by hand.
#include "basic_program.h"

#include <gtest/gtest.h>

#include "cassette_writer.h"
#include "support/hex.h"

using namespace tapejoin;
using testing_support::Bytes;
using testing_support::hex;
using testing_support::join;
using testing_support::repeat;

namespace {

struct CrunchCase {
    const char* name;
    BasicDialect dialect;
    const char* typed;
    const char* crunched;
};

// The case's name in ctest, not its bytes.
std::string case_name(const testing::TestParamInfo<CrunchCase>& info) {
    return info.param.name;
}

class Crunching : public testing::TestWithParam<CrunchCase> {};

TEST_P(Crunching, GivesTheMachinesBytes) {
    const CrunchCase& c = GetParam();
    EXPECT_EQ(crunch_line(c.typed, c.dialect).bytes, hex(c.crunched)) << c.typed;
}

constexpr auto COCO = BasicDialect::coco;
constexpr auto DRAGON = BasicDialect::dragon;

INSTANTIATE_TEST_SUITE_P(
    Lines, Crunching,
    testing::Values(
        CrunchCase{"print_string", COCO, "PRINT \"HELLO\"", "87 20 22 48 45 4C 4C 4F 22"},
        CrunchCase{"goto_is_go_and_to", COCO, "GOTO 10", "81 A5 20 31 30"},
        CrunchCase{"gosub_is_go_and_sub", COCO, "GOSUB 100", "81 A6 20 31 30 30"},
        CrunchCase{"else_gets_a_hidden_colon", COCO, "IF A=1 THEN 20 ELSE 30",
                   "85 20 41 B3 31 20 A7 20 32 30 20 3A 84 20 33 30"},
        CrunchCase{"keywords_in_a_string_stay_text", COCO, "PRINT\"FOR TO\"", "87 22 46 4F 52 20 54 4F 22"},
        CrunchCase{"nothing_after_rem_crunches", COCO, "REM PRINT \"X\"", "82 20 50 52 49 4E 54 20 22 58 22"},
        CrunchCase{"apostrophe_is_colon_and_its_token", COCO, "' GOTO", "3A 83 20 47 4F 54 4F"},
        CrunchCase{"comment_after_a_statement", COCO, "CLS'X", "9E 3A 83 58"},
        CrunchCase{"data_stays_text_up_to_its_colon", COCO, "DATA PRINT,\"A:B\":GOTO 5",
                   "86 20 50 52 49 4E 54 2C 22 41 3A 42 22 3A 81 A5 20 35"},
        CrunchCase{"data_keeps_lower_case", COCO, "data abc", "86 20 61 62 63"},
        CrunchCase{"mid_is_a_function", COCO, "A$=MID$(B$,2,1)", "41 24 B3 FF 90 28 42 24 2C 32 2C 31 29"},
        CrunchCase{"string_is_an_extended_function", COCO, "X=STRING$(5,\"*\")",
                   "58 B3 FF A1 28 35 2C 22 2A 22 29"},
        CrunchCase{"lower_case_raised_outside_strings", COCO, "print \"hi\";x", "87 20 22 68 69 22 3B 58"},
        CrunchCase{"question_mark_is_print", COCO, "?A", "87 41"},
        CrunchCase{"no_spaces_needed", COCO, "FORI=1TO10:NEXT", "80 49 B3 31 A5 31 30 3A 8B"},
        CrunchCase{"a_name_keeps_the_keywords_in_it", COCO, "AFOR=1", "41 46 4F 52 B3 31"},
        CrunchCase{"the_first_word_that_fits_wins", COCO, "ONE", "88 45"},
        CrunchCase{"numbers_with_exponents", COCO, "X=1.5E+10", "58 B3 31 2E 35 45 AB 31 30"},
        CrunchCase{"extended_statement", COCO, "LET A=1", "BA 20 41 B3 31"},
        CrunchCase{"disk_statement", COCO, "DIR", "CE"},
        CrunchCase{"disk_function", COCO, "X=LOF(1)", "58 B3 FF A5 28 31 29"},
        CrunchCase{"dragon_let", DRAGON, "LET A=1", "8E 20 41 CB 31"},
        CrunchCase{"dragon_function", DRAGON, "X=SQR(4)", "58 CB FF 85 28 34 29"},
        CrunchCase{"dragon_goto", DRAGON, "GOTO 10", "81 BC 20 31 30"},
        CrunchCase{"dragon_else", DRAGON, "IF A THEN 1 ELSE 2", "85 20 41 20 BF 20 31 20 3A 84 20 32"},
        CrunchCase{"dragon_dos_statement", DRAGON, "BEEP", "D0"}),
    case_name);

TEST(BasicProgram, LinesAreLinkedFromWhereBasicKeepsItsFirstLine) {
    const ParsedProgram program = parse_program("10 PRINT\n20 END\n", BasicDialect::coco);
    ASSERT_FALSE(program.problem);
    // 1E01: 1E07 000A PRINT 00; 1E07: 1E0D 0014 END 00; 1E0D: 0000.
    EXPECT_EQ(link_program(program.lines, EXTENDED_BASIC_START),
              hex("1E 07 00 0A 87 00  1E 0D 00 14 8A 00  00 00"));
    EXPECT_EQ(link_program(program.lines, DISK_BASIC_START),
              hex("26 07 00 0A 87 00  26 0D 00 14 8A 00  00 00"));
}

TEST(BasicProgram, AProgramThatWouldPassTheTopOfMemoryIsRefused) {
    const ParsedProgram program = parse_program("10 PRINT\n", BasicDialect::coco);
    EXPECT_TRUE(link_program(program.lines, 0xFFF6));  // line to FFFC, end mark at FFFC-FFFD
    EXPECT_FALSE(link_program(program.lines, 0xFFFA));
}

TEST(BasicProgram, LineEndsAndCaseAreTakenAsTheMachineWouldType) {
    const auto crlf = parse_program("10 print \"a\"\r\n\r\n   \n20 end", BasicDialect::coco);
    ASSERT_FALSE(crlf.problem);
    EXPECT_EQ(link_program(crlf.lines, 0x0601),
              hex("06 0B 00 0A 87 20 22 61 22 00  06 11 00 14 8A 00  00 00"));
    EXPECT_EQ(ascii_program(crlf.lines), "10 PRINT \"a\"\r20 END\r");
}

struct ProblemCase {
    const char* name;
    const char* text;
    std::size_t line;
    const char* reason;
};

class ProgramProblems : public testing::TestWithParam<ProblemCase> {};

TEST_P(ProgramProblems, NameTheLineAndWhy) {
    const ProblemCase& c = GetParam();
    const ParsedProgram program = parse_program(c.text, BasicDialect::coco);
    ASSERT_TRUE(program.problem);
    EXPECT_EQ(program.problem->line, c.line);
    EXPECT_EQ(program.problem->reason, c.reason);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ProgramProblems,
    testing::Values(ProblemCase{"no_number", "10 CLS\nPRINT\n", 2, "a line without a number"},
                    ProblemCase{"falling", "10 A=1\n5 B=2\n", 2, "line numbers not rising: 5 after 10"},
                    ProblemCase{"repeated", "10 A=1\n\n10 B=2\n", 3, "line numbers not rising: 10 after 10"},
                    ProblemCase{"too_high", "64000 END\n", 1, "line number 64000 is over 63999"},
                    ProblemCase{"tab", "10 A=1\tB\n", 1, "a character outside printable ASCII (\\x09)"},
                    ProblemCase{"eight_bit", "10 PRINT\"\xC3\xA9\"\n", 1,
                                "a character outside printable ASCII (\\xC3)"},
                    ProblemCase{"number_only", "10\n", 1, "line 10 holds only its number"}),
    [](const testing::TestParamInfo<ProblemCase>& info) { return std::string(info.param.name); });

TEST(BasicProgram, ACrunchedLineMayFillTheLineBufferButNotPassIt) {
    // A$="..." crunches to A, $, the = token, the quotes and the text between them.
    const std::string fits = "10 A$=\"" + std::string(244, 'X') + "\"";  // 5 + 244 = 249
    EXPECT_FALSE(parse_program(fits, BasicDialect::coco).problem);
    const std::string over = "10 A$=\"" + std::string(245, 'X') + "\"";
    const auto program = parse_program(over, BasicDialect::coco);
    ASSERT_TRUE(program.problem);
    EXPECT_EQ(program.problem->reason, "line 10 crunches to 250 bytes; the machine's line buffer holds 249");
}

TEST(BasicProgram, ListingShowsEachLineAsListPrintsIt) {
    const ProgramListing listing = list_program(
        hex("1E 09 00 0A 87 22 48 49 22 00  1E 10 FF FF 81 A5 31 30 00  00 00"), BasicDialect::coco);
    ASSERT_EQ(listing.lines.size(), 2U);
    EXPECT_EQ(listing.lines[0].number, 10);
    EXPECT_EQ(listing.lines[0].text, "PRINT\"HI\"");
    EXPECT_EQ(listing.lines[1].number, 65535);
    EXPECT_EQ(listing.lines[1].text, "GOTO10");
    EXPECT_TRUE(listing.faults.empty());
}

TEST(BasicProgram, ListingHidesTheColonBeforeElseAndApostropheOnly) {
    // A:ELSE typed is A : : ELSE stored; the colon before a function token 84 (RND) shows.
    const ProgramListing listing =
        list_program(hex("1E 11 00 01 41 3A 3A 84 3A 83 58 3A FF 84 3A 00  00 00"), BasicDialect::coco);
    ASSERT_EQ(listing.lines.size(), 1U);
    EXPECT_EQ(listing.lines[0].text, "A:ELSE'X:RND:");
}

TEST(BasicProgram, ListingTheSameBytesInTheOtherDialectGivesItsWords) {
    const Bytes line = hex("1E 09 00 05 8E 20 41 00  00 00");
    EXPECT_EQ(list_program(line, BasicDialect::coco).lines.at(0).text, "RUN A");
    EXPECT_EQ(list_program(line, BasicDialect::dragon).lines.at(0).text, "LET A");
}

struct FaultCase {
    const char* name;
    const char* bytes;
    std::vector<std::string> lines;
    std::vector<std::pair<ProgramFaultKind, std::size_t>> faults;
};

class ListingFaults : public testing::TestWithParam<FaultCase> {};

TEST_P(ListingFaults, AreShownEscapedAndReportedWithTheirOffset) {
    const FaultCase& c = GetParam();
    const ProgramListing listing = list_program(hex(c.bytes), BasicDialect::coco);
    std::vector<std::string> lines;
    for (const ListedLine& line : listing.lines) {
        lines.push_back(std::to_string(line.number) + " " + line.text);
    }
    EXPECT_EQ(lines, c.lines);
    std::vector<std::pair<ProgramFaultKind, std::size_t>> faults;
    for (const ProgramFault& fault : listing.faults) {
        faults.emplace_back(fault.kind, fault.offset);
    }
    EXPECT_EQ(faults, c.faults);
}

using K = ProgramFaultKind;

INSTANTIATE_TEST_SUITE_P(
    Programs, ListingFaults,
    testing::Values(
        FaultCase{
            "token_past_disk_basic", "1E 00 00 0A E2 41 00 00 00", {"10 \\xE2A"}, {{K::unknown_token, 4}}},
        FaultCase{"function_past_disk_basic",
                  "1E 00 00 0A FF A8 00 00 00",
                  {"10 \\xFF\\xA8"},
                  {{K::unknown_token, 4}}},
        FaultCase{"prefix_at_line_end", "1E 00 00 0A 41 FF 00 00 00", {"10 A\\xFF"}, {{K::unknown_token, 5}}},
        FaultCase{"control_byte", "1E 00 00 0A 07 00 00 00", {"10 \\x07"}, {{K::unprintable_byte, 4}}},
        FaultCase{"cut_inside_a_line", "1E 07 00 0A 87", {"10 PRINT"}, {{K::cut_short, 5}}},
        FaultCase{"cut_inside_a_header", "1E 07 00 0A 87 00 1E", {"10 PRINT"}, {{K::cut_short, 7}}},
        FaultCase{"no_bytes_at_all", "", {}, {{K::cut_short, 0}}},
        FaultCase{
            "bytes_after_the_end", "1E 00 00 0A 8A 00 00 00 41 42", {"10 END"}, {{K::bytes_after_end, 8}}}),
    [](const testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

TEST(BasicProgram, ListingInPiecesGivesWhatListingWholeGives) {
    const Bytes program = hex("1E 0B 00 0A 41 3A 84 FF 90 22 3A 00  00 00 42");
    const ProgramListing whole = list_program(program, BasicDialect::coco);
    ProgramListing pieces;
    ProgramLister lister(
        BasicDialect::coco, [&pieces](const ListedLine& line) { pieces.lines.push_back(line); },
        [&pieces](const ProgramFault& fault) { pieces.faults.push_back(fault); });
    for (const std::uint8_t byte : program) {
        lister.feed(std::span(&byte, 1));
    }
    lister.finish();
    ASSERT_EQ(pieces.lines.size(), 1U);
    EXPECT_EQ(pieces.lines[0].text, whole.lines.at(0).text);
    EXPECT_EQ(pieces.lines[0].text, "AELSEMID$\":");
    ASSERT_EQ(pieces.faults.size(), 1U);
    EXPECT_EQ(pieces.faults[0].offset, 14U);
}

// Typed, crunched and listed again, a line comes back as it was typed
// (keywords in capitals): what tapebasic puts on tape, tapelist --basic shows.
class RoundTrip : public testing::TestWithParam<const char*> {};

TEST_P(RoundTrip, GivesTheTextBack) {
    for (const BasicDialect dialect : {BasicDialect::coco, BasicDialect::dragon}) {
        const std::string typed = std::string("10 ") + GetParam();
        const ParsedProgram program = parse_program(typed, dialect);
        ASSERT_FALSE(program.problem) << program.problem->reason;
        const auto bytes = link_program(program.lines, EXTENDED_BASIC_START);
        ASSERT_TRUE(bytes);
        const ProgramListing listing = list_program(*bytes, dialect);
        ASSERT_EQ(listing.lines.size(), 1U);
        EXPECT_EQ("10 " + listing.lines[0].text, typed) << dialect_name(dialect);
        EXPECT_TRUE(listing.faults.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(TrickyLines, RoundTrip,
                         testing::Values("PRINT \"FOR TO GOSUB\";A$", "REM GOTO 10:PRINT \"",
                                         "CLS ' IT'S A NOTE", "DATA PRINT,\"A,B\",GOTO:PRINT X",
                                         "IF A THEN 10 ELSE 20", "A$=MID$(B$,2,1)", "X=STRING$(10,42)",
                                         "X=1.5E+10-.25*(3/4)^2", "PRINT \"lower case\";",
                                         "GOTO 10:GOSUB 20:ON X GOTO 1,2",
                                         "IF A>B AND NOT C<D OR E=F THEN PRINT"));

TEST(BasicProgram, AsciiLinesTakeCrAndCrLfEndsOff) {
    EXPECT_EQ(ascii_lines(hex("31 30 20 50 0D 32 30 0D 0A 33 07")),
              (std::vector<std::string>{"10 P", "20", "3\\x07"}));
}

TEST(CassetteWriter, AFileWithGapsHasALeaderBeforeEveryBlock) {
    NamefileInfo namefile;
    namefile.name = name_field("AB");
    namefile.ascii_flag = FLAG_SET;
    namefile.gap_flag = FLAG_SET;
    ByteSink out;
    write_named_file(out, namefile, hex("31 0D 32"));
    // The namefile block's checksum: 0F + 41 + 42 + 6 x 20 + FF + FF = 0x350, so 0x50;
    // the data block's: 01 + 03 + 31 + 0D + 32 = 0x74.
    const Bytes expected = join(
        {repeat(0x55, 512), hex("3C 00 0F 41 42 20 20 20 20 20 20 00 FF FF 00 00 00 00 50"),
         repeat(0x55, 128), hex("3C 01 03 31 0D 32 74"), repeat(0x55, 128), hex("3C FF 00 FF"), hex("55")});
    EXPECT_EQ(out, expected);
}

}  // namespace

namespace {

struct TextLines {
    std::vector<std::string> lines;
    std::vector<std::size_t> fault_offsets;
};

TextLines text_of(BasicFileKind kind, const Bytes& bytes) {
    TextLines text;
    BasicText converter(
        kind, BasicDialect::coco, [&text](std::string_view line) { text.lines.emplace_back(line); },
        [&text](const ProgramFault& fault) { text.fault_offsets.push_back(fault.offset); });
    converter.feed(bytes);
    converter.finish();
    return text;
}

TEST(BasicText, ATokenizedFileGivesNumberedListedLines) {
    const TextLines text =
        text_of(BasicFileKind::tokenized, hex("1E 07 00 0A 87 00 1E 0D 00 14 8A 00 00 00"));
    EXPECT_EQ(text.lines, (std::vector<std::string>{"10 PRINT", "20 END"}));
    EXPECT_TRUE(text.fault_offsets.empty());
}

TEST(BasicText, AnAsciiFileGivesItsLinesWithUnprintableBytesEscapedAndReported) {
    // "10 CLS" CR "20 A" BEL CR LF "30 END", the last line without its end.
    const TextLines text =
        text_of(BasicFileKind::ascii, hex("31 30 20 43 4C 53 0D 32 30 20 41 07 0D 0A 33 30 20 45 4E 44"));
    EXPECT_EQ(text.lines, (std::vector<std::string>{"10 CLS", "20 A\\x07", "30 END"}));
    EXPECT_EQ(text.fault_offsets, (std::vector<std::size_t>{11}));
}

TEST(BasicText, OnlyBasicFilesHaveAKind) {
    EXPECT_EQ(basic_file_kind(0x00, 0x00), BasicFileKind::tokenized);
    EXPECT_EQ(basic_file_kind(0x00, 0xFF), BasicFileKind::ascii);
    EXPECT_FALSE(basic_file_kind(0x01, 0xFF));
    EXPECT_FALSE(basic_file_kind(0x02, 0x00));
}

}  // namespace
