// Readers see an image before or after an append, never inside one: each takes
// a shared lock while it reads, which waits for the appender's exclusive lock,
// and gives up with a reason on a writer that stays stuck.
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <sstream>
#include <thread>

#include "file_io.h"
#include "platform.h"
#include "support/scratch.h"
#include "support/tape_images.h"
#include "tapelist_command.h"
#include "tapescan_command.h"
#include "tapewav_command.h"

using testing_support::Bytes;

namespace {

// The image's first `before` bytes stand in the file; an append under way,
// holding the exclusive lock, has written up to `middle` and then pauses.
class AppendUnderWay {
public:
    AppendUnderWay(const std::filesystem::path& path, const Bytes& whole, std::size_t before,
                   std::size_t middle)
        : whole_(whole), middle_(middle) {
        testing_support::write_file(
            path, Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(before)));
        file_ = tapejoin::platform::open_for_append(path.string());
        EXPECT_TRUE(file_.has_value());
        EXPECT_TRUE(tapejoin::platform::lock_exclusive(*file_));
        EXPECT_TRUE(
            tapejoin::platform::write_at_end(*file_, std::span(whole).subspan(before, middle - before)));
    }
    AppendUnderWay(const AppendUnderWay&) = delete;
    AppendUnderWay& operator=(const AppendUnderWay&) = delete;
    ~AppendUnderWay() { finish(); }

    // Writes the rest and lets the lock go.
    void finish() {
        if (file_) {
            EXPECT_TRUE(tapejoin::platform::write_at_end(*file_, std::span(whole_).subspan(middle_)));
            EXPECT_TRUE(tapejoin::platform::close(*file_));
            file_.reset();
        }
    }

private:
    Bytes whole_;
    std::size_t middle_;
    std::optional<tapejoin::platform::FileHandle> file_;
};

constexpr std::chrono::milliseconds kPause{150};

Bytes read_all(std::istream& in) {
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(ReadingLock, AReaderWaitsForTheAppendAndSeesItWhole) {
    testing_support::ScratchDir dir;
    const Bytes image = testing_support::two_file_image();
    AppendUnderWay append(dir.path() / "t.cas", image, testing_support::two_files::BETA_START,
                          testing_support::two_files::BETA_DATA);
    auto reading = std::async(std::launch::async, [&] {
        tapejoin::InputFile file(dir.file("t.cas"));
        return file.is_open() ? read_all(file.stream()) : Bytes{};
    });
    EXPECT_EQ(reading.wait_for(kPause), std::future_status::timeout) << "the reader did not wait";
    append.finish();
    EXPECT_TRUE(reading.get() == image);
}

TEST(ReadingLock, AWriterThatStaysStuckIsReportedNotWaitedForForEver) {
    testing_support::ScratchDir dir;
    const Bytes image = testing_support::two_file_image();
    AppendUnderWay append(dir.path() / "t.cas", image, testing_support::two_files::BETA_START,
                          testing_support::two_files::BETA_DATA);
    const tapejoin::InputFile file(dir.file("t.cas"), std::chrono::milliseconds(50));
    EXPECT_FALSE(file.is_open());
    EXPECT_EQ(file.reason(), "another program has been writing it for over 50 ms");
}

TEST(ReadingLock, APipeOrDeviceTakesNoLockAndIsReadAtOnce) {
#ifdef _WIN32
    const char* device = "NUL";
#else
    const char* device = "/dev/null";
#endif
    tapejoin::InputFile file(device, std::chrono::milliseconds(0));
    ASSERT_TRUE(file.is_open()) << file.reason();
    EXPECT_TRUE(read_all(file.stream()).empty());
}

// Each tool that reads an image, run while an append is under way on it:
// it waits, and finds the image whole.
struct ToolCase {
    const char* title;
    std::function<int(std::span<const std::string>, std::ostream&, std::ostream&)> command;
    std::vector<std::string> arguments;  // names inside the scratch folder
};

void PrintTo(const ToolCase& c, std::ostream* os) {
    *os << c.title;
}

class ToolReadingLock : public ::testing::TestWithParam<ToolCase> {};

TEST_P(ToolReadingLock, FindsTheImageWholeAfterTheAppend) {
    testing_support::ScratchDir dir;
    AppendUnderWay append(dir.path() / "t.cas", testing_support::two_file_image(),
                          testing_support::two_files::BETA_START, testing_support::two_files::BETA_DATA);
    std::vector<std::string> arguments;
    for (const std::string& name : GetParam().arguments) arguments.push_back(dir.file(name));
    std::ostringstream out;
    std::ostringstream err;
    auto run = std::async(std::launch::async, [&] { return GetParam().command(arguments, out, err); });
    std::this_thread::sleep_for(kPause);
    append.finish();
    EXPECT_EQ(run.get(), 0) << out.str() << err.str();
    EXPECT_EQ(err.str(), "");
}

INSTANTIATE_TEST_SUITE_P(Tools, ToolReadingLock,
                         ::testing::Values(ToolCase{"tapelist", tapejoin::run_tapelist, {"t.cas"}},
                                           ToolCase{"tapewav", tapejoin::run_tapewav, {"t.cas", "t.wav"}},
                                           ToolCase{
                                               "tapescan", tapejoin::run_tapescan, {"t.cas", "back.cas"}}),
                         [](const auto& info) { return std::string(info.param.title); });
