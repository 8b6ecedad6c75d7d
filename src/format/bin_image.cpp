#include "bin_image.h"

#include <algorithm>
#include <istream>
#include <ostream>
#include <utility>

#include "cassette_format.h"
#include "file_io.h"

namespace tapejoin {
namespace {

std::uint16_t big_endian_at(const ProgramImage& image, std::size_t high_position) {
    return big_endian_value(image.image_buffer[high_position], image.image_buffer[high_position + 1]);
}

template <std::size_t Size>
void put_big_endian(std::array<std::uint8_t, Size>& to, std::size_t at, std::uint16_t value) {
    const auto bytes = big_endian_bytes(value);
    std::copy(bytes.begin(), bytes.end(), to.begin() + static_cast<std::ptrdiff_t>(at));
}

std::array<std::uint8_t, PREAMBLE_SIZE> preamble(std::uint16_t length, std::uint16_t load_address) {
    std::array<std::uint8_t, PREAMBLE_SIZE> bytes{PREAMBLE_MARKER};
    put_big_endian(bytes, PREAMBLE_LENGTH_AT, length);
    put_big_endian(bytes, PREAMBLE_LOAD_AT, load_address);
    return bytes;
}

// The two bytes between the marker and the execution address are zero.
std::array<std::uint8_t, POSTAMBLE_SIZE> postamble(std::uint16_t exec_address) {
    std::array<std::uint8_t, POSTAMBLE_SIZE> bytes{POSTAMBLE_MARKER};
    put_big_endian(bytes, POSTAMBLE_EXEC_AT, exec_address);
    return bytes;
}

// The postamble's execution address, read as the file's last two bytes
// wherever the file ends. Positions before the buffer's start, which an image
// of fewer than two bytes would need, read as zero.
std::uint16_t last_two_bytes(const ProgramImage& image) {
    static_assert(POSTAMBLE_EXEC_AT + 2 == POSTAMBLE_SIZE);
    const std::uint32_t n = image.image_size;
    const std::uint8_t high = n >= 2 ? image.image_buffer[n - 2] : 0;
    const std::uint8_t low = n >= 1 ? image.image_buffer[n - 1] : 0;
    return big_endian_value(high, low);
}

// The length field of the first segment's preamble.
std::uint16_t first_segment_length(const ProgramImage& image) {
    return big_endian_at(image, PREAMBLE_LENGTH_AT);
}

// Header mode's one demand on a file of `size` bytes just read into the buffer.
bool first_segment_within(const ProgramImage& image, std::size_t size) {
    return size >= PREAMBLE_SIZE && PREAMBLE_SIZE + first_segment_length(image) <= size;
}

}  // namespace

bool load_bin(ProgramImage& image, const std::string& path, bool quiet, bool no_header, std::ostream& out) {
    if (!quiet) {
        out << "Loaded " << path << '\n';
    }
    InputFile file(path);
    if (!file.is_open()) {
        return false;
    }
    // The size by seeking to the end: a pipe, which cannot seek, is refused
    // like a file that is too large.
    std::istream& in = file.stream();
    const std::streamoff size = in.seekg(0, std::ios::end).tellg();
    if (size < 0 || static_cast<std::uint64_t>(size) > MAX_IMAGE_SIZE || !in.seekg(0)) {
        return false;
    }
    // Straight into the buffer: the program is never copied. A read that falls
    // short fails the load, and a failed load ends the walk, so the bytes it
    // left are never used; image_size still describes the last good load.
    const auto wanted = static_cast<std::size_t>(size);
    in.read(reinterpret_cast<char*>(image.image_buffer.data()), static_cast<std::streamsize>(wanted));
    if (static_cast<std::size_t>(in.gcount()) != wanted) {
        return false;
    }
    // One more read must find the end cleanly, not an error.
    static_cast<void>(in.peek());
    if (in.bad()) {
        return false;
    }
    if (!no_header && !first_segment_within(image, wanted)) {
        return false;
    }
    image.image_size = static_cast<std::uint32_t>(wanted);
    image.source = file.identity();
    return true;
}

TapeParams derive_tape_params(const ProgramImage& image, bool no_header) {
    const std::span<const std::uint8_t> buffer(image.image_buffer);
    if (no_header) {
        return TapeParams{buffer.first(image.image_size), image.image_size, 0, 0};
    }
    const std::uint32_t length = first_segment_length(image);
    const std::size_t inside_buffer = std::min<std::size_t>(length, MAX_IMAGE_SIZE - PREAMBLE_SIZE);
    return TapeParams{buffer.subspan(PREAMBLE_SIZE, inside_buffer), length,
                      big_endian_at(image, PREAMBLE_LOAD_AT), last_two_bytes(image)};
}

BinWriter::BinWriter(std::uint16_t load_address, std::uint16_t exec_address, Sink sink)
    : load_address_(load_address), exec_address_(exec_address), sink_(std::move(sink)) {
    piece_.reserve(PREAMBLE_SIZE + MAX_BIN_DATA);
    piece_.resize(PREAMBLE_SIZE);
}

bool BinWriter::add(std::span<const std::uint8_t> data) {
    while (ok_ && !data.empty()) {
        const std::size_t room = PREAMBLE_SIZE + MAX_BIN_DATA - piece_.size();
        const std::size_t taken = std::min(room, data.size());
        piece_.insert(piece_.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(taken));
        data = data.subspan(taken);
        if (piece_.size() == PREAMBLE_SIZE + MAX_BIN_DATA) {
            ok_ = put_segment();
        }
    }
    return ok_;
}

bool BinWriter::finish() {
    if (ok_ && (piece_.size() > PREAMBLE_SIZE || !any_segment_)) {
        ok_ = put_segment();
    }
    if (ok_) {
        ok_ = sink_(postamble(exec_address_));
    }
    return ok_;
}

bool BinWriter::put_segment() {
    const std::size_t length = piece_.size() - PREAMBLE_SIZE;
    const auto head =
        preamble(static_cast<std::uint16_t>(length), static_cast<std::uint16_t>(load_address_ + written_));
    std::copy(head.begin(), head.end(), piece_.begin());
    const bool taken = sink_(piece_);
    written_ += length;
    any_segment_ = true;
    piece_.resize(PREAMBLE_SIZE);
    return taken;
}

std::vector<std::uint8_t> bin_file_bytes(std::span<const std::uint8_t> data, std::uint16_t load_address,
                                         std::uint16_t exec_address) {
    std::vector<std::uint8_t> bytes;
    BinWriter writer(load_address, exec_address, [&bytes](std::span<const std::uint8_t> piece) {
        bytes.insert(bytes.end(), piece.begin(), piece.end());
        return true;
    });
    static_cast<void>(writer.add(data));
    static_cast<void>(writer.finish());
    return bytes;
}

}  // namespace tapejoin
