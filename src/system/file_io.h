// Appending to a cassette image as one all-or-nothing step. The platform's
// file calls (the lock, the size query, the cut-back) live behind this one
// interface, in a POSIX and a Windows implementation.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace tapejoin {

enum class AppendResult {
    appended,     // every byte reached the image
    open_failed,  // the image could be neither opened nor created; nothing written
    write_failed  // a write, the flush or the close failed; a regular image was cut back
};

// Opens `path` for appending (creating a missing image), holds an exclusive
// lock on it while it notes the image's size, writes `bytes` at the end and,
// should anything fail, cuts a regular file back to the size it had. Devices
// are never truncated. The image's earlier contents are never read.
AppendResult append_whole(const std::string& path, std::span<const std::uint8_t> bytes);

}  // namespace tapejoin
