// The shared main: a standard output that cannot take the text, full or
// closed, is reported on standard error, by every tool.
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/run_program.h"
#include "support/scratch.h"

namespace {

struct FullOutputCase {
    const char* title;
    const char* program;
    const char* redirect;  // the shell's redirection of standard output
    std::vector<std::string> arguments;
    int exit_status;
    const char* standard_error;
};

void PrintTo(const FullOutputCase& output_case, std::ostream* os) {
    *os << output_case.title;
}

class FullStandardOutput : public ::testing::TestWithParam<FullOutputCase> {};

TEST_P(FullStandardOutput, IsReportedWithAFailingStatus) {
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    const testing_support::ScratchDir dir;
    // The shell points the tool's standard output at a device that is always
    // full, or closes it.
    std::vector<std::string> words{"-c", std::string("exec \"$0\" \"$@\" ") + GetParam().redirect,
                                   GetParam().program};
    words.insert(words.end(), GetParam().arguments.begin(), GetParam().arguments.end());
    const auto result = testing_support::run_program("/bin/sh", words, dir.path());
    EXPECT_EQ(result.exit_status, GetParam().exit_status);
    EXPECT_EQ(result.standard_error, GetParam().standard_error);
}

INSTANTIATE_TEST_SUITE_P(
    Tools, FullStandardOutput,
    ::testing::Values(
        FullOutputCase{"tapelist_help",
                       TAPELIST_EXE,
                       ">/dev/full",
                       {"--help"},
                       2,
                       "tapelist: cannot write standard output\n"},
        FullOutputCase{"tapewav_version",
                       TAPEWAV_EXE,
                       ">/dev/full",
                       {"--version"},
                       2,
                       "tapewav: cannot write standard output\n"},
        FullOutputCase{"tapelist_closed",
                       TAPELIST_EXE,
                       ">&-",
                       {"--help"},
                       2,
                       "tapelist: cannot write standard output\n"},
        FullOutputCase{"tapejoin_save",
                       TAPEJOIN_EXE,
                       ">/dev/full",
                       {"x.cas"},
                       1,
                       "tapejoin: cannot write standard output\n"},
        FullOutputCase{
            "tapejoin_closed", TAPEJOIN_EXE, ">&-", {"x.cas"}, 1, "tapejoin: cannot write standard output\n"},
        FullOutputCase{
            "tapejoin_usage", TAPEJOIN_EXE, ">/dev/full", {}, 1, "tapejoin: cannot write standard output\n"}),
    [](const auto& info) { return std::string(info.param.title); });

}  // namespace
