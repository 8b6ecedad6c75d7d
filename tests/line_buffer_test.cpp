// Lines held for a stream: when they go out, and in which order when two
// streams are kept in step.
#include "line_buffer.h"

#include <gtest/gtest.h>

#include <ostream>
#include <streambuf>
#include <string>

using namespace tapejoin;

namespace {

// A stream whose every write lands in one shared log, marked with the stream's name.
class LoggedBuffer : public std::streambuf {
public:
    LoggedBuffer(std::string& log, char name) : log_(log), name_(name) {}

protected:
    std::streamsize xsputn(const char* text, std::streamsize count) override {
        log_ += name_;
        log_ += '[';
        log_.append(text, static_cast<std::size_t>(count));
        log_ += ']';
        return count;
    }
    int_type overflow(int_type c) override {
        const char one = traits_type::to_char_type(c);
        return xsputn(&one, 1) == 1 ? c : traits_type::eof();
    }

private:
    std::string& log_;
    char name_;
};

struct Streams {
    std::string log;
    LoggedBuffer out_buffer{log, 'o'};
    LoggedBuffer err_buffer{log, 'e'};
    std::ostream out{&out_buffer};
    std::ostream err{&err_buffer};
};

void add(LineBuffer& lines, const std::string& text) {
    lines.line().append(text);
    lines.end_line();
}

}  // namespace

TEST(LineBuffer, HoldsLinesUntilTheyMakeAPiece) {
    Streams s;
    LineBuffer lines(s.out, 10);
    add(lines, "abc");  // 4 bytes held
    EXPECT_EQ(s.log, "");
    add(lines, "defgh");  // 10: a piece
    EXPECT_EQ(s.log, "o[abc\ndefgh\n]");
    add(lines, "i");
    EXPECT_EQ(s.log, "o[abc\ndefgh\n]");
    lines.flush();
    EXPECT_EQ(s.log, "o[abc\ndefgh\n]o[i\n]");
}

TEST(LineBuffer, TwoStreamsInStepCountTogetherAndTheLeadingGoesFirst) {
    Streams s;
    LineBuffer out(s.out, 10);
    LineBuffer err(s.err, out);
    add(err, "e1");  // 3 held
    add(out, "o1");  // 6
    EXPECT_EQ(s.log, "");
    add(err, "e2x");  // 10 between them: both go, the output first
    EXPECT_EQ(s.log, "o[o1\n]e[e1\ne2x\n]");
    s.log.clear();
    add(err, "e3");
    add(out, "o2o2o2");  // 10, ended on the leading side: both go all the same
    EXPECT_EQ(s.log, "o[o2o2o2\n]e[e3\n]");
}

TEST(LineBuffer, WhatIsHeldGoesOutWhenTheBuffersGo) {
    Streams s;
    {
        LineBuffer out(s.out, 4096);
        LineBuffer err(s.err, out);
        add(out, "row");
        add(err, "trouble");
        add(out, "another row");
        EXPECT_EQ(s.log, "");
    }
    EXPECT_EQ(s.log, "o[row\nanother row\n]e[trouble\n]");
}
