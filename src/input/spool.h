// The spool of frames to share with one telemetry server: a folder of one file per
// frame, numbered in the order received. A frame is in the spool before it is
// sent and leaves it only once the server has taken it, so a crash or a restart
// loses nothing; past a limit the oldest frames are dropped.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kestrel {

struct SpooledFrame {
    uint64_t number = 0;
    int64_t unixMilliseconds = 0;  // the time of reception
    std::vector<uint8_t> bytes;
};

class Spool {
public:
    static constexpr size_t kDefaultLimit = 100000;

    // Opens the folder (made when missing) and finds the frames left in it.
    static std::unique_ptr<Spool> Open(const std::string& folder, size_t limit, std::string& why);

    // Appends a frame, written under a temporary name and renamed into place. When
    // the spool then holds more than its limit, the oldest frames are dropped and
    // `dropped` counts them. False with the reason when the frame could not be written.
    bool Append(int64_t unixMilliseconds, std::span<const uint8_t> frame, size_t& dropped, std::string& why);
    // The oldest frame; none when the spool is empty. A file that cannot be read
    // as a frame is passed over (and left where it is).
    std::optional<SpooledFrame> Oldest();
    // The server has taken it.
    bool Remove(uint64_t number);

    size_t Size() const { return numbers_.size(); }
    const std::string& Folder() const { return folder_; }

private:
    Spool(std::string folder, size_t limit) : folder_(std::move(folder)), limit_(limit) {}
    std::string PathOf(uint64_t number) const;

    std::string folder_;
    size_t limit_;
    std::deque<uint64_t> numbers_;  // ascending
    uint64_t next_ = 1;
};

// The spool folder of one server inside the spool root: named by a hash of its
// address, with the address written beside the frames for a reader.
std::string ServerSpoolFolder(const std::string& root, const std::string& url);

}  // namespace kestrel
