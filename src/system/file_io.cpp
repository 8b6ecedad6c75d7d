#include "file_io.h"

#include "platform.h"

namespace tapejoin {

AppendResult append_whole(const std::string& path, std::span<const std::uint8_t> bytes) {
    const auto file = platform::open_for_append(path);
    if (!file) {
        return AppendResult::open_failed;
    }
    // The lock is held from before the size is noted until after any cut-back,
    // so parallel runs neither interleave nor cut back each other's files.
    const auto before = platform::lock_exclusive(*file) ? platform::query(*file) : std::nullopt;
    bool saved = before && platform::write_at_end(*file, bytes) && platform::flush(*file);
    if (!saved && before && before->regular) {
        platform::cut_back(*file, before->size);
    }
    // Closing releases the lock, so it comes last.
    saved = platform::close(*file) && saved;
    return saved ? AppendResult::appended : AppendResult::write_failed;
}

}  // namespace tapejoin
