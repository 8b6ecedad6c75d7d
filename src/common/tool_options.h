// What every companion tool's command line shares: --help and --version, and
// the usage text after a mistake.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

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

// Ends a run before its work: a problem found in the arguments goes to `err`
// with the usage text (status `usage_status`); else help or the version goes
// to `out` (status 0). Nothing when the run goes on.
std::optional<int> answer_before_work(const ToolText& tool, const std::optional<std::string>& problem,
                                      const StandardOptions& options, std::ostream& out, std::ostream& err,
                                      int usage_status);

}  // namespace tapejoin
