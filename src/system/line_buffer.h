// Lines gathered and written to a stream a piece at a time: an image of
// nothing but faults makes lines by the million, and the error stream writes
// each piece it is given at once.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>

namespace tapejoin {

class LineBuffer {
public:
    LineBuffer(std::ostream& to, std::size_t piece);
    // Lines for a second stream kept in step with `leading`'s: the two count
    // as one against the piece, and `leading`'s lines always go out first.
    LineBuffer(std::ostream& to, LineBuffer& leading);
    LineBuffer(const LineBuffer&) = delete;
    LineBuffer(LineBuffer&&) = delete;
    LineBuffer& operator=(const LineBuffer&) = delete;
    LineBuffer& operator=(LineBuffer&&) = delete;
    ~LineBuffer();

    // The line being made: append to it, then end it.
    std::string& line() { return text_; }
    // Ends the line, and writes what is held once it makes a piece.
    void end_line();
    // Writes what is held.
    void flush();

private:
    [[nodiscard]] std::size_t held() const;
    void write();

    std::ostream& to_;
    std::size_t piece_;
    LineBuffer* leading_ = nullptr;
    LineBuffer* trailing_ = nullptr;
    std::string text_;
};

}  // namespace tapejoin
