// tapebasic: the cassette file it appends, byte for byte from hand-built hex,
// the programs it refuses with the image left as it was, and its usage.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "support/hex.h"
#include "support/run_program.h"
#include "support/scratch.h"
#include "tapebasic_command.h"

using namespace tapejoin;
using testing_support::Bytes;
using testing_support::hex;
using testing_support::join;
using testing_support::repeat;

namespace {

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

Outcome tapebasic(const std::vector<std::string>& arguments) {
    std::ostringstream out;
    std::ostringstream err;
    const int status = run_tapebasic(arguments, out, err);
    return {status, out.str(), err.str()};
}

// The continuous cassette file of a tokenized BASIC program, as CSAVE frames it.
Bytes basic_file(const Bytes& name_and_checksum_fields, const Bytes& data_block) {
    return join({repeat(0x55, 512), name_and_checksum_fields, repeat(0x55, 504 + 8), data_block,
                 repeat(0x55, 8), hex("3C FF 00 FF 55")});
}

// 10 CLS, its next line at 1E01 + 4 + 1 + 1, and the end mark.
const Bytes CLS_NAMEFILE = hex("3C 00 0F  50 52 4F 47 20 20 20 20  00 00 00  00 00  00 00  C7");
const Bytes CLS_BLOCK = hex("3C 01 08  1E 07 00 0A 9E 00 00 00  D6");

class TapeBasic : public testing::Test {
protected:
    testing_support::ScratchDir dir;
    std::string program = dir.file("prog.bas");
    std::string image = dir.file("tape.cas");
};

TEST_F(TapeBasic, AppendsTheProgramTokenizedAsCsaveWritesIt) {
    testing_support::write_file(program, Bytes{'1', '0', ' ', 'c', 'l', 's', '\n'});
    const Outcome run = tapebasic({program, image});
    EXPECT_EQ(run.status, TAPEBASIC_APPENDED) << run.err;
    EXPECT_EQ(run.out, "appended PROG to " + image + ": 1 line, 8 bytes tokenized\n");
    EXPECT_EQ(testing_support::read_file(image), basic_file(CLS_NAMEFILE, CLS_BLOCK));
}

TEST_F(TapeBasic, AppendsAfterWhatTheImageHolds) {
    testing_support::write_file(image, hex("55 55"));
    testing_support::write_file(program, Bytes{'1', '0', ' ', 'C', 'L', 'S'});
    ASSERT_EQ(tapebasic({program, image}).status, TAPEBASIC_APPENDED);
    EXPECT_EQ(testing_support::read_file(image), join({hex("55 55"), basic_file(CLS_NAMEFILE, CLS_BLOCK)}));
}

TEST_F(TapeBasic, TheLinksCountFromTheLoadAddressGivenInAnyNotation) {
    testing_support::write_file(program, Bytes{'1', '0', ' ', 'C', 'L', 'S'});
    for (const char* address : {"0x2601", "$2601", "9729"}) {
        std::filesystem::remove(image);
        ASSERT_EQ(tapebasic({"--load", address, program, image}).status, TAPEBASIC_APPENDED) << address;
        // 26 07 in place of 1E 07: the checksum is 8 more.
        EXPECT_EQ(testing_support::read_file(image),
                  basic_file(CLS_NAMEFILE, hex("3C 01 08  26 07 00 0A 9E 00 00 00  DE")))
            << address;
    }
}

TEST_F(TapeBasic, TheDragonsTokensAndANameGiven) {
    testing_support::write_file(program, Bytes{'1', '0', ' ', 'L', 'E', 'T', ' ', 'A', '=', '1'});
    ASSERT_EQ(tapebasic({"--dialect", "dragon", program, image, "game"}).status, TAPEBASIC_APPENDED);
    // GAME: 0F + 47 41 4D 45 + 4 spaces = 425 = 0x1A9; LET A=1 is 8E 20 41 CB 31 on the Dragon.
    // Data: 01 0C 1E 0B 00 0A 8E 20 41 CB 31 00 00 00, summed 555 = 0x22B.
    EXPECT_EQ(testing_support::read_file(image),
              basic_file(hex("3C 00 0F  47 41 4D 45 20 20 20 20  00 00 00  00 00  00 00  A9"),
                         hex("3C 01 0C  1E 0B 00 0A 8E 20 41 CB 31 00 00 00  2B")));
}

TEST_F(TapeBasic, AsciiPutsTheTextOnTapeWithGaps) {
    testing_support::write_file(program, Bytes{'1', '0', ' ', 'c', 'l', 's', '\r', '\n'});
    ASSERT_EQ(tapebasic({"--ascii", program, image}).status, TAPEBASIC_APPENDED);
    // 50 52 4F 47 + 4 spaces + 0F + FF FF = 0x2C5; "10 CLS" CR: 01 07 31 30 20 43 4C 53 0D = 376 = 0x178.
    EXPECT_EQ(testing_support::read_file(image),
              join({repeat(0x55, 512), hex("3C 00 0F  50 52 4F 47 20 20 20 20  00 FF FF  00 00  00 00  C5"),
                    repeat(0x55, 128), hex("3C 01 07  31 30 20 43 4C 53 0D  78"), repeat(0x55, 128),
                    hex("3C FF 00 FF 55")}));
}

TEST_F(TapeBasic, TheTapeNameIsTheFilesNameInCapitalsCutToEight) {
    const std::string long_named = dir.file("longprogramname.v2.bas");
    testing_support::write_file(long_named, Bytes{'1', ' ', 'E', 'N', 'D'});
    const Outcome run = tapebasic({long_named, image});
    ASSERT_EQ(run.status, TAPEBASIC_APPENDED);
    EXPECT_EQ(run.out.substr(0, 18), "appended LONGPROG ");
}

// 10 CLS and 20 END, linked from 1E01: 1E07 and 1E0D are the next lines; the
// checksum 01 + 0E + CD + C9 = 1A5.
const Bytes CLS_END_BLOCK = hex("3C 01 0E  1E 07 00 0A 9E 00  1E 0D 00 14 8A 00  00 00  A5");

struct LineEndCase {
    const char* name;
    const char* text;
};

void PrintTo(const LineEndCase& c, std::ostream* os) {
    *os << c.name;
}

class LineEnds : public TapeBasic, public testing::WithParamInterface<LineEndCase> {};

TEST_P(LineEnds, EndTheLinesAlike) {
    testing_support::write_file(program,
                                Bytes(GetParam().text, GetParam().text + std::strlen(GetParam().text)));
    const Outcome run = tapebasic({program, image});
    EXPECT_EQ(run.status, TAPEBASIC_APPENDED) << run.err;
    EXPECT_EQ(run.out, "appended PROG to " + image + ": 2 lines, 14 bytes tokenized\n");
    EXPECT_EQ(testing_support::read_file(image), basic_file(CLS_NAMEFILE, CLS_END_BLOCK));
}

INSTANTIATE_TEST_SUITE_P(
    Texts, LineEnds,
    testing::Values(LineEndCase{"lf", "10 CLS\n20 END\n"}, LineEndCase{"cr_lf", "10 CLS\r\n20 END\r\n"},
                    LineEndCase{"cr", "10 CLS\r20 END\r"}, LineEndCase{"cr_none_last", "10 CLS\r20 END"},
                    LineEndCase{"cr_blank_lines", "10 CLS\r\r  \r20 END\r\r"},
                    LineEndCase{"mixed", "10 CLS\r20 END\n"}, LineEndCase{"lf_cr", "10 CLS\n\r20 END"}),
    [](const testing::TestParamInfo<LineEndCase>& info) { return std::string(info.param.name); });

struct RefusalCase {
    const char* name;
    const char* text;
    const char* message;
};

class Refusals : public TapeBasic, public testing::WithParamInterface<RefusalCase> {};

TEST_P(Refusals, NameTheLineAndLeaveTheImageAsItWas) {
    testing_support::write_file(program,
                                Bytes(GetParam().text, GetParam().text + std::strlen(GetParam().text)));
    testing_support::write_file(image, hex("55 3C"));
    const Outcome run = tapebasic({program, image});
    EXPECT_EQ(run.status, TAPEBASIC_REFUSED);
    EXPECT_EQ(run.err, "tapebasic: " + program + GetParam().message + "; " + image + " is left as it was\n");
    EXPECT_EQ(testing_support::read_file(image), hex("55 3C"));
    // A missing image is not made.
    std::filesystem::remove(image);
    EXPECT_EQ(tapebasic({program, image}).status, TAPEBASIC_REFUSED);
    EXPECT_FALSE(std::filesystem::exists(image));
}

INSTANTIATE_TEST_SUITE_P(
    Programs, Refusals,
    testing::Values(RefusalCase{"no_number", "10 CLS\nCLS\n", ":2: a line without a number"},
                    RefusalCase{"not_rising", "20 CLS\n10 END\n", ":2: line numbers not rising: 10 after 20"},
                    RefusalCase{"too_high", "70000 END\n", ":1: line number 70000 is over 63999"},
                    RefusalCase{"control_character", "10 PRINT\"\x1B\"\n",
                                ":1: a character outside printable ASCII (\\x1B)"},
                    RefusalCase{"number_only", "10 CLS\n20\n", ":2: line 20 holds only its number"},
                    RefusalCase{"no_number_after_cr", "10 CLS\rCLS\r", ":2: a line without a number"},
                    RefusalCase{"not_rising_after_cr_lf", "10 CLS\r\n\r\n5 END\r\n",
                                ":3: line numbers not rising: 5 after 10"}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

TEST_F(TapeBasic, AProgramPastTheTopOfMemoryIsRefused) {
    testing_support::write_file(program, Bytes{'1', ' ', 'E', 'N', 'D'});
    const Outcome run = tapebasic({"--load", "0xFFFC", program, image});
    EXPECT_EQ(run.status, TAPEBASIC_REFUSED);
    EXPECT_EQ(run.err, "tapebasic: " + program + " does not fit in memory above 0xFFFC; " + image +
                           " is left as it was\n");
    EXPECT_FALSE(std::filesystem::exists(image));
}

struct UsageCase {
    const char* name;
    std::vector<std::string> arguments;
    const char* problem;
};

class Usage : public testing::TestWithParam<UsageCase> {};

TEST_P(Usage, IsRefusedWithTheUsageText) {
    const Outcome run = tapebasic(GetParam().arguments);
    EXPECT_EQ(run.status, TAPEBASIC_TROUBLE);
    EXPECT_EQ(run.err.substr(0, run.err.find('\n') + 1),
              std::string("tapebasic: ") + GetParam().problem + "\n");
    EXPECT_NE(run.err.find("Usage: tapebasic"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, Usage,
    testing::Values(
        UsageCase{"nothing", {}, "name one program, one cassette image and at most one tape name"},
        UsageCase{"four_names",
                  {"a", "b", "c", "d"},
                  "name one program, one cassette image and at most one tape name"},
        UsageCase{"dialect", {"--dialect", "msx", "a", "b"}, "--dialect takes coco or dragon"},
        UsageCase{"load_word",
                  {"--load", "start", "a", "b"},
                  "--load takes an address from 0 to 0xFFFF (0x1E01, $1E01 or 7681)"},
        UsageCase{"load_too_high",
                  {"--load", "0x10000", "a", "b"},
                  "--load takes an address from 0 to 0xFFFF (0x1E01, $1E01 or 7681)"},
        UsageCase{"load_with_ascii",
                  {"--ascii", "--load", "0x0601", "a", "b"},
                  "--load is for a tokenized program; --ascii puts the text itself on tape"},
        UsageCase{"unknown", {"--gaps", "a", "b"}, "unknown option --gaps"}),
    [](const testing::TestParamInfo<UsageCase>& info) { return std::string(info.param.name); });

TEST_F(TapeBasic, AProgramThatCannotBeReadIsAnIoError) {
    const Outcome run = tapebasic({dir.file("missing.bas"), image});
    EXPECT_EQ(run.status, TAPEBASIC_TROUBLE);
    EXPECT_EQ(run.err.rfind("tapebasic: cannot read " + dir.file("missing.bas") + ": ", 0), 0U) << run.err;
    EXPECT_FALSE(std::filesystem::exists(image));
}

TEST_F(TapeBasic, AnImageThatCannotBeWrittenIsAnIoError) {
    testing_support::write_file(program, Bytes{'1', ' ', 'E', 'N', 'D'});
    const Outcome run = tapebasic({program, dir.file("no/such/folder/t.cas")});
    EXPECT_EQ(run.status, TAPEBASIC_TROUBLE);
    EXPECT_EQ(run.err,
              "tapebasic: cannot write " + dir.file("no/such/folder/t.cas") + "; it is left as it was\n");
}

// Every way of naming the program as the image: appending to it would put a
// cassette file inside the user's own text.
class ImageIsTheProgram : public TapeBasic, public testing::WithParamInterface<const char*> {};

TEST_P(ImageIsTheProgram, IsRefusedAndTheProgramLeftAsItWas) {
    const Bytes text{'1', ' ', 'E', 'N', 'D', '\n'};
    testing_support::write_file(program, text);
    const std::string how = GetParam();
    std::string target = program;
    if (how == "symbolic link") {
#ifdef _WIN32
        GTEST_SKIP() << "making a symbolic link takes a privilege on Windows";
#endif
        target = dir.file("link.cas");
        std::filesystem::create_symlink(program, target);
    } else if (how == "hard link") {
        target = dir.file("hard.cas");
        std::filesystem::create_hard_link(program, target);
    }
    const Outcome run = tapebasic({program, target});
    EXPECT_EQ(run.status, TAPEBASIC_TROUBLE);
    EXPECT_EQ(run.err, "tapebasic: " + target + " is the program itself; it is left as it was\n");
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(testing_support::read_file(program), text);
}

INSTANTIATE_TEST_SUITE_P(TapeBasic, ImageIsTheProgram,
                         testing::Values("same name", "symbolic link", "hard link"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), ' ', '_');
                             return name;
                         });

#ifndef _WIN32
// The image sent to standard output, which a shell redirect sent to a file:
// the image alone reaches it, and the line that says so goes to standard error.
TEST_F(TapeBasic, AnImageToStandardOutputGetsNoMessageInside) {
    testing_support::write_file(program, Bytes{'1', '0', ' ', 'C', 'L', 'S'});
    const auto run = testing_support::run_program(TAPEBASIC_EXE, {"prog.bas", "/dev/stdout"}, dir.path());
    EXPECT_EQ(run.exit_status, 0) << run.standard_error;
    EXPECT_EQ(Bytes(run.standard_output.begin(), run.standard_output.end()),
              basic_file(CLS_NAMEFILE, CLS_BLOCK));
    EXPECT_EQ(run.standard_error, "appended PROG to /dev/stdout: 1 line, 8 bytes tokenized\n");
}
#endif

TEST_F(TapeBasic, TheBuiltToolAppendsAndSaysSo) {
    testing_support::write_file(program, Bytes{'1', '0', ' ', 'C', 'L', 'S'});
    const auto run = testing_support::run_program(TAPEBASIC_EXE, {"prog.bas", "tape.cas"}, dir.path());
    EXPECT_EQ(run.exit_status, 0) << run.standard_error;
    EXPECT_EQ(run.standard_output,
              testing_support::console_text("appended PROG to tape.cas: 1 line, 8 bytes tokenized\n"));
    EXPECT_EQ(testing_support::read_file(image), basic_file(CLS_NAMEFILE, CLS_BLOCK));
}

}  // namespace
