// Where tapewav writes: never over its own image, through a device or FIFO in
// place, through a symbolic link to its target, keeping the permission bits
// of the file it replaces, under a name as long as the system allows, and not
// at all when the audio would not fit in a WAV file.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <thread>

#include "support/hex.h"
#include "support/run_program.h"
#include "support/scratch.h"
#include "support/tape_images.h"
#ifndef _WIN32
#include "support/child_posix.h"
#endif

using testing_support::Bytes;
using testing_support::names_in;

namespace {

testing_support::ProgramResult tapewav(const std::vector<std::string>& arguments,
                                       const testing_support::ScratchDir& dir) {
    return testing_support::run_program(TAPEWAV_EXE, arguments, dir.path());
}

// A folder with t.cas and, as reference.wav, the WAV a plain run makes of it.
struct Rendered {
    testing_support::ScratchDir dir;
    Bytes image = testing_support::two_file_image();
    Bytes wav;
    Rendered() {
        testing_support::write_file(dir.path() / "t.cas", image);
        const auto result = tapewav({"t.cas", "reference.wav"}, dir);
        EXPECT_EQ(result.exit_status, 0) << result.standard_error;
        wav = *testing_support::read_file(dir.path() / "reference.wav");
        std::filesystem::remove(dir.path() / "reference.wav");
    }
};

}  // namespace

struct SameFileCase {
    const char* title;
    const char* output;
    void (*make)(const std::filesystem::path& folder);
};

class SameFile : public ::testing::TestWithParam<SameFileCase> {};

void PrintTo(const SameFileCase& c, std::ostream* os) {
    *os << c.title;
}

TEST_P(SameFile, IsRefusedAndTheImageStays) {
    Rendered run;
    GetParam().make(run.dir.path());
    const auto names_before = names_in(run.dir.path());
    const auto result = tapewav({"t.cas", GetParam().output}, run.dir);
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_EQ(result.standard_error,
              testing_support::console_text("tapewav: " + std::string(GetParam().output) +
                                            " is the same file as t.cas; nothing written\n"));
    EXPECT_EQ(testing_support::read_file(run.dir.path() / "t.cas"), run.image);
    EXPECT_EQ(names_in(run.dir.path()), names_before);
}

std::vector<SameFileCase> same_file_cases() {
    std::vector<SameFileCase> cases{
        {"the_same_name", "t.cas", [](const std::filesystem::path&) {}},
        {"a_path_through_a_folder", "sub/../t.cas",
         [](const std::filesystem::path& folder) { std::filesystem::create_directory(folder / "sub"); }},
        {"a_hard_link", "hard.wav",
         [](const std::filesystem::path& folder) {
             std::filesystem::create_hard_link(folder / "t.cas", folder / "hard.wav");
         }},
    };
#ifndef _WIN32
    cases.push_back({"a_symbolic_link", "link.wav", [](const std::filesystem::path& folder) {
                         std::filesystem::create_symlink("t.cas", folder / "link.wav");
                     }});
#endif
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Names, SameFile, ::testing::ValuesIn(same_file_cases()),
                         [](const auto& info) { return std::string(info.param.title); });

TEST(TapewavOutput, ANameOfTheLongestLengthWorksAndLeavesNoTemporary) {
    Rendered run;
    const std::string name = std::string(251, 'w') + ".wav";  // 255 bytes, the usual limit for one name
    const auto result = tapewav({"t.cas", name}, run.dir);
    EXPECT_EQ(result.exit_status, 0) << result.standard_error;
    EXPECT_EQ(testing_support::read_file(run.dir.path() / name), run.wav);
    EXPECT_EQ(names_in(run.dir.path()), (std::vector<std::string>{"t.cas", name}));
}

TEST(TapewavOutput, AudioTooLongForAWavFileIsRefusedBeforeAnyFileIsMade) {
    // 3.5 million zero bytes: at 96,000 Hz in 16 bits each is eight 1,200 Hz
    // cycles of 80 samples of 2 bytes, 1,280 bytes, and 4.48 GB in all,
    // past the 4 GiB a WAV file can hold.
    testing_support::ScratchDir dir;
    testing_support::write_file(dir.path() / "t.cas",
                                testing_support::cassette_image({{Bytes(3'500'000, 0x00), "HUGE", 0, 0}}));
#ifdef _WIN32
    const auto result = tapewav({"--rate", "96000", "--bits", "16", "t.cas", "out.wav"}, dir);
    const int exit_status = result.exit_status;
    const std::string message = result.standard_error;
#else
    // Under a file-size limit a run that wrote samples first would stop on it.
    testing_support::ChildSetup setup;
    setup.file_size_limit = 1024 * 1024;
    const auto result = testing_support::run_child(
        TAPEWAV_EXE, {"--rate", "96000", "--bits", "16", "t.cas", "out.wav"}, dir.path(), setup);
    const int exit_status = result.exit_status;
    const std::string message = result.standard_error;
#endif
    EXPECT_EQ(exit_status, 2);
    EXPECT_EQ(message, testing_support::console_text("tapewav: t.cas is too long for a WAV file\n"));
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"t.cas"}));
}

// A target the user may not write is refused, as cp refuses it: the reason
// is given, it keeps its bytes and no temporary is left beside it. The
// superuser, whom permissions do not bind, runs the tool as nobody.
struct ReadOnlyCase {
    const char* title;
    const char* program;
    const char* tool;
    const char* output;
};

void PrintTo(const ReadOnlyCase& c, std::ostream* os) {
    *os << c.title;
}

class ReadOnlyTarget : public ::testing::TestWithParam<ReadOnlyCase> {};

TEST_P(ReadOnlyTarget, IsRefusedWithTheReasonAndKeepsItsBytes) {
    namespace fs = std::filesystem;
    testing_support::ScratchDir dir;
    testing_support::write_file(dir.path() / "t.cas", testing_support::two_file_image());
    const auto out = dir.path() / GetParam().output;
    testing_support::write_file(out, testing_support::hex("01 02"));
    fs::permissions(out, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    std::string program = GetParam().program;
    std::vector<std::string> arguments{"t.cas", GetParam().output};
#ifndef _WIN32
    if (geteuid() == 0) {
        if (!fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "no setpriv to drop the superuser's rights";
        fs::permissions(dir.path(), fs::perms::all);
        arguments.insert(arguments.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", program});
        program = "/usr/bin/setpriv";
    }
#endif
    const auto names_before = names_in(dir.path());
    const auto result = testing_support::run_program(program, arguments, dir.path());
    fs::permissions(out, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_EQ(result.standard_error,
              testing_support::console_text(std::string(GetParam().tool) + ": cannot write " +
                                            GetParam().output + ": Permission denied\n"));
    EXPECT_EQ(testing_support::read_file(out), testing_support::hex("01 02"));
    EXPECT_EQ(names_in(dir.path()), names_before);
}

INSTANTIATE_TEST_SUITE_P(Tools, ReadOnlyTarget,
                         ::testing::Values(ReadOnlyCase{"tapewav", TAPEWAV_EXE, "tapewav", "out.wav"},
                                           ReadOnlyCase{"tapescan", TAPESCAN_EXE, "tapescan", "out.cas"}),
                         [](const auto& info) { return std::string(info.param.title); });

#ifndef _WIN32

TEST(TapewavOutput, ADeviceIsWrittenThroughAndStaysADevice) {
    Rendered run;
    const auto result = tapewav({"t.cas", "/dev/null"}, run.dir);
    EXPECT_EQ(result.exit_status, 0) << result.standard_error;
    struct stat facts {};
    ASSERT_EQ(stat("/dev/null", &facts), 0);
    EXPECT_TRUE(S_ISCHR(facts.st_mode));
    EXPECT_EQ(names_in(run.dir.path()), (std::vector<std::string>{"t.cas"}));
}

TEST(TapewavOutput, AFifoReceivesTheWholeWavInPlace) {
    Rendered run;
    const auto fifo = run.dir.path() / "pipe.wav";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    Bytes received;
    std::thread reader([&] { received = *testing_support::read_file(fifo); });
    const auto result = tapewav({"t.cas", "pipe.wav"}, run.dir);
    reader.join();
    EXPECT_EQ(result.exit_status, 0) << result.standard_error;
    EXPECT_TRUE(received == run.wav) << received.size() << " bytes of " << run.wav.size();
    struct stat facts {};
    ASSERT_EQ(stat(fifo.c_str(), &facts), 0);
    EXPECT_TRUE(S_ISFIFO(facts.st_mode));
    EXPECT_EQ(names_in(run.dir.path()), (std::vector<std::string>{"pipe.wav", "t.cas"}));
}

struct StandardOutputCase {
    const char* title;
    const char* shell_tail;  // what the shell does with tapewav's standard output
};

void PrintTo(const StandardOutputCase& standard_output, std::ostream* out) {
    *out << standard_output.title;
}

class StandardOutput : public ::testing::TestWithParam<StandardOutputCase> {};

TEST_P(StandardOutput, DevStdoutCarriesTheWholeWav) {
    Rendered run;
    const std::string command =
        std::string("'") + TAPEWAV_EXE + "' t.cas /dev/stdout" + GetParam().shell_tail;
    const auto result = testing_support::run_program("/bin/sh", {"-c", command}, run.dir.path());
    EXPECT_EQ(result.exit_status, 0) << result.standard_error;
    EXPECT_EQ(testing_support::read_file(run.dir.path() / "got.wav"), run.wav);
    EXPECT_EQ(names_in(run.dir.path()), (std::vector<std::string>{"got.wav", "t.cas"}));
}

INSTANTIATE_TEST_SUITE_P(Shells, StandardOutput,
                         ::testing::Values(StandardOutputCase{"a_pipe", " | cat > got.wav"},
                                           StandardOutputCase{"a_redirected_file", " > got.wav"}),
                         [](const auto& info) { return std::string(info.param.title); });

// A name for one of the process's own descriptors writes through it, where
// it stands: the file behind a shell's redirect is appended to, never
// replaced or cut.
struct DescriptorCase {
    const char* title;
    const char* tool;
    const char* command_tail;  // the output's name and what the shell opens for it
    bool wav;                  // what lands in the log: the WAV file, or tapescan's image
};

void PrintTo(const DescriptorCase& c, std::ostream* os) {
    *os << c.title;
}

class DescriptorName : public ::testing::TestWithParam<DescriptorCase> {};

TEST_P(DescriptorName, WritesThroughTheDescriptorAndKeepsTheFileBehindIt) {
    Rendered run;
    const Bytes old_log = testing_support::hex("6F 6C 64 0A");
    const auto log = run.dir.path() / "log";
    testing_support::write_file(log, old_log);
    struct stat before {};
    ASSERT_EQ(stat(log.c_str(), &before), 0);
    const std::string command = std::string("'") + GetParam().tool + "' t.cas " + GetParam().command_tail;
    const auto result = testing_support::run_program("/bin/sh", {"-c", command}, run.dir.path());
    EXPECT_EQ(result.exit_status, 0) << result.standard_error;
    struct stat after {};
    ASSERT_EQ(stat(log.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the file behind the redirect was replaced";
    EXPECT_TRUE(testing_support::read_file(log) ==
                testing_support::join({old_log, GetParam().wav ? run.wav : run.image}));
    EXPECT_EQ(names_in(run.dir.path()), (std::vector<std::string>{"log", "t.cas"}));
}

INSTANTIATE_TEST_SUITE_P(
    Names, DescriptorName,
    ::testing::Values(DescriptorCase{"dev_stdout", TAPEWAV_EXE, "/dev/stdout >> log", true},
                      DescriptorCase{"dev_stderr", TAPEWAV_EXE, "/dev/stderr 2>> log", true},
                      DescriptorCase{"dev_fd_1", TAPEWAV_EXE, "/dev/fd/1 >> log", true},
                      DescriptorCase{"proc_self_fd_1", TAPEWAV_EXE, "/proc/self/fd/1 >> log", true},
                      DescriptorCase{"dev_fd_3", TAPEWAV_EXE, "/dev/fd/3 3>> log", true},
                      DescriptorCase{"tapescan_dev_fd_3", TAPESCAN_EXE, "/dev/fd/3 3>> log 2> /dev/null",
                                     false}),
    [](const auto& info) { return std::string(info.param.title); });

TEST(TapewavOutput, ASymbolicLinkStaysAndItsTargetIsReplaced) {
    Rendered run;
    std::filesystem::create_directory(run.dir.path() / "sounds");
    testing_support::write_file(run.dir.path() / "sounds" / "old.wav", testing_support::hex("01 02"));
    std::filesystem::create_symlink("sounds/old.wav", run.dir.path() / "link.wav");
    std::filesystem::create_symlink("sounds/new.wav", run.dir.path() / "dangling.wav");

    for (const char* name : {"link.wav", "dangling.wav"}) {
        const auto result = tapewav({"t.cas", name}, run.dir);
        EXPECT_EQ(result.exit_status, 0) << name << ": " << result.standard_error;
        EXPECT_TRUE(std::filesystem::is_symlink(run.dir.path() / name)) << name;
    }
    EXPECT_EQ(testing_support::read_file(run.dir.path() / "sounds" / "old.wav"), run.wav);
    EXPECT_EQ(testing_support::read_file(run.dir.path() / "sounds" / "new.wav"), run.wav);
    EXPECT_EQ(names_in(run.dir.path() / "sounds"), (std::vector<std::string>{"new.wav", "old.wav"}));
    EXPECT_EQ(names_in(run.dir.path()),
              (std::vector<std::string>{"dangling.wav", "link.wav", "sounds", "t.cas"}));
}

TEST(TapewavOutput, AReplacedFileKeepsItsPermissionBits) {
    Rendered run;
    const auto out = run.dir.path() / "out.wav";
    for (const mode_t mode : {mode_t{0640}, mode_t{0604}, mode_t{0755}}) {
        testing_support::write_file(out, testing_support::hex("01"));
        ASSERT_EQ(chmod(out.c_str(), mode), 0);
        const auto result = tapewav({"t.cas", "out.wav"}, run.dir);
        EXPECT_EQ(result.exit_status, 0) << result.standard_error;
        struct stat facts {};
        ASSERT_EQ(stat(out.c_str(), &facts), 0);
        EXPECT_EQ(facts.st_mode & 0777, mode) << std::oct << mode;
        EXPECT_EQ(testing_support::read_file(out), run.wav);
    }
}

TEST(TapewavOutput, AReplacedFileKeepsItsOwnerWhereTheSystemAllows) {
    if (geteuid() != 0) GTEST_SKIP() << "only the superuser may give a file to another owner";
    Rendered run;
    const auto out = run.dir.path() / "out.wav";
    testing_support::write_file(out, testing_support::hex("01"));
    ASSERT_EQ(chown(out.c_str(), 1234, 4321), 0);
    const auto result = tapewav({"t.cas", "out.wav"}, run.dir);
    EXPECT_EQ(result.exit_status, 0) << result.standard_error;
    struct stat facts {};
    ASSERT_EQ(stat(out.c_str(), &facts), 0);
    EXPECT_EQ(facts.st_uid, 1234U);
    EXPECT_EQ(facts.st_gid, 4321U);
    EXPECT_EQ(testing_support::read_file(out), run.wav);
}

TEST(TapewavOutput, AMissingFolderSaysWhy) {
    Rendered run;
    const auto result = tapewav({"t.cas", "missing/out.wav"}, run.dir);
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_EQ(result.standard_error, "tapewav: cannot write missing/out.wav: No such file or directory\n");
}

TEST(TapewavOutput, AFolderThatCannotBeWrittenSaysWhy) {
    if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
    Rendered run;
    std::filesystem::create_directory(run.dir.path() / "locked");
    ASSERT_EQ(chmod((run.dir.path() / "locked").c_str(), 0500), 0);
    const auto result = tapewav({"t.cas", "locked/out.wav"}, run.dir);
    chmod((run.dir.path() / "locked").c_str(), 0700);
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_EQ(result.standard_error, "tapewav: cannot write locked/out.wav: Permission denied\n");
}

#endif
