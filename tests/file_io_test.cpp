// The system layer's files: reading with seeks and large reads, a new file
// that never overwrites and never outlives a failure, a replacement that
// stands only once committed, and the reasons a failure gives.
#include <gtest/gtest.h>

#include <iterator>

#include "file_io.h"
#include "support/hex.h"
#include "support/scratch.h"

using tapejoin::InputFile;
using tapejoin::OutputFile;
using tapejoin::OutputKind;
using tapejoin::OutputStatus;
using testing_support::Bytes;
using testing_support::hex;

namespace {

Bytes read_all(std::istream& in) {
    Bytes bytes;
    char c = 0;
    while (in.get(c)) bytes.push_back(static_cast<std::uint8_t>(c));
    return bytes;
}

std::size_t entries_in(const std::filesystem::path& folder) {
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()));
}

}  // namespace

TEST(InputFile, ReadsSeeksAndRereads) {
    testing_support::ScratchDir dir;
    const Bytes bytes =
        testing_support::pattern(200'000, 3);  // larger than the read piece, so large reads pass by it
    testing_support::write_file(dir.path() / "a.cas", bytes);
    InputFile file(dir.file("a.cas"));
    ASSERT_TRUE(file.is_open());
    std::istream& in = file.stream();

    Bytes head(10);
    in.read(reinterpret_cast<char*>(head.data()), 10);
    EXPECT_EQ(head, Bytes(bytes.begin(), bytes.begin() + 10));
    EXPECT_EQ(in.tellg(), 10);
    in.seekg(5);
    EXPECT_EQ(in.get(), bytes[5]);

    Bytes rest(bytes.size() - 6);
    in.read(reinterpret_cast<char*>(rest.data()), static_cast<std::streamsize>(rest.size()));
    EXPECT_EQ(in.gcount(), static_cast<std::streamsize>(rest.size()));
    EXPECT_TRUE(rest == Bytes(bytes.begin() + 6, bytes.end()));
    EXPECT_EQ(in.get(), std::char_traits<char>::eof());
    EXPECT_FALSE(in.bad());

    in.clear();
    EXPECT_EQ(static_cast<std::uint64_t>(in.seekg(0, std::ios::end).tellg()), bytes.size());
    in.seekg(0);
    EXPECT_TRUE(read_all(in) == bytes);
}

TEST(InputFile, SaysWhyItCannotOpen) {
    testing_support::ScratchDir dir;
    const InputFile missing(dir.file("missing.cas"));
    EXPECT_FALSE(missing.is_open());
    EXPECT_EQ(missing.reason(), "No such file or directory");
    EXPECT_FALSE(missing.identity());
    InputFile folder(dir.path().string());
    EXPECT_FALSE(folder.is_open());
    EXPECT_EQ(folder.reason(), "Is a directory");
    EXPECT_FALSE(folder.stream().good());
}

TEST(InputFile, IdentityIsTheFileNotTheName) {
    testing_support::ScratchDir dir;
    testing_support::write_file(dir.path() / "a.cas", hex("01"));
    testing_support::write_file(dir.path() / "b.cas", hex("01"));
    std::filesystem::create_hard_link(dir.path() / "a.cas", dir.path() / "same.cas");
    const InputFile a(dir.file("a.cas"));
    const InputFile same(dir.file("same.cas"));
    const InputFile b(dir.file("b.cas"));
    ASSERT_TRUE(a.identity() && same.identity() && b.identity());
    EXPECT_EQ(*a.identity(), *same.identity());
    EXPECT_NE(*a.identity(), *b.identity());
}

TEST(NewFile, StandsOnlyOnceCommitted) {
    testing_support::ScratchDir dir;
    {
        OutputFile file(dir.file("kept.bin"), OutputKind::new_file);
        ASSERT_TRUE(file.is_open()) << file.reason();
        EXPECT_TRUE(file.write(hex("01 02")));
        EXPECT_TRUE(file.write(testing_support::pattern(300'000, 1)));
        EXPECT_TRUE(file.commit());
    }
    Bytes expected = hex("01 02");
    const Bytes big = testing_support::pattern(300'000, 1);
    expected.insert(expected.end(), big.begin(), big.end());
    EXPECT_TRUE(testing_support::read_file(dir.path() / "kept.bin") == expected);
    {
        OutputFile file(dir.file("dropped.bin"), OutputKind::new_file);
        ASSERT_TRUE(file.is_open());
        EXPECT_TRUE(file.write(hex("01 02")));
    }  // never committed
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "dropped.bin"));
    EXPECT_EQ(entries_in(dir.path()), 1U);
}

TEST(NewFile, NeverOverwritesOrFollowsALink) {
    testing_support::ScratchDir dir;
    testing_support::write_file(dir.path() / "taken.bin", hex("AA"));
    {
        OutputFile file(dir.file("taken.bin"), OutputKind::new_file);
        EXPECT_EQ(file.status(), OutputStatus::exists);
        EXPECT_FALSE(file.write(hex("01")));
        EXPECT_FALSE(file.commit());
    }
    EXPECT_EQ(testing_support::read_file(dir.path() / "taken.bin"), hex("AA"));
#ifndef _WIN32
    std::filesystem::create_symlink("elsewhere.bin", dir.path() / "dangling.bin");
    const OutputFile file(dir.file("dangling.bin"), OutputKind::new_file);
    EXPECT_EQ(file.status(), OutputStatus::exists);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "elsewhere.bin"));
#endif
    const OutputFile nowhere(dir.file("missing/a.bin"), OutputKind::new_file);
    EXPECT_EQ(nowhere.status(), OutputStatus::failed);
    EXPECT_EQ(nowhere.reason(), "No such file or directory");
}

TEST(Replacement, TheOldFileStaysUntilCommitAndNoTemporaryOutlivesIt) {
    testing_support::ScratchDir dir;
    testing_support::write_file(dir.path() / "out.wav", hex("AA BB"));
    {
        OutputFile file(dir.file("out.wav"), OutputKind::replacement);
        ASSERT_TRUE(file.is_open()) << file.reason();
        EXPECT_TRUE(file.write(hex("01 02 03")));
        EXPECT_EQ(testing_support::read_file(dir.path() / "out.wav"), hex("AA BB"));
    }
    EXPECT_EQ(testing_support::read_file(dir.path() / "out.wav"), hex("AA BB"));
    EXPECT_EQ(entries_in(dir.path()), 1U);
    {
        OutputFile file(dir.file("out.wav"), OutputKind::replacement);
        EXPECT_TRUE(file.write(hex("01 02 03")));
        EXPECT_TRUE(file.commit());
    }
    EXPECT_EQ(testing_support::read_file(dir.path() / "out.wav"), hex("01 02 03"));
    EXPECT_EQ(entries_in(dir.path()), 1U);
}

TEST(Replacement, RefusesTheInputItself) {
    testing_support::ScratchDir dir;
    testing_support::write_file(dir.path() / "t.cas", hex("55 3C"));
    const InputFile input(dir.file("t.cas"));
    const OutputFile file(dir.file("t.cas"), OutputKind::replacement, input.identity());
    EXPECT_EQ(file.status(), OutputStatus::same_as_input);
    const OutputFile other(dir.file("other.wav"), OutputKind::replacement, input.identity());
    EXPECT_TRUE(other.is_open());
}
