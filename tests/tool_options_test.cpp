// The companion tools' shared argument walk and their answer before the work.
#include "tool_options.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace tapejoin;

namespace {

// A tool with one flag, -f, and one option with a value, --name, which refuses
// "bad"; a whole request needs a name.
struct Walked {
    std::optional<std::string> problem;
    StandardOptions standard;
    std::vector<std::string> names;
    std::vector<std::string> taken;  // "-f", or "--name=VALUE"
    int checks = 0;                  // how often the whole request was checked
};

Walked walk(const std::vector<std::string>& arguments) {
    Walked walked;
    walked.problem = walk_arguments(
        arguments, walked.standard, walked.names,
        [&walked](const std::string& option, OptionValues& values) {
            if (option == "-f") {
                walked.taken.push_back(option);
                return OptionReply{};
            }
            if (option == "--name") {
                const auto value = values.take();
                if (!value || *value == "bad") {
                    return OptionReply{true, "--name wants a good name"};
                }
                walked.taken.push_back("--name=" + *value);
                return OptionReply{};
            }
            return UNKNOWN_OPTION;
        },
        [&walked]() -> std::optional<std::string> {
            ++walked.checks;
            return walked.names.empty() ? std::optional<std::string>("no names") : std::nullopt;
        });
    return walked;
}

struct WalkCase {
    const char* title;
    std::vector<std::string> arguments;
    std::optional<std::string> problem;
    std::vector<std::string> names;
    std::vector<std::string> taken;
};

void PrintTo(const WalkCase& walk_case, std::ostream* os) {
    *os << walk_case.title;
}

class ArgumentWalk : public ::testing::TestWithParam<WalkCase> {};

}  // namespace

TEST_P(ArgumentWalk, SortsNamesFromOptions) {
    const Walked walked = walk(GetParam().arguments);
    EXPECT_EQ(walked.problem, GetParam().problem);
    EXPECT_EQ(walked.names, GetParam().names);
    EXPECT_EQ(walked.taken, GetParam().taken);
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, ArgumentWalk,
    ::testing::Values(
        WalkCase{"names_and_options_in_any_order", {"a", "-f", "b"}, std::nullopt, {"a", "b"}, {"-f"}},
        WalkCase{"a_lone_dash_and_an_empty_word_are_names", {"-", ""}, std::nullopt, {"-", ""}, {}},
        WalkCase{"double_dash_makes_later_words_names",
                 {"--", "-f", "--help"},
                 std::nullopt,
                 {"-f", "--help"},
                 {}},
        WalkCase{"a_value_is_the_next_word_whatever_it_starts_with",
                 {"--name", "-x", "a"},
                 std::nullopt,
                 {"a"},
                 {"--name=-x"}},
        WalkCase{"a_value_missing_at_the_end", {"a", "--name"}, "--name wants a good name", {"a"}, {}},
        WalkCase{"the_tool_refuses_a_value", {"--name", "bad", "-f"}, "--name wants a good name", {}, {}},
        WalkCase{"an_unknown_option_stops_the_walk", {"-f", "-q", "a"}, "unknown option -q", {}, {"-f"}},
        WalkCase{"the_whole_request_is_checked_last", {"-f"}, "no names", {}, {"-f"}}),
    [](const auto& info) { return std::string(info.param.title); });

TEST(ArgumentWalk, NotesHelpAndVersionAndTellsNoToolAboutThem) {
    const Walked walked = walk({"-h", "--version", "a"});
    EXPECT_EQ(walked.problem, std::nullopt);
    EXPECT_TRUE(walked.standard.help);
    EXPECT_TRUE(walked.standard.version);
    EXPECT_EQ(walked.names, std::vector<std::string>{"a"});
}

TEST(ArgumentWalk, HelpNeedsNoWholeRequestButAWrongOptionStillCounts) {
    const Walked help = walk({"--help"});
    EXPECT_EQ(help.problem, std::nullopt);
    EXPECT_EQ(help.checks, 0);
    EXPECT_EQ(walk({"--help", "--name"}).problem, "--name wants a good name");
    EXPECT_EQ(walk({"a"}).checks, 1);
}

TEST(ExactlyNames, ComplainsAtAnyOtherNumberOfNames) {
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{}, {"a"}, {"a", "b", "c"}, {"-", "--", "-b", "-c"}}) {
        StandardOptions standard;
        std::vector<std::string> names;
        const auto problem = walk_arguments(
            arguments, standard, names, [](const std::string&, OptionValues&) { return UNKNOWN_OPTION; },
            exactly_names(names, 2, "name two files"));
        EXPECT_EQ(problem, "name two files") << arguments.size() << " arguments";
    }
    StandardOptions standard;
    std::vector<std::string> names;
    EXPECT_EQ(walk_arguments(
                  std::vector<std::string>{"a", "--", "-b"}, standard, names,
                  [](const std::string&, OptionValues&) { return UNKNOWN_OPTION; },
                  exactly_names(names, 2, "name two files")),
              std::nullopt);
    EXPECT_EQ(names, (std::vector<std::string>{"a", "-b"}));
}

TEST(AnswerBeforeWork, AProblemComesFirstThenHelpThenTheVersion) {
    const ToolText tool{"tool", "Usage: tool\n"};
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(answer_before_work(tool, "bad", {true, true}, out, err, 2), 2);
    EXPECT_EQ(err.str(), "tool: bad\nUsage: tool\n");
    EXPECT_EQ(out.str(), "");

    err.str("");
    EXPECT_EQ(answer_before_work(tool, std::nullopt, {true, true}, out, err, 2), 0);
    EXPECT_EQ(out.str(), "Usage: tool\n");

    out.str("");
    EXPECT_EQ(answer_before_work(tool, std::nullopt, {false, true}, out, err, 2), 0);
    EXPECT_EQ(out.str(), "tool 0.1.0\n");

    out.str("");
    EXPECT_EQ(answer_before_work(tool, std::nullopt, {}, out, err, 2), std::nullopt);
    EXPECT_EQ(out.str() + err.str(), "");
}
