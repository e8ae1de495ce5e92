// The spool of frames to share with one telemetry server: a folder of one file per
// frame, numbered in the order received. A frame is in the spool before it is
// sent and leaves it only once the server has taken it, so a crash or a restart
// loses nothing; past a limit the oldest frames are dropped.
//
// Several programs may write into one spool at once (the window and a
// kestrel-decode run share the default folder): a frame's number is taken by
// linking its file into place, which fails when the name is taken, so no frame
// replaces another; and only the holder of the folder's send lock sends, so no
// frame is sent twice. The lock goes with the process, whatever ends it.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <set>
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

    // Opens the folder (made when missing, for its owner only) and finds the frames
    // left in it. A folder of another user, or one no frame can be written into
    // (read-only, full), is refused with the reason.
    static std::unique_ptr<Spool> Open(const std::string& folder, size_t limit, std::string& why);
    ~Spool();
    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;

    // Appends a frame, written under a temporary name and linked into place under
    // the first free number. When the spool then holds more than its limit, the
    // oldest frames are dropped and `dropped` counts them. False with the reason
    // when the frame could not be written.
    bool Append(int64_t unixMilliseconds, std::span<const uint8_t> frame, size_t& dropped, std::string& why);

    // Whether this spool sends: it holds the folder's send lock, taken now when it
    // was free. Taking it looks at the folder again for what others left there.
    bool TakeSending();
    bool Sending() const { return sending_; }
    // Looks at the folder again: the sender finds the frames other programs
    // appended; a spool that does not send forgets its frames the sender delivered.
    // True when the size changed.
    bool Refresh();

    // The oldest frame, for the sender only; none when the spool is empty. A file
    // that cannot be read as a frame is passed over (and left where it is).
    std::optional<SpooledFrame> Oldest();
    // The server has taken it.
    bool Remove(uint64_t number);

    // The sender: every frame in the folder; another writer: its own frames not yet delivered.
    size_t Size() const { return numbers_.size(); }
    const std::string& Folder() const { return folder_; }

private:
    Spool(std::string folder, size_t limit) : folder_(std::move(folder)), limit_(limit) {}
    std::string PathOf(uint64_t number) const;
    // The numbers of the frames in the folder, ascending; false when it cannot be read.
    bool Scan(std::vector<uint64_t>& numbers, std::string& why) const;

    std::string folder_;
    size_t limit_;
    std::deque<uint64_t> numbers_;  // ascending
    std::set<uint64_t> unreadable_;  // passed over, never offered again
    uint64_t next_ = 1;
    int sendLock_ = -1;
    bool sending_ = false;
};

// The spool folder of one server inside the spool root: named by a hash of its
// address (given without user name and password), with the address written beside
// the frames for a reader. Makes the folders, for the owner only; none with the
// reason when the root or the folder belongs to another user or cannot be made.
std::optional<std::string> ServerSpoolFolder(const std::string& root, const std::string& url, std::string& why);
// The folder name a spool was kept under for an address, however it is spelled.
std::string ServerSpoolName(const std::string& url);
// Earlier runs named a server's folder by its address with the password: such a
// folder of the user's becomes the folder of `url`, when that has none yet, and
// its address note is written again (without the password).
void AdoptSpoolFolder(const std::string& root, const std::string& oldUrl, const std::string& url);

}  // namespace kestrel
