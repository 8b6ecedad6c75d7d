// A stream buffer over another stream: it reads in large pieces, hands a large
// read straight through without a second copy, and lets a subclass see every
// byte as it arrives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <span>
#include <streambuf>
#include <vector>

namespace tapejoin {

class RelayBuffer : public std::streambuf {
public:
    explicit RelayBuffer(std::istream& in) : in_(in) {}

    // The stream below reported an error.
    [[nodiscard]] bool failed() const { return in_.bad(); }

protected:
    // Every byte read from the stream below, once, in order.
    virtual void arrived(std::span<const std::uint8_t> /*bytes*/) {}

    int_type underflow() override;
    std::streamsize xsgetn(char* into, std::streamsize count) override;

private:
    static constexpr std::size_t PIECE_SIZE = std::size_t{64} * 1024;
    std::istream& in_;
    std::vector<char> piece_ = std::vector<char>(PIECE_SIZE);
};

}  // namespace tapejoin
