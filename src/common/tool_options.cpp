#include "tool_options.h"

#include <ostream>
#include <system_error>

#include "tool_version.h"

namespace tapejoin {

bool take_standard_option(std::string_view argument, StandardOptions& options) {
    if (argument == "--help" || argument == "-h") {
        options.help = true;
        return true;
    }
    if (argument == "--version") {
        options.version = true;
        return true;
    }
    return false;
}

std::optional<int> answer_before_work(const ToolText& tool, const std::optional<std::string>& problem,
                                      const StandardOptions& options, std::ostream& out, std::ostream& err,
                                      int usage_status) {
    if (problem) {
        err << tool.name << ": " << *problem << "\n" << tool.usage;
        return usage_status;
    }
    if (options.help) {
        out << tool.usage;
        return 0;
    }
    if (options.version) {
        out << tool.name << ' ' << TOOL_VERSION << '\n';
        return 0;
    }
    return std::nullopt;
}

}  // namespace tapejoin
