#include "cassette_reader.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <streambuf>

#include "cassette_writer.h"
#include "support/hex.h"
#include "support/tape_images.h"

using namespace tapejoin;
using testing_support::Bytes;

namespace {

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

class Damage : public ::testing::TestWithParam<testing_support::DamageCase> {};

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

INSTANTIATE_TEST_SUITE_P(Images, Damage, ::testing::ValuesIn(testing_support::damage_cases()),
                         [](const auto& info) { return testing_support::test_name(info.param.title); });

TEST(CassetteReader, SummarisesEachFile) {
    const Found found = read(testing_support::two_file_image());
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

namespace {

class DataRecorder : public TapeVisitor {
public:
    void data_read(const FileSummary& /*file*/, std::span<const std::uint8_t> data) override {
        data_.insert(data_.end(), data.begin(), data.end());
    }
    void fault_found(const Fault& /*fault*/) override { ++faults_; }
    Bytes data_;
    std::size_t faults_ = 0;
};

}  // namespace

TEST(CassetteReader, ABlockReadsTheSameWhereverAPieceEdgeCutsIt) {
    // A file of 70,000 bytes behind 0 to 300 extra leader bytes: every byte of a
    // block, and of the leader before it, lands once on the 64 KiB edge.
    const Bytes data = testing_support::pattern(70000, 5);
    ByteSink file;
    write_cassette_file(file, data, "EDGE", 0, static_cast<std::uint32_t>(data.size()), 0);
    for (std::size_t shift = 0; shift <= 300; ++shift) {
        const Bytes image = testing_support::join({testing_support::repeat(0x55, shift), file});
        std::istringstream in(std::string(image.begin(), image.end()));
        DataRecorder recorder;
        ASSERT_EQ(read_cassette(in, recorder), ReadOutcome::read_whole);
        EXPECT_EQ(recorder.faults_, 0U) << "shift " << shift;
        EXPECT_TRUE(recorder.data_ == data) << "shift " << shift;
    }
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
