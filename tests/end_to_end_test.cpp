// Runs the built tapejoin in a scratch folder, one table row per case: the
// arguments, the files beforehand, the standard output, the exit status and
// the cassette image afterwards (or that it is absent).
#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "support/hex.h"
#include "support/run_program.h"
#include "support/scratch.h"

using testing_support::Bytes;
using testing_support::hex;
using testing_support::join;
using testing_support::repeat;

namespace {

const Bytes kProgram =
    hex("00 00 04 06 00 12 34 56 78 FF 00 00 06 02");           // 12 34 56 78 at $0600, run at $0602
const Bytes kShortProgram = hex("00 00 06 0F 00 AA BB 12 34");  // its length reaches past its end
const Bytes kCutProgram = hex("00 FF FF 0E 00 01 02 03");       // says 65,535 bytes, holds 3

// A cassette file laid out by hand around its blocks: 512 leader bytes, the
// namefile block, 504 more when there is data, 8 before every later block, one at the end.
Bytes tape_file(const std::string& namefile_block, std::initializer_list<const char*> data_blocks) {
    Bytes file = join({repeat(0x55, 512), hex(namefile_block)});
    if (data_blocks.size() != 0) file = join({file, repeat(0x55, 504)});
    for (const char* block : data_blocks) file = join({file, repeat(0x55, 8), hex(block)});
    return join({file, repeat(0x55, 8), hex("3C FF 00 FF 55")});
}

const Bytes kDefaultFile =
    tape_file("3C 00 0F 44 45 46 41 55 4C 54 20 02 00 00 06 02 06 00 44", {"3C 01 04 12 34 56 78 19"});
const Bytes kEmptyFile = tape_file("3C 00 0F 44 45 46 41 55 4C 54 20 02 00 00 00 00 00 00 36", {});

// A relative name of over 300 characters, in folders short enough for any file system.
const std::string kLongPath = [] {
    std::string path;
    for (int i = 0; i < 6; ++i) path += std::string(50, static_cast<char>('a' + i)) + "/";
    return path + "program";
}();

#ifdef _WIN32
constexpr bool kFileSystemIgnoresCase = true;
#else
constexpr bool kFileSystemIgnoresCase = false;
#endif

const std::string kUsage =
    "\nTAPEJOIN v0.0\n"
    "Used to add a BIN file to a CAS file.\n\n"
    "Usage: TAPEJOIN filename.cas filename.bin [-nh] [-q]\n"
    "Options:\n\t-q\t\tQuiet Mode.\n"
    "\t-nh\t\tBIN has No Header.\n"
    "e.g.\nTAPEJOIN file.cas file.bin\n"
    "(will add the BIN file to the CAS file)\n";

struct Case {
    const char* title;
    std::vector<std::string> arguments;
    std::map<std::string, Bytes> files_before;
    std::string expected_output;
    int expected_status;
    std::map<std::string, std::optional<Bytes>> files_after;  // nullopt: the file must not exist
};

const std::vector<Case>& cases() {
    static const std::vector<Case> table = {
        {"no arguments", {}, {}, kUsage + "No legal filename!\n", 1, {{"a.cas", std::nullopt}}},
        {"only an option", {"-q"}, {}, "No legal filename!\n", 1, {}},
        {"typical run",
         {"a.cas", "b.bin"},
         {{"b.bin", kProgram}},
         "Loaded b.bin\nSavename: a.cas\n",
         0,
         {{"a.cas", kDefaultFile}}},
        {"names in either order",
         {"b.bin", "a.cas"},
         {{"b.bin", kProgram}},
         "Loaded b.bin\nSavename: a.cas\n",
         0,
         {{"a.cas", kDefaultFile}}},
        {"appends after what the image holds",
         {"a.cas", "b.bin"},
         {{"b.bin", kProgram}, {"a.cas", hex("01 02 03")}},
         "Loaded b.bin\nSavename: a.cas\n",
         0,
         {{"a.cas", join({hex("01 02 03"), kDefaultFile})}}},
        {"line-end and end-of-file bytes pass unchanged",
         {"a.cas", "crlf.bin"},
         {{"crlf.bin", hex("00 00 06 0A 0D 1A 0A 0D 1A 0D 0A FF 00 00 0D 0A")}},
         "Loaded crlf.bin\nSavename: a.cas\n",
         0,
         {{"a.cas", tape_file("3C 00 0F 44 45 46 41 55 4C 54 20 02 00 00 0D 0A 0A 0D 64",
                              {"3C 01 06 1A 0A 0D 1A 0D 0A 69"})}}},
        {"quiet before the BIN name",
         {"-q", "b.bin", "a.cas"},
         {{"b.bin", kProgram}},
         "Savename: a.cas\n",
         0,
         {{"a.cas", kDefaultFile}}},
        {"quiet after the BIN name",
         {"b.bin", "-q", "a.cas"},
         {{"b.bin", kProgram}},
         "Loaded b.bin\nSavename: a.cas\n",
         0,
         {{"a.cas", kDefaultFile}}},
        {"unknown options ignored",
         {"-Q", "-NH", "-quiet", "--q", "-", "a.cas", "b.bin", "-x"},
         {{"b.bin", kProgram}},
         "Loaded b.bin\nSavename: a.cas\n",
         0,
         {{"a.cas", kDefaultFile}}},
        {"no header after both names",
         {"a.cas", "b.bin", "-nh"},
         {{"b.bin", kProgram}},
         "Loaded b.bin\nSavename: a.cas\n",
         0,
         {{"a.cas", tape_file("3C 00 0F 44 45 46 41 55 4C 54 20 02 00 00 00 00 00 00 36",
                              {"3C 01 0E 00 00 04 06 00 12 34 56 78 FF 00 00 06 02 34"})}}},
        {"no header before both names: the whole run",
         {"-nh", "a.cas", "b.bin"},
         {{"b.bin", kProgram}},
         "Loaded b.bin\nSavename: a.cas\n",
         0,
         {{"a.cas", tape_file("3C 00 0F 44 45 46 41 55 4C 54 20 02 00 00 00 00 00 00 36",
                              {"3C 01 0E 00 00 04 06 00 12 34 56 78 FF 00 00 06 02 34"})}}},
        {"last tape name wins",
         {"a.cas", "b.bin", "FIRST", "second"},
         {{"b.bin", kProgram}},
         "Loaded b.bin\nSavename: a.cas\n",
         0,
         {{"a.cas", tape_file("3C 00 0F 53 45 43 4F 4E 44 20 20 02 00 00 06 02 06 00 1B",
                              {"3C 01 04 12 34 56 78 19"})}}},
        {"a .cas name after both names is the tape name",
         {"a.cas", "b.bin", "c.cas"},
         {{"b.bin", kProgram}},
         "Loaded b.bin\nSavename: a.cas\n",
         0,
         {{"a.cas", tape_file("3C 00 0F 43 2E 43 41 53 20 20 20 02 00 00 06 02 06 00 C7",
                              {"3C 01 04 12 34 56 78 19"})},
          {"c.cas", std::nullopt}}},
        {"empty tape name gives spaces",
         {"a.cas", "b.bin", ""},
         {{"b.bin", kProgram}},
         "Loaded b.bin\nSavename: a.cas\n",
         0,
         {{"a.cas", tape_file("3C 00 0F 20 20 20 20 20 20 20 20 02 00 00 06 02 06 00 1F",
                              {"3C 01 04 12 34 56 78 19"})}}},
        {"an option is never the tape name",
         {"a.cas", "b.bin", "-GAMENAME"},
         {{"b.bin", kProgram}},
         "Loaded b.bin\nSavename: a.cas\n",
         0,
         {{"a.cas", kDefaultFile}}},
        {"a later image name replaces the first",
         {"a.cas", "b.cas", "c.bin"},
         {{"c.bin", kProgram}},
         "Loaded c.bin\nSavename: b.cas\n",
         0,
         {{"a.cas", std::nullopt}, {"b.cas", kDefaultFile}}},
        {"extension is compared lowered, name kept as typed",
         {"GAME.Cas", "b.bin"},
         {{"b.bin", kProgram}},
         "Loaded b.bin\nSavename: GAME.Cas\n",
         0,
         {{"GAME.Cas", kDefaultFile},
          {"game.cas", kFileSystemIgnoresCase ? std::optional<Bytes>(kDefaultFile) : std::nullopt}}},
        {"a second BIN file replaces the first",
         {"a.bin", "b.bin", "c.cas"},
         {{"a.bin", hex("00 00 06 0E 00 11 22 33 44 55 66 FF 00 00 0E 00")}, {"b.bin", kProgram}},
         "Loaded a.bin\nLoaded b.bin\nSavename: c.cas\n",
         0,
         {{"c.cas", kDefaultFile}}},
        {"a second BIN file cut short takes nothing from the first",
         {"a.bin", "b.bin", "c.cas"},
         {{"a.bin", hex("00 00 06 0E 00 11 22 33 44 55 66 FF 00 00 0E 00")}, {"b.bin", kShortProgram}},
         "Loaded a.bin\nLoaded b.bin\nCouldn't load b.bin\nSome sort of parameter error....\n",
         1,
         {{"c.cas", std::nullopt}}},
        {"a BIN file cut short is not padded with zeros",
         {"a.cas", "cut.bin"},
         {{"cut.bin", kCutProgram}, {"a.cas", hex("01 02 03")}},
         "Loaded cut.bin\nCouldn't load cut.bin\nSome sort of parameter error....\n",
         1,
         {{"a.cas", hex("01 02 03")}}},
        {"a BIN file cut short, first",
         {"-q", "cut.bin", "a.cas"},
         {{"cut.bin", kCutProgram}},
         "Couldn't load cut.bin\nNo legal filename!\n",
         1,
         {{"a.cas", std::nullopt}}},
        {"a BIN file cut short loads whole with no header, even after it",
         {"a.cas", "cut.bin", "-nh"},
         {{"cut.bin", kCutProgram}},
         "Loaded cut.bin\nSavename: a.cas\n",
         0,
         {{"a.cas", tape_file("3C 00 0F 44 45 46 41 55 4C 54 20 02 00 00 00 00 00 00 36",
                              {"3C 01 08 00 FF FF 0E 00 01 02 03 1B"})}}},
        {"a name with a dot in the middle only is a BIN name",
         {"game.cas.bak", "a.cas"},
         {{"game.cas.bak", kProgram}},
         "Loaded game.cas.bak\nSavename: a.cas\n",
         0,
         {{"a.cas", kDefaultFile}}},
        {"a name ending in a dot is a BIN name",
         {"game.", "a.cas"},
         {{"game.", kProgram}},
         "Loaded game.\nSavename: a.cas\n",
         0,
         {{"a.cas", kDefaultFile}}},
        {"the last dot may stand in a folder name",
         {"../game", "a.cas"},
         {},
         "Loaded ../game\nCouldn't load ../game\nNo legal filename!\n",
         1,
         {{"a.cas", std::nullopt}}},
        {"only an image name: an empty program",
         {"a.cas"},
         {},
         "Savename: a.cas\n",
         0,
         {{"a.cas", kEmptyFile}}},
        {"only an image name, no header",
         {"a.cas", "-nh"},
         {},
         "Savename: a.cas\n",
         0,
         {{"a.cas", kEmptyFile}}},
        {"missing BIN file first",
         {"missing.bin", "a.cas"},
         {},
         "Loaded missing.bin\nCouldn't load missing.bin\nNo legal filename!\n",
         1,
         {{"a.cas", std::nullopt}}},
        {"missing BIN file after a name ends the walk",
         {"a.cas", "missing.bin", "-q"},
         {},
         "Loaded missing.bin\nCouldn't load missing.bin\nSome sort of parameter error....\n",
         1,
         {{"a.cas", std::nullopt}}},
        {"quiet missing BIN file",
         {"-q", "a.cas", "missing.bin"},
         {},
         "Couldn't load missing.bin\nSome sort of parameter error....\n",
         1,
         {{"a.cas", std::nullopt}}},
        {"an empty argument is a BIN name",
         {"", "a.cas"},
         {},
         "Loaded \nCouldn't load \nNo legal filename!\n",
         1,
         {{"a.cas", std::nullopt}}},
        {"a folder named as the BIN file",
         {"a.cas", "folder"},
         {{"folder/keep", hex("00")}},
         "Loaded folder\nCouldn't load folder\nSome sort of parameter error....\n",
         1,
         {{"a.cas", std::nullopt}}},
        {"a BIN file over 64 KiB",
         {"big.bin", "a.cas"},
         {{"big.bin", repeat(0, 65537)}},
         "Loaded big.bin\nCouldn't load big.bin\nNo legal filename!\n",
         1,
         {{"a.cas", std::nullopt}}},
        {"only a BIN name: the empty image name cannot be saved",
         {"b.bin"},
         {{"b.bin", kProgram}},
         "Loaded b.bin\nSavename: \nFAIL: Couldn't save \n",
         1,
         {}},
        {"image in a missing folder",
         {"nodir/a.cas", "b.bin"},
         {{"b.bin", kProgram}},
         "Loaded b.bin\nSavename: nodir/a.cas\nFAIL: Couldn't save nodir/a.cas\n",
         1,
         {{"nodir/a.cas", std::nullopt}, {"nodir", std::nullopt}}},
        {"names longer than 259 characters",
         {kLongPath + ".cas", kLongPath + ".bin", std::string(300, 'z')},
         {{kLongPath + ".bin", kProgram}},
         "Loaded " + kLongPath + ".bin\nSavename: " + kLongPath + ".cas\n",
         0,
         {{kLongPath + ".cas", tape_file("3C 00 0F 5A 5A 5A 5A 5A 5A 5A 5A 02 00 00 06 02 06 00 EF",
                                         {"3C 01 04 12 34 56 78 19"})}}},
        {"image name that is a folder",
         {"dir.cas", "b.bin"},
         {{"b.bin", kProgram}, {"dir.cas/x", {}}},
         "Loaded b.bin\nSavename: dir.cas\nFAIL: Couldn't save dir.cas\n",
         1,
         {}},
    };
    return table;
}

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.title;
}

class EndToEnd : public ::testing::TestWithParam<Case> {};

}  // namespace

TEST_P(EndToEnd, Run) {
    const Case& c = GetParam();
    testing_support::ScratchDir dir;
    for (const auto& [name, bytes] : c.files_before) {
        std::filesystem::create_directories((dir.path() / name).parent_path());
        testing_support::write_file(dir.path() / name, bytes);
    }
    const auto result = testing_support::run_program(TAPEJOIN_EXE, c.arguments, dir.path());
    EXPECT_EQ(result.standard_output, testing_support::console_text(c.expected_output));
    EXPECT_EQ(result.standard_error, "");
    EXPECT_EQ(result.exit_status, c.expected_status);
    for (const auto& [name, expected] : c.files_after) {
        const auto actual = testing_support::read_file(dir.path() / name);
        if (!expected) {
            EXPECT_FALSE(std::filesystem::exists(dir.path() / name)) << name << " should be absent";
        } else {
            ASSERT_TRUE(actual.has_value()) << name << " is missing";
            EXPECT_EQ(*actual, *expected) << name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, EndToEnd, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             std::string name;
                             for (const char c : std::string(info.param.title)) {
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             }
                             return name;
                         });
