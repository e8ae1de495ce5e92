// The spool.
#include "spool.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <csignal>
#include <filesystem>

#include "newfile.h"

namespace kestrel {

namespace {

namespace fs = std::filesystem;

constexpr char kMagic[4] = {'K', 'S', 'F', '1'};
constexpr std::string_view kSuffix = ".frame";
constexpr std::string_view kTemporaryPrefix = ".frame-";
constexpr const char* kSendLock = ".send.lock";
// Frame numbers stay below this: a stray file named like a frame far above it can
// never push the counter round to 0.
constexpr uint64_t kNumberLimit = uint64_t{1} << 48;

std::optional<uint64_t> NumberOf(const std::string& name) {
    if (name.size() != 16 + kSuffix.size() || !name.ends_with(kSuffix)) return std::nullopt;
    uint64_t number = 0;
    for (size_t i = 0; i < 16; ++i) {
        const char c = name[i];
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0) return std::nullopt;
        number = number << 4 | static_cast<uint64_t>(digit);
    }
    if (number == 0 || number >= kNumberLimit) return std::nullopt;
    return number;
}

// Writes a new file of ours under a unique temporary name in folder; its path, or
// none with errno's reason.
std::optional<std::string> WriteFrameFile(const std::string& folder, std::span<const uint8_t> head,
                                          std::span<const uint8_t> body, int& error) {
    // The writer's process id in the name: another program's frame on its way in
    // is told from one a crash left behind. The file stays private to its owner.
    const std::string pattern =
        (fs::path(folder) / (std::string(kTemporaryPrefix) + std::to_string(::getpid()) + "-XXXXXX")).string();
    return kestrel::WriteTemporary(pattern, {head, body}, std::nullopt, error);
}

// A temporary file whose writer is gone: ".frame-PID-XXXXXX" of a process that
// no longer runs, or a name without a process id.
bool Abandoned(const std::string& name) {
    if (!name.starts_with(kTemporaryPrefix)) return false;
    const std::string rest = name.substr(kTemporaryPrefix.size());
    const size_t dash = rest.find('-');
    if (dash == std::string::npos || dash == 0 || dash > 9) return true;
    pid_t pid = 0;
    for (size_t i = 0; i < dash; ++i) {
        if (rest[i] < '0' || rest[i] > '9') return true;
        pid = pid * 10 + (rest[i] - '0');
    }
    return pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH;
}

std::string Reason(const std::string& what, const std::string& path, int error) {
    return what + " " + path + ": " + std::strerror(error);
}

// A folder the program may keep frames in: a folder of this user's.
std::optional<std::string> CheckOwnFolder(const std::string& folder) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) return Reason("cannot open the spool folder", folder, errno);
    if (!S_ISDIR(info.st_mode)) return "the spool folder " + folder + " is not a folder";
    if (info.st_uid != ::geteuid())
        return "the spool folder " + folder + " belongs to another user; a spool is kept only in a folder of one's own";
    return std::nullopt;
}

}  // namespace

Spool::~Spool() {
    if (sendLock_ >= 0) ::close(sendLock_);  // the lock goes with it
}

std::string Spool::PathOf(uint64_t number) const {
    char name[32];
    std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(number));
    return (fs::path(folder_) / (std::string(name) + std::string(kSuffix))).string();
}

bool Spool::Scan(std::vector<uint64_t>& numbers, std::string& why) const {
    numbers.clear();
    std::error_code ec;
    fs::directory_iterator entries(folder_, ec);
    for (; !ec && entries != fs::directory_iterator(); entries.increment(ec)) {
        const auto number = NumberOf(entries->path().filename().string());
        // Only plain files are frames: a folder or a link of that name is someone else's.
        if (number && entries->symlink_status(ec).type() == fs::file_type::regular) numbers.push_back(*number);
    }
    if (ec) {
        why = "cannot read the spool folder " + folder_ + ": " + ec.message();
        return false;
    }
    std::sort(numbers.begin(), numbers.end());
    return true;
}

std::unique_ptr<Spool> Spool::Open(const std::string& folder, size_t limit, std::string& why) {
    std::error_code ec;
    if (!fs::exists(folder, ec) && ::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        why = Reason("cannot make the spool folder", folder, errno);
        return nullptr;
    }
    if (auto problem = CheckOwnFolder(folder)) {
        why = *problem;
        return nullptr;
    }
    std::unique_ptr<Spool> spool(new Spool(folder, std::max<size_t>(limit, 1)));
    // A frame's worth of bytes proves that frames can be written (a read-only or a
    // full disk says so now, once, and not at every frame).
    int error = 0;
    const std::vector<uint8_t> probe(4096, 0);
    const auto probed = WriteFrameFile(folder, {}, probe, error);
    if (!probed) {
        why = Reason("cannot write into the spool", folder, error);
        return nullptr;
    }
    ::unlink(probed->c_str());

    // Temporary files a crash left behind never were in the spool.
    for (fs::directory_iterator entries(folder, ec); !ec && entries != fs::directory_iterator();
         entries.increment(ec)) {
        struct stat info {};
        if (Abandoned(entries->path().filename().string()) && ::lstat(entries->path().c_str(), &info) == 0 &&
            S_ISREG(info.st_mode))
            ::unlink(entries->path().c_str());
    }
    std::vector<uint64_t> numbers;
    if (!spool->Scan(numbers, why)) return nullptr;
    if (!numbers.empty()) spool->next_ = numbers.back() + 1;
    spool->sendLock_ = ::open((fs::path(folder) / kSendLock).c_str(),
                              O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (spool->sendLock_ < 0) {
        why = Reason("cannot open the lock of the spool", folder, errno);
        return nullptr;
    }
    spool->TakeSending();
    return spool;
}

bool Spool::TakeSending() {
    if (sending_) return true;
    if (sendLock_ < 0 || ::flock(sendLock_, LOCK_EX | LOCK_NB) != 0) return false;
    sending_ = true;
    Refresh();
    return true;
}

bool Spool::Refresh() {
    const size_t before = numbers_.size();
    if (sending_) {
        std::vector<uint64_t> numbers;
        std::string why;
        if (!Scan(numbers, why)) return false;
        numbers_.clear();
        for (const uint64_t number : numbers)
            if (!unreadable_.contains(number)) numbers_.push_back(number);
        if (!numbers.empty()) next_ = std::max(next_, numbers.back() + 1);
    } else {
        std::erase_if(numbers_, [this](uint64_t number) {
            struct stat info {};
            return ::lstat(PathOf(number).c_str(), &info) != 0 && errno == ENOENT;
        });
    }
    return numbers_.size() != before;
}

bool Spool::Append(int64_t unixMilliseconds, std::span<const uint8_t> frame, size_t& dropped, std::string& why) {
    dropped = 0;
    uint8_t header[12];
    std::memcpy(header, kMagic, 4);
    for (int i = 0; i < 8; ++i) header[4 + i] = static_cast<uint8_t>(static_cast<uint64_t>(unixMilliseconds) >> (56 - 8 * i));
    int error = 0;
    const auto temporary = WriteFrameFile(folder_, header, frame, error);
    if (!temporary) {
        why = Reason("cannot write into the spool", folder_, error);
        return false;
    }
    // The first free number: another program may have taken the next one, and
    // anything of a frame's name is passed by.
    uint64_t number = next_;
    for (int tries = 0;; ++tries, ++number) {
        error = number < kNumberLimit && tries < 100000 ? PlaceWithoutReplacing(*temporary, PathOf(number)) : ENOSPC;
        if (error != EEXIST) break;
    }
    if (error != 0) {
        ::unlink(temporary->c_str());
        why = Reason("cannot write into the spool", folder_, error);
        return false;
    }
    next_ = number + 1;
    numbers_.insert(std::upper_bound(numbers_.begin(), numbers_.end(), number), number);
    while (numbers_.size() > limit_) {
        ::unlink(PathOf(numbers_.front()).c_str());
        numbers_.pop_front();
        ++dropped;
    }
    return true;
}

std::optional<SpooledFrame> Spool::Oldest() {
    if (!sending_) return std::nullopt;
    while (!numbers_.empty()) {
        const uint64_t number = numbers_.front();
        std::vector<uint8_t> bytes;
        const int fd = ::open(PathOf(number).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        bool bad = fd < 0 && errno != ENOENT;  // gone: another writer dropped it
        if (fd >= 0) {
            uint8_t chunk[65536];
            ssize_t n = 0;
            while ((n = ::read(fd, chunk, sizeof chunk)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
            bad = n < 0 || bytes.size() < 12 || std::memcmp(bytes.data(), kMagic, 4) != 0;
            ::close(fd);
            if (!bad) {
                SpooledFrame frame;
                frame.number = number;
                uint64_t ms = 0;
                for (int i = 0; i < 8; ++i) ms = ms << 8 | bytes[static_cast<size_t>(4 + i)];
                frame.unixMilliseconds = static_cast<int64_t>(ms);
                frame.bytes.assign(bytes.begin() + 12, bytes.end());
                return frame;
            }
        }
        if (bad) unreadable_.insert(number);
        numbers_.pop_front();
    }
    return std::nullopt;
}

bool Spool::Remove(uint64_t number) {
    const auto at = std::find(numbers_.begin(), numbers_.end(), number);
    if (at != numbers_.end()) numbers_.erase(at);
    return ::unlink(PathOf(number).c_str()) == 0 || errno == ENOENT;
}

std::string ServerSpoolName(const std::string& url) {
    // FNV-1a, 64 bits: the same folder for the same address on every run.
    uint64_t hash = 1469598103934665603ULL;
    for (const char c : url) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ULL;
    }
    char name[32];
    std::snprintf(name, sizeof name, "server-%016llx", static_cast<unsigned long long>(hash));
    return name;
}

void AdoptSpoolFolder(const std::string& root, const std::string& oldUrl, const std::string& url) {
    const fs::path from = fs::path(root) / ServerSpoolName(oldUrl);
    const fs::path to = fs::path(root) / ServerSpoolName(url);
    struct stat info {};
    if (from == to || ::lstat(from.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        return;
    // A folder that exists already for the address keeps its frames: the rename fails.
    if (::rename(from.c_str(), to.c_str()) == 0) ::unlink((to / "server.url").c_str());
}

std::optional<std::string> ServerSpoolFolder(const std::string& root, const std::string& url, std::string& why) {
    std::error_code ec;
    fs::create_directories(root, ec);
    if (auto problem = CheckOwnFolder(root)) {
        why = *problem;
        return std::nullopt;
    }
    const std::string folder = (fs::path(root) / ServerSpoolName(url)).string();
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        why = Reason("cannot make the spool folder", folder, errno);
        return std::nullopt;
    }
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        why = "the spool folder " + folder + " is not a folder";
        return std::nullopt;
    }
    if (auto problem = CheckOwnFolder(folder)) {
        why = *problem;
        return std::nullopt;
    }
    if ((info.st_mode & 077) != 0) ::chmod(folder.c_str(), 0700);  // the frames are the station's own
    const std::string note = (fs::path(folder) / "server.url").string();
    const int fd = CreateNewFile(note, 0600);
    if (fd >= 0) {
        int error = 0;
        WriteAll(fd, url + "\n", error);
        ::close(fd);
    }
    return folder;
}

}  // namespace kestrel
