// BASIC programs through the tools: tapelist --basic and tapescan --basic
// list what a hand-built tokenized image holds and what tapebasic wrote.
#include <gtest/gtest.h>

#include <sstream>

#include "cassette_writer.h"
#include "support/hex.h"
#include "support/scratch.h"
#include "tapebasic_command.h"
#include "tapelist_command.h"
#include "tapescan_command.h"
#include "tapewav_command.h"

using namespace tapejoin;
using testing_support::Bytes;
using testing_support::hex;

namespace {

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

Outcome run(int (*command)(std::span<const std::string>, std::ostream&, std::ostream&),
            const std::vector<std::string>& arguments) {
    std::ostringstream out;
    std::ostringstream err;
    const int status = command(arguments, out, err);
    return {status, out.str(), err.str()};
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// What follows the heading and the file's row.
std::vector<std::string> after_row(const std::string& listing) {
    auto lines = lines_of(listing);
    lines.erase(lines.begin(), lines.begin() + std::min<std::size_t>(2, lines.size()));
    return lines;
}

// A program as a Color Computer with Extended Color BASIC keeps it from 0x1E01,
// worked out by hand from the token tables:
//   10 CLS
//   20 FOR I=1 TO 10:PRINT I;:NEXT I
//   30 IF INKEY$="" THEN 30 ELSE END
const Bytes GAME =
    hex("1E 07 00 0A  9E 00"
        "1E 1F 00 14  80 20 49 B3 31 20 A5 20 31 30 3A 87 20 49 3B 3A 8B 20 49 00"
        "1E 35 00 1E  85 20 FF 92 B3 22 22 20 A7 20 33 30 20 3A 84 20 8A 00"
        "00 00");
const std::vector<std::string> GAME_TEXT = {"10 CLS", "20 FOR I=1 TO 10:PRINT I;:NEXT I",
                                            "30 IF INKEY$=\"\" THEN 30 ELSE END"};

Bytes basic_image(const Bytes& program, std::uint8_t ascii_flag = 0) {
    NamefileInfo namefile;
    namefile.name = name_field("GAME");
    namefile.ascii_flag = ascii_flag;
    namefile.gap_flag = ascii_flag;
    ByteSink image;
    write_named_file(image, namefile, program);
    return image;
}

class BasicTools : public testing::Test {
protected:
    testing_support::ScratchDir dir;
    std::string image = dir.file("t.cas");
};

TEST_F(BasicTools, TapelistListsAProgramAfterItsRow) {
    testing_support::write_file(image, basic_image(GAME));
    const Outcome listed = run(run_tapelist, {"--basic", image});
    EXPECT_EQ(listed.status, TAPELIST_SOUND) << listed.err;
    EXPECT_EQ(after_row(listed.out), GAME_TEXT);
    const Outcome plain = run(run_tapelist, {image});
    EXPECT_TRUE(after_row(plain.out).empty()) << "no program without --basic";
}

TEST_F(BasicTools, TapelistListsAnAsciiProgramAsItsText) {
    const std::string text = "10 CLS\r20 GOTO 10\r";
    testing_support::write_file(image, basic_image(Bytes(text.begin(), text.end()), 0xFF));
    EXPECT_EQ(after_row(run(run_tapelist, {"--basic", image}).out),
              (std::vector<std::string>{"10 CLS", "20 GOTO 10"}));
}

TEST_F(BasicTools, AProgramsFaultIsShownAndMakesTheExitStatusOne) {
    testing_support::write_file(image, basic_image(hex("1E 07 00 0A E9 00 00 00 42")));
    const Outcome listed = run(run_tapelist, {"--basic", image});
    EXPECT_EQ(listed.status, TAPELIST_FAULTS);
    EXPECT_EQ(after_row(listed.out),
              (std::vector<std::string>{
                  "fault in the program at byte 4 (file 1): a token no keyword of the dialect has",
                  "10 \\xE9", "fault in the program at byte 8 (file 1): bytes after the program's end"}));
}

TEST_F(BasicTools, TheDragonDialectReadsItsOwnTokens) {
    // 10 LET A=1 on the Dragon: LET 8E, = CB.
    testing_support::write_file(image, basic_image(hex("1E 0B 00 0A 8E 20 41 CB 31 00 00 00")));
    EXPECT_EQ(after_row(run(run_tapelist, {"--basic", "--dialect", "dragon", image}).out),
              (std::vector<std::string>{"10 LET A=1"}));
    EXPECT_EQ(after_row(run(run_tapelist, {"--basic", image}).out),
              (std::vector<std::string>{"10 RUN ARENUM1"}));  // 8E is RUN there, CB RENUM
}

struct UsageCase {
    const char* name;
    std::vector<std::string> arguments;
    const char* problem;
};

class TapelistBasicUsage : public testing::TestWithParam<UsageCase> {};

TEST_P(TapelistBasicUsage, IsRefused) {
    const Outcome refused = run(run_tapelist, GetParam().arguments);
    EXPECT_EQ(refused.status, TAPELIST_TROUBLE);
    EXPECT_EQ(lines_of(refused.err).at(0), std::string("tapelist: ") + GetParam().problem);
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, TapelistBasicUsage,
    testing::Values(UsageCase{"dialect_alone",
                              {"--dialect", "coco", "t.cas"},
                              "--dialect goes with --basic or --extract"},
                    UsageCase{"dialect_unknown",
                              {"--basic", "--dialect", "c64", "t.cas"},
                              "--dialect takes coco or dragon"},
                    UsageCase{"basic_and_extract",
                              {"--basic", "--extract", "out", "t.cas"},
                              "--basic lists the programs; --extract writes them as text instead"}),
    [](const testing::TestParamInfo<UsageCase>& info) { return std::string(info.param.name); });

// What tapebasic puts on tape, tapelist --basic shows as it was typed.
TEST_F(BasicTools, TrickyLinesComeBackThroughTheTools) {
    const std::vector<std::string> typed = {"10 PRINT \"FOR TO GOSUB\";A$",
                                            "20 REM GOTO 10:PRINT \"",
                                            "30 CLS ' IT'S A NOTE",
                                            "40 DATA PRINT,\"A,B\",GOTO:PRINT X",
                                            "50 IF A THEN 10 ELSE 20",
                                            "60 A$=MID$(B$,2,1)",
                                            "70 X=STRING$(10,42)",
                                            "80 X=1.5E+10-.25*(3/4)^2",
                                            "90 PRINT \"lower case\";",
                                            "100 ON X GOTO 10,20:GOSUB 30",
                                            "110 IF A>B AND NOT C<D OR E=F THEN PRINT"};
    std::string text;
    for (const std::string& line : typed) {
        text += line + "\n";
    }
    const std::string program = dir.file("tricky.bas");
    testing_support::write_file(program, Bytes(text.begin(), text.end()));
    for (const char* dialect : {"coco", "dragon"}) {
        std::filesystem::remove(image);
        ASSERT_EQ(run(run_tapebasic, {"--dialect", dialect, program, image}).status, TAPEBASIC_APPENDED);
        EXPECT_EQ(after_row(run(run_tapelist, {"--basic", "--dialect", dialect, image}).out), typed)
            << dialect;
    }
}

TEST_F(BasicTools, TapescanListsTheProgramsItHears) {
    testing_support::write_file(image, basic_image(GAME));
    const std::string wav = dir.file("t.wav");
    ASSERT_EQ(run(run_tapewav, {image, wav}).status, 0);
    const Outcome heard = run(run_tapescan, {"--basic", wav, dir.file("back.cas")});
    EXPECT_EQ(heard.status, TAPESCAN_SOUND) << heard.err;
    EXPECT_EQ(after_row(heard.out), GAME_TEXT);
    EXPECT_EQ(testing_support::read_file(dir.file("back.cas")), testing_support::read_file(image));
    const Outcome refused = run(run_tapescan, {"--dialect", "dragon", wav, dir.file("b2.cas")});
    EXPECT_EQ(refused.status, TAPESCAN_TROUBLE);
    EXPECT_EQ(lines_of(refused.err).at(0), "tapescan: --dialect goes with --basic");
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\n";
    }
    return text;
}

TEST_F(BasicTools, ExtractionWritesATokenizedProgramAsItsText) {
    testing_support::write_file(image, basic_image(GAME));
    const Outcome extracted = run(run_tapelist, {"--extract", dir.file("out"), image});
    EXPECT_EQ(extracted.status, TAPELIST_SOUND) << extracted.err;
    EXPECT_EQ(testing_support::read_text(dir.path() / "out" / "GAME.bas"), joined(GAME_TEXT));
}

TEST_F(BasicTools, ExtractionWritesAnAsciiProgramWithLfLineEnds) {
    const std::string text = "10 CLS\r20 GOTO 10\r";
    testing_support::write_file(image, basic_image(Bytes(text.begin(), text.end()), 0xFF));
    ASSERT_EQ(run(run_tapelist, {"--extract", dir.file("out"), image}).status, TAPELIST_SOUND);
    EXPECT_EQ(testing_support::read_text(dir.path() / "out" / "GAME.bas"), "10 CLS\n20 GOTO 10\n");
}

TEST_F(BasicTools, RawExtractionKeepsTheBytesUnderNamesNoEditorTakesForText) {
    ByteSink both = basic_image(GAME);
    const std::string text = "10 CLS\r";
    const ByteSink ascii = basic_image(Bytes(text.begin(), text.end()), 0xFF);
    both.insert(both.end(), ascii.begin(), ascii.end());
    testing_support::write_file(image, both);
    ASSERT_EQ(run(run_tapelist, {"--extract", dir.file("out"), "--raw", image}).status, TAPELIST_SOUND);
    EXPECT_EQ(testing_support::names_in(dir.path() / "out"),
              (std::vector<std::string>{"GAME.asc", "GAME.tok"}));
    EXPECT_EQ(testing_support::read_file(dir.path() / "out" / "GAME.tok"), GAME);
    EXPECT_EQ(testing_support::read_text(dir.path() / "out" / "GAME.asc"), text);
}

// A program as CSAVE wrote it, extracted to text and put back by tapebasic,
// gives the same cassette file byte for byte.
TEST_F(BasicTools, AProgramExtractedAndPutBackIsTheSameFile) {
    testing_support::write_file(image, basic_image(GAME));
    ASSERT_EQ(run(run_tapelist, {"--extract", dir.file("out"), image}).status, TAPELIST_SOUND);
    const std::string again = dir.file("again.cas");
    const Outcome put = run(run_tapebasic, {(dir.path() / "out" / "GAME.bas").string(), again});
    ASSERT_EQ(put.status, TAPEBASIC_APPENDED) << put.err;
    EXPECT_EQ(testing_support::read_file(again), testing_support::read_file(image));
}

TEST_F(BasicTools, ADragonProgramExtractsInItsDialect) {
    testing_support::write_file(image, basic_image(hex("1E 0B 00 0A 8E 20 41 CB 31 00 00 00")));
    ASSERT_EQ(run(run_tapelist, {"--extract", dir.file("out"), "--dialect", "dragon", image}).status,
              TAPELIST_SOUND);
    EXPECT_EQ(testing_support::read_text(dir.path() / "out" / "GAME.bas"), "10 LET A=1\n");
}

TEST_F(BasicTools, AProgramsFaultInExtractionIsReportedAndTheTextStillWritten) {
    testing_support::write_file(image, basic_image(hex("1E 07 00 0A E9 00 00 00")));
    const Outcome extracted = run(run_tapelist, {"--extract", dir.file("out"), image});
    EXPECT_EQ(extracted.status, TAPELIST_FAULTS);
    EXPECT_EQ(lines_of(extracted.out).at(0),
              "fault in the program at byte 4 (file 1): a token no keyword of the dialect has");
    EXPECT_EQ(testing_support::read_text(dir.path() / "out" / "GAME.bas"), "10 \\xE9\n");
}

}  // namespace
