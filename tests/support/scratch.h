// A fresh folder per test, and whole-file reads and writes in binary mode.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "hex.h"

namespace testing_support {

class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

void write_file(const std::filesystem::path& path, const Bytes& bytes);
// The file's bytes, or nothing when it does not exist.
std::optional<Bytes> read_file(const std::filesystem::path& path);
// The file's bytes as text; empty when it does not exist.
std::string read_text(const std::filesystem::path& path);
// The names of everything in `folder`, sorted.
std::vector<std::string> names_in(const std::filesystem::path& folder);

}  // namespace testing_support
