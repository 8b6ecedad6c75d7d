#include "tool_options.h"

#include <ostream>
#include <system_error>
#include <utility>

#include "shown_text.h"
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

OptionReply take_dialect(OptionValues& values, BasicDialect& dialect) {
    const auto named = dialect_named(values.take().value_or(""));
    if (!named) {
        return OptionReply{true, "--dialect takes coco or dragon"};
    }
    dialect = *named;
    return OptionReply{};
}

std::optional<std::string> OptionValues::take() {
    if (next_ >= arguments_.size()) {
        return std::nullopt;
    }
    return arguments_[next_++];
}

RequestCheck exactly_names(const std::vector<std::string>& names, std::size_t count, std::string problem) {
    return [&names, count, problem = std::move(problem)]() -> std::optional<std::string> {
        if (names.size() != count) {
            return problem;
        }
        return std::nullopt;
    };
}

std::optional<std::string> walk_arguments(std::span<const std::string> arguments, StandardOptions& standard,
                                          std::vector<std::string>& names, const OptionHandler& option,
                                          const RequestCheck& check) {
    bool options_end = false;
    std::size_t next = 0;
    while (next < arguments.size()) {
        const std::string& argument = arguments[next++];
        if (options_end || argument.empty() || argument[0] != '-' || argument == "-") {
            names.push_back(argument);
        } else if (argument == "--") {
            options_end = true;
        } else if (!take_standard_option(argument, standard)) {
            OptionValues values(arguments, next);
            OptionReply reply = option(argument, values);
            if (!reply.known) {
                return "unknown option " + shown_text(argument);
            }
            if (reply.problem) {
                return reply.problem;
            }
        }
    }
    return standard.any() ? std::nullopt : check();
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
