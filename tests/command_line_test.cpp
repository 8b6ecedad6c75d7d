#include "command_line.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "support/hex.h"
#include "support/scratch.h"
#include "support/tape_blocks.h"

using namespace tapejoin;
using testing_support::Bytes;
using testing_support::hex;

struct ExtensionCase {
    const char* argument;
    const char* extension;
};

class Extension : public ::testing::TestWithParam<ExtensionCase> {};

void PrintTo(const ExtensionCase& c, std::ostream* os) {
    *os << '"' << c.argument << '"';
}

TEST_P(Extension, IsTheTextBehindTheLastDot) {
    EXPECT_EQ(get_extension(GetParam().argument), GetParam().extension);
}

INSTANTIATE_TEST_SUITE_P(Names, Extension,
                         ::testing::Values(ExtensionCase{"game.cas", "cas"}, ExtensionCase{"GAME.CAS", "CAS"},
                                           ExtensionCase{".cas", "cas"}, ExtensionCase{"game.", ""},
                                           ExtensionCase{"game", "ERROR"}, ExtensionCase{"", "ERROR"},
                                           ExtensionCase{"game.cas.bak", "bak"},
                                           ExtensionCase{"../game", "/game"},
                                           ExtensionCase{"dir.d/game", "d/game"}));

namespace {

class Walk : public ::testing::Test {
protected:
    Walk() { testing_support::write_file(dir.file("p.bin"), hex("00 00 01 0E 00 39 FF 00 00 0E 00")); }

    bool walk(std::vector<std::string> arguments) {
        for (auto& a : arguments) {
            if (a == "p.bin" || a.ends_with(".cas")) a = dir.file(a);
        }
        return parse_arguments(*state, arguments, out);
    }

    testing_support::ScratchDir dir;
    std::unique_ptr<RunState> state = std::make_unique<RunState>();
    std::ostringstream out;
};

}  // namespace

TEST_F(Walk, SetsBothNameBitsAndKeepsTheDefaultTapeName) {
    EXPECT_TRUE(walk({"a.cas", "p.bin"}));
    EXPECT_EQ(state->names_given, GOT_CAS | GOT_BIN);
    EXPECT_EQ(state->cas_file_name, dir.file("a.cas"));
    EXPECT_EQ(state->tape_name, "DEFAULT");
    EXPECT_EQ(state->program.image_size, 11U);
}

TEST_F(Walk, OptionsTakeEffectFromTheirPlace) {
    EXPECT_TRUE(walk({"p.bin", "-q", "a.cas", "-nh"}));
    EXPECT_TRUE(state->quiet);
    EXPECT_TRUE(state->no_header);
    EXPECT_EQ(out.str(), "Loaded " + dir.file("p.bin") + "\n");
}

TEST_F(Walk, FailedLoadStopsBeforeLaterOptions) {
    EXPECT_FALSE(walk({"a.cas", "missing", "-q", "-nh"}));
    EXPECT_FALSE(state->quiet);
    EXPECT_FALSE(state->no_header);
    EXPECT_EQ(state->names_given, GOT_CAS);
}

TEST_F(Walk, NoArgumentsWritesUsageAndLeavesTheFlags) {
    state->quiet = true;
    EXPECT_FALSE(walk({}));
    EXPECT_TRUE(state->quiet);
    EXPECT_TRUE(out.str().starts_with("\nTAPEJOIN v0.0\n"));
}

TEST_F(Walk, LongArgumentsAreHeldWhole) {
    const std::string long_name(1000, 'n');
    EXPECT_TRUE(walk({"a.cas", "p.bin", long_name}));
    EXPECT_EQ(state->tape_name, long_name);
}

TEST(Run, ManyRunsInOneProcessAppendWholeFiles) {
    testing_support::ScratchDir dir;
    testing_support::write_file(dir.file("p.bin"), hex("00 00 02 0E 00 AA BB FF 00 00 0E 01"));
    const std::vector<std::string> arguments{"-q", dir.file("t.cas"), dir.file("p.bin")};
    for (int i = 0; i < 3; ++i) {
        RunState state;
        std::ostringstream out;
        EXPECT_EQ(run_tapejoin(state, arguments, out), EXIT_SAVED);
        EXPECT_EQ(out.str(), "Savename: " + dir.file("t.cas") + "\n");
    }
    const auto reading = testing_support::read_tape(*testing_support::read_file(dir.file("t.cas")));
    EXPECT_TRUE(reading.faults.empty());
    ASSERT_EQ(reading.files.size(), 3U);
    for (const auto& file : reading.files) {
        EXPECT_EQ(file.data, hex("AA BB"));
        EXPECT_EQ(file.exec_address, 0x0E01);
    }
}

// An image name that leads to a BIN file the run loaded, through a link:
// appending there would write a cassette file into the program itself, or into
// an earlier BIN file whose program a later load replaced.
struct ImageLinkCase {
    const char* link;               // "symbolic" or "hard"
    std::vector<const char*> bins;  // loaded in this order; the image leads to p.bin
    const char* name;
};

void PrintTo(const ImageLinkCase& c, std::ostream* os) {
    *os << c.name;
}

class ImageIsABin : public ::testing::TestWithParam<ImageLinkCase> {};

TEST_P(ImageIsABin, IsNotSavedAndTheBinLeftAsItWas) {
    testing_support::ScratchDir dir;
    const Bytes bin = hex("00 00 01 0E 00 39 FF 00 00 0E 00");
    testing_support::write_file(dir.file("p.bin"), bin);
    testing_support::write_file(dir.file("q.bin"), hex("00 00 01 0F 00 12 FF 00 00 0F 00"));
    const std::string image = dir.file("p.cas");
    if (std::string(GetParam().link) == "symbolic") {
#ifdef _WIN32
        GTEST_SKIP() << "making a symbolic link takes a privilege on Windows";
#endif
        std::filesystem::create_symlink(dir.file("p.bin"), image);
    } else {
        std::filesystem::create_hard_link(dir.file("p.bin"), image);
    }
    std::vector<std::string> arguments{"-q"};
    for (const char* name : GetParam().bins) {
        arguments.push_back(dir.file(name));
    }
    arguments.push_back(image);
    RunState state;
    std::ostringstream out;
    EXPECT_EQ(run_tapejoin(state, arguments, out), EXIT_NOT_SAVED);
    EXPECT_EQ(out.str(), "Savename: " + image + "\nFAIL: Couldn't save " + image + "\n");
    EXPECT_EQ(testing_support::read_file(dir.file("p.bin")), bin);
}

INSTANTIATE_TEST_SUITE_P(
    Links, ImageIsABin,
    ::testing::Values(ImageLinkCase{"symbolic", {"p.bin"}, "symbolic_link_to_the_bin"},
                      ImageLinkCase{"hard", {"p.bin"}, "hard_link_to_the_bin"},
                      ImageLinkCase{"symbolic", {"p.bin", "q.bin"}, "symbolic_link_to_the_first_bin"},
                      ImageLinkCase{"hard", {"p.bin", "q.bin"}, "hard_link_to_the_first_bin"},
                      ImageLinkCase{"hard", {"q.bin", "p.bin"}, "hard_link_to_the_second_bin"}),
    [](const ::testing::TestParamInfo<ImageLinkCase>& info) { return std::string(info.param.name); });
