#include "cassette_reader.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <streambuf>

#include "cassette_writer.h"
#include "support/hex.h"

using namespace tapejoin;
using testing_support::Bytes;
using testing_support::hex;
using testing_support::join;
using testing_support::repeat;

namespace {

// Two files by hand-counted layout:
//   ALPHA (300 bytes): namefile at 512, data blocks at 1043 (255 bytes) and 1310 (45),
//                      end-of-file block at 1367, final leader byte at 1371.
//   BETA (10 bytes):   namefile at 1884, data block at 2415, end-of-file block at 2437; 2442 in all.
Bytes two_files() {
    ByteSink out;
    write_cassette_file(out, testing_support::pattern(300, 3), "ALPHA", 0x0E00, 300, 0x0E01);
    write_cassette_file(out, testing_support::pattern(10, 4), "BETA", 0x2000, 10, 0x2002);
    return out;
}

struct Found {
    std::vector<FileSummary> files;
    std::vector<Fault> faults;
};

class Recorder : public TapeVisitor {
public:
    explicit Recorder(Found& found) : found_(found) {}
    void file_ended(const FileSummary& file) override { found_.files.push_back(file); }
    void fault_found(const Fault& fault) override { found_.faults.push_back(fault); }

private:
    Found& found_;
};

Found read(const Bytes& image) {
    Found found;
    std::istringstream in(std::string(image.begin(), image.end()));
    Recorder recorder(found);
    EXPECT_EQ(read_cassette(in, recorder), ReadOutcome::read_whole);
    return found;
}

struct FaultExpected {
    FaultKind kind;
    std::uint64_t offset;
    std::optional<std::size_t> file;
};

struct DamageCase {
    const char* title;
    Bytes image;
    std::vector<FaultExpected> faults;
    std::vector<std::uint64_t> file_offsets;
};

Bytes flipped(Bytes image, std::size_t at) {
    image[at] ^= 0x01;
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
    const Bytes sound = two_files();
    return {
        {"sound", sound, {}, {512, 1884}},
        {"flipped data byte",
         flipped(sound, 1043 + 3 + 10),
         {{FaultKind::bad_checksum, 1043, 1}},
         {512, 1884}},
        {"flipped checksum byte",
         flipped(sound, 2415 + 3 + 10),
         {{FaultKind::bad_checksum, 2415, 2}},
         {512, 1884}},
        {"cut inside a data block",
         cut(sound, 2420),
         {{FaultKind::cut_short, 2415, 2}, {FaultKind::file_without_end, 1884, 2}},
         {512, 1884}},
        {"cut after a block's length byte",
         cut(sound, 1046),
         {{FaultKind::cut_short, 1043, 1}, {FaultKind::file_without_end, 512, 1}},
         {512}},
        {"junk between files",
         inserted(sound, 1372, hex("01 02 03 3C 04")),
         {{FaultKind::not_a_block, 1372, std::nullopt}},
         {512, 1889}},
        {"lost end-of-file block",
         erased(sound, 1367, 4),
         {{FaultKind::file_without_end, 512, 1}},
         {512, 1880}},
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
         inserted(sound, 1367, hex("3C 07 00 07 55")),
         {{FaultKind::unknown_block_type, 1367, 1}},
         {512, 1889}},
        {"only junk", hex("00 01 02 03"), {{FaultKind::not_a_block, 0, std::nullopt}}, {}},
        {"empty image", {}, {}, {}},
    };
}

class Damage : public ::testing::TestWithParam<DamageCase> {};

void PrintTo(const DamageCase& c, std::ostream* os) {
    *os << c.title;
}

}  // namespace

TEST_P(Damage, FaultsStandWhereTheyStart) {
    const Found found = read(GetParam().image);
    ASSERT_EQ(found.faults.size(), GetParam().faults.size());
    for (std::size_t i = 0; i < found.faults.size(); ++i) {
        EXPECT_EQ(describe(found.faults[i].kind), describe(GetParam().faults[i].kind)) << "fault " << i;
        EXPECT_EQ(found.faults[i].offset, GetParam().faults[i].offset) << "fault " << i;
        EXPECT_EQ(found.faults[i].file_number, GetParam().faults[i].file) << "fault " << i;
    }
    std::vector<std::uint64_t> offsets;
    for (const auto& file : found.files) offsets.push_back(file.offset);
    EXPECT_EQ(offsets, GetParam().file_offsets);
}

INSTANTIATE_TEST_SUITE_P(Images, Damage, ::testing::ValuesIn(damage_cases()), [](const auto& info) {
    std::string name;
    for (const char c : std::string(info.param.title)) name += std::isalnum(c) ? c : '_';
    return name;
});

TEST(CassetteReader, SummarisesEachFile) {
    const Found found = read(two_files());
    ASSERT_EQ(found.files.size(), 2U);
    const FileSummary& alpha = found.files[0];
    EXPECT_EQ(alpha.number, 1U);
    EXPECT_EQ(std::string(alpha.info.name.begin(), alpha.info.name.end()), "ALPHA   ");
    EXPECT_EQ(alpha.info.file_type, 2);
    EXPECT_EQ(alpha.info.load_address, 0x0E00);
    EXPECT_EQ(alpha.info.exec_address, 0x0E01);
    EXPECT_EQ(alpha.data_length, 300U);
    EXPECT_EQ(alpha.data_blocks, 2U);
    EXPECT_TRUE(alpha.has_end);
    EXPECT_EQ(alpha.faults, 0U);
    EXPECT_EQ(found.files[1].data_length, 10U);
}

TEST(CassetteReader, BlocksAcrossItsReadingPiecesAreWhole) {
    // Several hundred KiB, so that blocks straddle the pieces the reader takes.
    ByteSink image;
    for (unsigned i = 0; i < 6; ++i) {
        write_cassette_file(image, testing_support::pattern(65535, i), "BIG", 0, 65535, 0);
    }
    const Found found = read(image);
    EXPECT_TRUE(found.faults.empty());
    ASSERT_EQ(found.files.size(), 6U);
    for (const auto& file : found.files) EXPECT_EQ(file.data_length, 65535U);
}

// Hands out two leader bytes, then fails as a bad disk would.
class FailingBuffer : public std::streambuf {
protected:
    int_type underflow() override {
        if (handed_out_) throw std::runtime_error("read error");
        handed_out_ = true;
        setg(bytes_, bytes_, bytes_ + 2);
        return traits_type::to_int_type(bytes_[0]);
    }

private:
    char bytes_[2] = {0x55, 0x55};
    bool handed_out_ = false;
};

TEST(CassetteReader, ReadErrorIsReported) {
    FailingBuffer buffer;
    std::istream in(&buffer);
    Found found;
    Recorder recorder(found);
    EXPECT_EQ(read_cassette(in, recorder), ReadOutcome::read_failed);
}
