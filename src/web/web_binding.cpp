// The page's way into the tools: plain C functions the page's script calls.
// Each tool runs in-process over the page's in-memory file system, through the
// same command functions the programs' mains call, so what the page shows and
// saves is what the tools print and write. A live recording is heard through
// the same decoder and framer as tapescan's, fed as the samples arrive.
//
// Text goes back through one buffer per stream: the page reads web_out() and
// web_err() after each call; they stay valid until the next call.

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "command_line.h"
#include "file_io.h"
#include "live_hearing.h"
#include "tapelist_command.h"
#include "tapescan_command.h"
#include "tapewav_command.h"

namespace {

struct PageState {
    std::vector<std::string> arguments;
    std::string out;
    std::string err;
    std::unique_ptr<tapejoin::LiveHearing> hearing;
};

PageState& page() {
    static PageState state;
    return state;
}

void keep_output(const std::ostringstream& out, const std::ostringstream& err) {
    page().out = out.str();
    page().err = err.str();
}

}  // namespace

extern "C" {

// The next argument of the next web_run.
void web_argument(const char* argument) {
    page().arguments.emplace_back(argument);
}

// Runs the tool named `tool` (tapelist, tapewav or tapescan) on the arguments
// given since the last run; its exit status, or -1 for a tool it does not know.
int web_run(const char* tool) {
    const std::vector<std::string> arguments = std::move(page().arguments);
    page().arguments.clear();
    std::ostringstream out;
    std::ostringstream err;
    const std::string name(tool);
    int status = -1;
    if (name == "tapelist") {
        status = tapejoin::run_tapelist(arguments, out, err);
    } else if (name == "tapewav") {
        status = tapejoin::run_tapewav(arguments, out, err);
    } else if (name == "tapescan") {
        status = tapejoin::run_tapescan(arguments, out, err);
    } else {
        err << "the page knows no tool called " << name << "\n";
    }
    keep_output(out, err);
    return status;
}

// Appends the BIN file `bin_name` to the image `cas_name` as tapejoin does
// when run as `tapejoin CAS BIN [-nh] [TAPENAME]`. The tape name is taken as
// given, even one tapejoin's command line would read as an option or an image
// name; an empty one leaves tapejoin's own. Messages go to web_out().
int web_tapejoin(const char* cas_name, const char* bin_name, int no_header, const char* tape_name) {
    page().arguments.clear();
    // A name that begins with '-' goes as ./NAME, as it would be typed in a shell, so it is not read as an
    // option.
    const auto as_name = [](const std::string& name) { return name.starts_with('-') ? "./" + name : name; };
    std::vector<std::string> arguments{as_name(cas_name), as_name(bin_name)};
    if (no_header != 0) {
        arguments.emplace_back("-nh");
    }
    std::ostringstream out;
    const std::ostringstream err;
    // The 64 KiB program image lives on the heap, not on the page's small stack.
    auto state = std::make_unique<tapejoin::RunState>();
    const bool walked = tapejoin::parse_arguments(*state, arguments, out);
    int status = tapejoin::EXIT_NOT_SAVED;
    if (state->names_given == 0) {
        out << "No legal filename!\n";
    } else if (!walked) {
        out << "Some sort of parameter error....\n";
    } else {
        if (*tape_name != '\0') {
            state->tape_name = tape_name;
        }
        status = tapejoin::save_cassette(*state, out) ? tapejoin::EXIT_SAVED : tapejoin::EXIT_NOT_SAVED;
    }
    keep_output(out, err);
    return status;
}

// Starts hearing a live recording at `sample_rate`; web_out() has what is heard.
void web_listen_start(double sample_rate) {
    page().hearing = std::make_unique<tapejoin::LiveHearing>(sample_rate);
    page().out.clear();
    page().err.clear();
}

// Hears `count` more samples; web_out() has the rows of the blocks they completed.
void web_listen(const float* samples, int count) {
    if (!page().hearing || count <= 0) {
        page().out.clear();
        return;
    }
    page().out = page().hearing->take({samples, static_cast<std::size_t>(count)});
}

// Ends the recording: the image heard is written to `cas_name` and web_out()
// has the last rows and the listing, as tapescan prints them; tapescan's exit status.
int web_listen_stop(const char* cas_name) {
    if (!page().hearing) {
        page().out.clear();
        page().err = "nothing is being heard\n";
        return tapejoin::TAPESCAN_TROUBLE;
    }
    std::ostringstream out;
    std::ostringstream err;
    const int status = page().hearing->finish(cas_name, out, err);
    page().hearing.reset();
    keep_output(out, err);
    return status;
}

const char* web_out() {
    return page().out.c_str();
}

const char* web_err() {
    return page().err.c_str();
}

}  // extern "C"
