// The companion tools show a name given on the command line as they show tape
// names: a control byte in it reaches the terminal as \xHH, never raw.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "support/scratch.h"
#include "support/tape_images.h"
#include "tapebasic_command.h"
#include "tapelist_command.h"
#include "tapescan_command.h"
#include "tapewav_command.h"

namespace {

using Command = std::function<int(std::span<const std::string>, std::ostream&, std::ostream&)>;

// A name that would clear the screen and set the terminal's title.
const std::string kRaw = "\x1b[2J\x1b]0;x\x07";
const std::string kShown = "\\x1B[2J\\x1B]0;x\\x07";

struct ShownCase {
    const char* title;
    Command command;
    // The arguments, each "@" in them standing for the scratch folder, "!" for the raw name.
    std::vector<std::string> arguments;
    // What must appear on standard output or standard error, with the same stand-ins ("!" shown escaped).
    std::string expected;
    bool posix_only;  // Windows allows no control byte in a file name
};

void PrintTo(const ShownCase& c, std::ostream* os) {
    *os << c.title;
}

std::string filled(const std::string& text, const std::string& folder, const std::string& name) {
    std::string result;
    for (const char c : text) {
        if (c == '@') {
            result += folder;
        } else if (c == '!') {
            result += name;
        } else {
            result += c;
        }
    }
    return result;
}

class ShownNames : public ::testing::TestWithParam<ShownCase> {};

}  // namespace

TEST_P(ShownNames, ReachTheTerminalEscaped) {
#ifdef _WIN32
    if (GetParam().posix_only) GTEST_SKIP() << "no such file name on Windows";
#endif
    testing_support::ScratchDir dir;
    const std::string folder = dir.path().generic_string();
    testing_support::write_file(dir.path() / "t.cas", testing_support::two_file_image());
    testing_support::write_file(dir.path() / "p.bas",
                                testing_support::hex("31 30 20 45 4E 44 0A"));  // 10 END
    if (GetParam().posix_only) {
        testing_support::write_file(dir.path() / (kRaw + ".cas"), testing_support::two_file_image());
    }
    std::vector<std::string> arguments;
    for (const std::string& argument : GetParam().arguments) {
        arguments.push_back(filled(argument, folder, kRaw));
    }
    std::ostringstream out;
    std::ostringstream err;
    static_cast<void>(GetParam().command(arguments, out, err));
    const std::string printed = out.str() + err.str();
    EXPECT_NE(printed.find(filled(GetParam().expected, folder, kShown)), std::string::npos) << printed;
    EXPECT_EQ(printed.find('\x1b'), std::string::npos) << printed;
    EXPECT_EQ(printed.find('\x07'), std::string::npos) << printed;
}

INSTANTIATE_TEST_SUITE_P(
    Messages, ShownNames,
    ::testing::Values(
        ShownCase{
            "tapelist_cannot_read", tapejoin::run_tapelist, {"@/!.cas"}, "cannot read @/!.cas: ", false},
        ShownCase{
            "tapelist_image_heading", tapejoin::run_tapelist, {"@/t.cas", "@/!.cas"}, "\n@/!.cas:\n", true},
        ShownCase{"tapelist_extraction_line",
                  tapejoin::run_tapelist,
                  {"--extract", "@/!", "@/t.cas"},
                  " to @/!/",
                  true},
        ShownCase{"tapelist_unknown_option",
                  tapejoin::run_tapelist,
                  {"--!", "@/t.cas"},
                  "unknown option --!",
                  false},
        ShownCase{"tapewav_cannot_read",
                  tapejoin::run_tapewav,
                  {"@/!.cas", "@/out.wav"},
                  "cannot read @/!.cas: ",
                  false},
        ShownCase{"tapewav_cannot_write",
                  tapejoin::run_tapewav,
                  {"@/t.cas", "@/missing/!.wav"},
                  "cannot write @/missing/!.wav: ",
                  false},
        ShownCase{"tapescan_cannot_read",
                  tapejoin::run_tapescan,
                  {"@/!.wav", "@/out.cas"},
                  "cannot read @/!.wav: ",
                  false},
        ShownCase{"tapebasic_cannot_read",
                  tapejoin::run_tapebasic,
                  {"@/!.bas", "@/t.cas"},
                  "cannot read @/!.bas: ",
                  false},
        ShownCase{"tapebasic_cannot_write",
                  tapejoin::run_tapebasic,
                  {"@/p.bas", "@/missing/!.cas"},
                  "cannot write @/missing/!.cas; ",
                  false},
        ShownCase{"tapescan_cannot_write",
                  tapejoin::run_tapescan,
                  {"@/t.cas", "@/missing/!.cas"},
                  "cannot write @/missing/!.cas: ",
                  false}),
    [](const auto& info) { return std::string(info.param.title); });
