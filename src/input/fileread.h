// Reading a whole file in chunks, with progress and a reason when it fails; shared
// by the file inputs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace kestrel {

struct ReadOutcome {
    bool ok = true;
    std::string error;  // why the file could not be read
};

// Called now and then while a file is read: bytes read so far and the file's size.
using ReadProgress = std::function<void(uint64_t done, uint64_t total)>;

// Hands the file's bytes to consume in chunks of up to 1 MiB, in order.
ReadOutcome ReadFileChunks(const std::string& path, const std::function<void(const uint8_t*, size_t)>& consume,
                           const ReadProgress& progress = {});

}  // namespace kestrel
