#include "line_buffer.h"

#include <ostream>

namespace tapejoin {

LineBuffer::LineBuffer(std::ostream& to, std::size_t piece) : to_(to), piece_(piece) {
    text_.reserve(piece);
}

LineBuffer::LineBuffer(std::ostream& to, LineBuffer& leading)
    : to_(to), piece_(leading.piece_), leading_(&leading) {
    leading.trailing_ = this;
}

LineBuffer::~LineBuffer() {
    flush();
    if (leading_ != nullptr) {
        leading_->trailing_ = nullptr;
    }
    if (trailing_ != nullptr) {
        trailing_->leading_ = nullptr;
    }
}

void LineBuffer::end_line() {
    text_ += '\n';
    if (held() >= piece_) {
        flush();
    }
}

void LineBuffer::flush() {
    LineBuffer& first = leading_ != nullptr ? *leading_ : *this;
    first.write();
    LineBuffer* const second = first.trailing_;
    if (second != nullptr && !second->text_.empty()) {
        // What the first stream was given must show before the second's lines.
        first.to_.flush();
        second->write();
    }
}

std::size_t LineBuffer::held() const {
    const LineBuffer& first = leading_ != nullptr ? *leading_ : *this;
    return first.text_.size() + (first.trailing_ != nullptr ? first.trailing_->text_.size() : 0);
}

void LineBuffer::write() {
    if (text_.empty()) {
        return;
    }
    to_.write(text_.data(), static_cast<std::streamsize>(text_.size()));
    text_.clear();
}

}  // namespace tapejoin
