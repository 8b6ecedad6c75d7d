#include "tape_images.h"

#include <cctype>

#include "cassette_writer.h"

namespace testing_support {

using tapejoin::FaultKind;

Bytes cassette_image(std::initializer_list<ProgramOnTape> programs) {
    tapejoin::ByteSink out;
    for (const ProgramOnTape& program : programs) {
        tapejoin::write_cassette_file(out, program.data, program.name, program.load_address,
                                      static_cast<std::uint32_t>(program.data.size()), program.exec_address);
    }
    return out;
}

Bytes shifted_by_bits(const Bytes& image, unsigned shift, bool filler) {
    std::vector<bool> bits(shift, filler);
    for (const std::uint8_t byte : image) {
        for (unsigned b = 0; b < 8; ++b) bits.push_back(((byte >> b) & 1U) != 0);
    }
    Bytes out((bits.size() + 7) / 8, 0);
    for (std::size_t i = 0; i < bits.size(); ++i) {
        if (bits[i]) out[i / 8] = static_cast<std::uint8_t>(out[i / 8] | (1U << (i % 8)));
    }
    return out;
}

Bytes two_file_image() {
    return cassette_image(
        {{pattern(300, 3), "ALPHA", 0x0E00, 0x0E01}, {pattern(10, 4), "BETA", 0x2000, 0x2002}});
}

Bytes gapped_file_image() {
    return join({repeat(0x55, 128), hex("3C 00 0F 44 41 54 41 20 20 20 20 01 00 FF 00 00 00 00 A9"),
                 repeat(0x55, 16), hex("3C 01 02 AA BB 68"), repeat(0x55, 16), hex("3C 01 01 10 12"),
                 repeat(0x55, 16), hex("3C FF 00 FF")});
}

Bytes flipped(Bytes image, std::size_t at, std::uint8_t mask) {
    image.at(at) ^= mask;
    return image;
}

Bytes cut(Bytes image, std::size_t size) {
    image.resize(size);
    return image;
}

Bytes inserted(Bytes image, std::size_t at, const Bytes& extra) {
    image.insert(image.begin() + static_cast<std::ptrdiff_t>(at), extra.begin(), extra.end());
    return image;
}

Bytes erased(Bytes image, std::size_t at, std::size_t count) {
    image.erase(image.begin() + static_cast<std::ptrdiff_t>(at),
                image.begin() + static_cast<std::ptrdiff_t>(at + count));
    return image;
}

std::vector<DamageCase> damage_cases() {
    using namespace two_files;
    const Bytes sound = two_file_image();
    return {
        {"sound", sound, {}, {ALPHA_NAMEFILE, BETA_NAMEFILE}},
        {"flipped data byte",
         flipped(sound, ALPHA_FIRST_DATA + 3 + 10),
         {{FaultKind::bad_checksum, ALPHA_FIRST_DATA, 1}},
         {ALPHA_NAMEFILE, BETA_NAMEFILE}},
        {"flipped high bit in the last data block of a file",
         flipped(sound, ALPHA_SECOND_DATA + 3 + 44, 0x80),
         {{FaultKind::bad_checksum, ALPHA_SECOND_DATA, 1}},
         {ALPHA_NAMEFILE, BETA_NAMEFILE}},
        {"flipped checksum byte",
         flipped(sound, BETA_DATA + 3 + 10),
         {{FaultKind::bad_checksum, BETA_DATA, 2}},
         {ALPHA_NAMEFILE, BETA_NAMEFILE}},
        {"cut inside a data block",
         cut(sound, BETA_DATA + 5),
         {{FaultKind::cut_short, BETA_DATA, 2}, {FaultKind::file_without_end, BETA_NAMEFILE, 2}},
         {ALPHA_NAMEFILE, BETA_NAMEFILE}},
        {"cut after a block's length byte",
         cut(sound, ALPHA_FIRST_DATA + 3),
         {{FaultKind::cut_short, ALPHA_FIRST_DATA, 1}, {FaultKind::file_without_end, ALPHA_NAMEFILE, 1}},
         {ALPHA_NAMEFILE}},
        {"cut inside the last end-of-file block",
         cut(sound, BETA_END_OF_FILE + 2),
         {{FaultKind::cut_short, BETA_END_OF_FILE, 2}, {FaultKind::file_without_end, BETA_NAMEFILE, 2}},
         {ALPHA_NAMEFILE, BETA_NAMEFILE}},
        {"junk between files",
         inserted(sound, BETA_START, hex("01 02 03 3C 04")),
         {{FaultKind::not_a_block, BETA_START, std::nullopt}},
         {ALPHA_NAMEFILE, BETA_NAMEFILE + 5}},
        {"lost end-of-file block",
         erased(sound, ALPHA_END_OF_FILE, 4),
         {{FaultKind::file_without_end, ALPHA_NAMEFILE, 1}},
         {ALPHA_NAMEFILE, BETA_NAMEFILE - 4}},
        {"data block before any file",
         join({repeat(0x55, 2), hex("3C 01 01 FE 00 55")}),
         {{FaultKind::block_outside_file, 2, std::nullopt}},
         {}},
        {"end-of-file block before any file",
         hex("3C FF 00 FF"),
         {{FaultKind::block_outside_file, 0, std::nullopt}},
         {}},
        {"namefile block of 3 bytes",
         join({repeat(0x55, 4), hex("3C 00 03 41 42 43 C9 55 3C FF 00 FF 55")}),
         {{FaultKind::namefile_length, 4, 1}},
         {4}},
        {"block of unknown type",
         inserted(sound, ALPHA_END_OF_FILE, hex("3C 07 00 07 55")),
         {{FaultKind::unknown_block_type, ALPHA_END_OF_FILE, 1}},
         {ALPHA_NAMEFILE, BETA_NAMEFILE + 5}},
        {"only junk", hex("00 01 02 03"), {{FaultKind::not_a_block, 0, std::nullopt}}, {}},
        {"empty image", {}, {}, {}},
    };
}

std::string test_name(const char* title) {
    std::string name;
    for (const char c : std::string(title)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

std::string expected_fault_line(const ExpectedFault& fault) {
    std::string line = "fault at offset " + std::to_string(fault.offset);
    if (fault.file) line += " (file " + std::to_string(*fault.file) + ")";
    line += ": ";
    switch (fault.kind) {
        case FaultKind::bad_checksum: return line + "block checksum does not match";
        case FaultKind::namefile_length: return line + "namefile block is not 15 bytes";
        case FaultKind::block_outside_file: return line + "block outside a file";
        case FaultKind::file_without_end: return line + "file has no end-of-file block";
        case FaultKind::cut_short: return line + "block cut short by the end of the image";
        case FaultKind::not_a_block: return line + "bytes that are neither leader nor a block";
        case FaultKind::unknown_block_type: return line + "block of unknown type";
    }
    return line + "?";
}

}  // namespace testing_support
