#include "relay_buffer.h"

#include <algorithm>
#include <cstring>

namespace tapejoin {
namespace {

std::span<const std::uint8_t> as_bytes(const char* bytes, std::size_t count) {
    return {reinterpret_cast<const std::uint8_t*>(bytes), count};
}

}  // namespace

RelayBuffer::int_type RelayBuffer::underflow() {
    if (gptr() < egptr()) {
        return traits_type::to_int_type(*gptr());
    }
    in_.read(piece_.data(), static_cast<std::streamsize>(piece_.size()));
    const auto got = static_cast<std::size_t>(in_.gcount());
    if (got == 0) {
        return traits_type::eof();
    }
    arrived(as_bytes(piece_.data(), got));
    setg(piece_.data(), piece_.data(), piece_.data() + got);
    return traits_type::to_int_type(*gptr());
}

std::streamsize RelayBuffer::xsgetn(char* into, std::streamsize count) {
    const std::streamsize buffered = std::min<std::streamsize>(egptr() - gptr(), count);
    if (buffered > 0) {
        std::memcpy(into, gptr(), static_cast<std::size_t>(buffered));
        gbump(static_cast<int>(buffered));
    }
    if (buffered == count) {
        return count;
    }
    in_.read(into + buffered, count - buffered);
    const auto got = static_cast<std::size_t>(in_.gcount());
    arrived(as_bytes(into + buffered, got));
    return buffered + static_cast<std::streamsize>(got);
}

}  // namespace tapejoin
