// What every companion tool's command line shares: the walk over the
// arguments, --help and --version, and the usage text after a mistake.
#pragma once

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "basic_tokens.h"

namespace tapejoin {

// A tool's name as its messages start with it, and its usage text.
struct ToolText {
    std::string_view name;
    std::string_view usage;
};

struct StandardOptions {
    bool help = false;     // --help or -h
    bool version = false;  // --version
    [[nodiscard]] bool any() const { return help || version; }
};

// Notes --help, -h or --version; false for any other argument.
bool take_standard_option(std::string_view argument, StandardOptions& options);

// The words after an option, for the option to take its value from.
class OptionValues {
public:
    OptionValues(std::span<const std::string> arguments, std::size_t& next)
        : arguments_(arguments), next_(next) {}
    // The next word, whatever it starts with; nothing at the end of the arguments.
    std::optional<std::string> take();

private:
    std::span<const std::string> arguments_;
    std::size_t& next_;
};

// A tool's answer about one of its options: not one of its own, or taken,
// with what was wrong with it if anything.
struct OptionReply {
    bool known = true;
    std::optional<std::string> problem;
};
inline const OptionReply UNKNOWN_OPTION{false, std::nullopt};

// --dialect's value, as every tool that reads or writes BASIC takes it.
OptionReply take_dialect(OptionValues& values, BasicDialect& dialect);

using OptionHandler = std::function<OptionReply(const std::string& option, OptionValues& values)>;
// What is wrong with the request as a whole (the names it needs, options that go together), if anything.
using RequestCheck = std::function<std::optional<std::string>()>;

// The whole-request check of a tool that takes exactly `count` names:
// `problem` when the walk found another number of them.
RequestCheck exactly_names(const std::vector<std::string>& names, std::size_t count, std::string problem);

// Walks the arguments as every companion tool does: "--" makes every later
// word a name; "-" alone and any word not starting with '-' is a name;
// --help, -h and --version are noted; every other option goes to `option`.
// Returns the first problem: the one `option` gives, "unknown option X", or
// once the walk is over, what `check` says; help and the version need no
// whole request, so with either `check` is not asked.
std::optional<std::string> walk_arguments(std::span<const std::string> arguments, StandardOptions& standard,
                                          std::vector<std::string>& names, const OptionHandler& option,
                                          const RequestCheck& check);

// Ends a run before its work: a problem found in the arguments goes to `err`
// with the usage text (status `usage_status`); else help or the version goes
// to `out` (status 0). Nothing when the run goes on.
std::optional<int> answer_before_work(const ToolText& tool, const std::optional<std::string>& problem,
                                      const StandardOptions& options, std::ostream& out, std::ostream& err,
                                      int usage_status);

}  // namespace tapejoin
