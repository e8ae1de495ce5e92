// The spool.
#include "spool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace kestrel {

namespace {

namespace fs = std::filesystem;

// Every frame file starts with these four bytes, and Oldest passes over a file that does not.
constexpr char kMagic[4] = {'K', 'S', 'F', '1'};
constexpr std::string_view kSuffix = ".frame";
constexpr std::string_view kTemporaryPrefix = ".frame-";

// Accepts exactly 16 lower-case hex digits followed by ".frame", for example
// "00000000000000ff.frame" gives 255. Upper-case digits and temporary names are refused, so only
// names PathOf writes are counted.
std::optional<uint64_t> NumberOf(const std::string& name) {
    if (name.size() != 16 + kSuffix.size() || !name.ends_with(kSuffix)) return std::nullopt;
    uint64_t number = 0;
    for (size_t i = 0; i < 16; ++i) {
        const char c = name[i];
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0) return std::nullopt;
        number = number << 4 | static_cast<uint64_t>(digit);
    }
    return number;
}

// Loops over partial writes and retries on EINTR. A write of 0 bytes counts as EIO, so the loop
// cannot spin.
bool WriteAll(int fd, const uint8_t* data, size_t size, int& error) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = n < 0 ? errno : EIO;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

std::string Spool::PathOf(uint64_t number) const {
    char name[32];
    // Zero-padded to 16 digits, so names sort as their numbers do and match NumberOf.
    std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(number));
    return (fs::path(folder_) / (std::string(name) + std::string(kSuffix))).string();
}

std::unique_ptr<Spool> Spool::Open(const std::string& folder, size_t limit, std::string& why) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    // The result of create_directories is not relied on; a folder that already exists passes this
    // check.
    if (!fs::is_directory(folder)) {
        why = "cannot make the spool folder " + folder + (ec ? ": " + ec.message() : "");
        return nullptr;
    }
    // A limit of 0 is raised to 1.
    std::unique_ptr<Spool> spool(new Spool(folder, std::max<size_t>(limit, 1)));
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (const auto number = NumberOf(name)) {
            spool->numbers_.push_back(*number);
        } else if (name.starts_with(kTemporaryPrefix)) {
            // A frame whose writing a crash cut short: it never was in the spool.
            fs::remove(entry.path(), ec);
        }
    }
    // ec is shared by the directory iterator and the removals of temporaries, so a failure in
    // either ends Open with no spool.
    if (ec) {
        why = "cannot read the spool folder " + folder + ": " + ec.message();
        return nullptr;
    }
    // Directory order is unspecified, hence the sort. next_ continues after the highest number
    // found, so numbers keep rising across restarts; an empty folder starts at 1.
    std::sort(spool->numbers_.begin(), spool->numbers_.end());
    if (!spool->numbers_.empty()) spool->next_ = spool->numbers_.back() + 1;
    return spool;
}

bool Spool::Append(int64_t unixMilliseconds, std::span<const uint8_t> frame, size_t& dropped, std::string& why) {
    dropped = 0;
    // mkstemp replaces the six X's in place. The ".frame-" prefix lets Open recognise a file whose
    // writing was cut short.
    std::string temporary = (fs::path(folder_) / (std::string(kTemporaryPrefix) + "XXXXXX")).string();
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        why = "cannot write into the spool " + folder_ + ": " + std::strerror(errno);
        return false;
    }
    uint8_t header[12];
    std::memcpy(header, kMagic, 4);
    // Header layout: the magic, then the time as 8 bytes, most significant first (two's complement
    // for negative times). Oldest reads it back in the same order.
    for (int i = 0; i < 8; ++i) header[4 + i] = static_cast<uint8_t>(static_cast<uint64_t>(unixMilliseconds) >> (56 - 8 * i));
    int error = 0;
    bool ok = WriteAll(fd, header, sizeof header, error) && WriteAll(fd, frame.data(), frame.size(), error);
    // A close error counts only when the writes succeeded, so the first error is the one reported.
    if (::close(fd) != 0 && ok) {
        error = errno;
        ok = false;
    }
    const uint64_t number = next_;
    // The numbered name appears only after the file is fully written and closed, so a numbered
    // file is never partial.
    if (ok && ::rename(temporary.c_str(), PathOf(number).c_str()) != 0) {
        error = errno;
        ok = false;
    }
    // On any failure the temporary is removed and next_ is not advanced, so the same number is
    // tried next time.
    if (!ok) {
        ::unlink(temporary.c_str());
        why = "cannot write into the spool " + folder_ + ": " + std::strerror(error);
        return false;
    }
    ++next_;
    numbers_.push_back(number);
    // Oldest files go first. With limit 3 and a fourth frame appended, the lowest number is
    // unlinked and dropped is 1. An unlink failure does not stop the drop.
    while (numbers_.size() > limit_) {
        ::unlink(PathOf(numbers_.front()).c_str());
        numbers_.pop_front();
        ++dropped;
    }
    return true;
}

std::optional<SpooledFrame> Spool::Oldest() {
    // An unreadable front entry leaves numbers_ but its file stays on disk, so the next Open lists
    // it again.
    while (!numbers_.empty()) {
        const uint64_t number = numbers_.front();
        std::ifstream in(PathOf(number), std::ios::binary);
        std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
        if (in.bad() || bytes.size() < 12 || std::memcmp(bytes.data(), kMagic, 4) != 0) {
            numbers_.pop_front();
            continue;
        }
        SpooledFrame frame;
        frame.number = number;
        uint64_t ms = 0;
        // Rebuilds the time from the 8 header bytes, most significant first, as Append wrote them.
        for (int i = 0; i < 8; ++i) ms = ms << 8 | bytes[static_cast<size_t>(4 + i)];
        frame.unixMilliseconds = static_cast<int64_t>(ms);
        frame.bytes.assign(bytes.begin() + 12, bytes.end());
        return frame;
    }
    return std::nullopt;
}

bool Spool::Remove(uint64_t number) {
    // The number may be anywhere in the deque, not only at its front.
    const auto at = std::find(numbers_.begin(), numbers_.end(), number);
    if (at != numbers_.end()) numbers_.erase(at);
    // A file already gone counts as removed.
    return ::unlink(PathOf(number).c_str()) == 0 || errno == ENOENT;
}

std::string ServerSpoolFolder(const std::string& root, const std::string& url) {
    // FNV-1a, 64 bits: the same folder for the same address on every run.
    uint64_t hash = 1469598103934665603ULL;
    // The URL's bytes are hashed exactly as given, so two spellings of the same server get two
    // folders.
    for (const char c : url) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ULL;
    }
    char name[32];
    std::snprintf(name, sizeof name, "server-%016llx", static_cast<unsigned long long>(hash));
    const fs::path folder = fs::path(root) / name;
    std::error_code ec;
    fs::create_directories(folder, ec);
    const fs::path note = folder / "server.url";
    // The note is written only when absent, and write errors are ignored.
    if (!fs::exists(note, ec)) std::ofstream(note, std::ios::binary) << url << "\n";
    // The path is returned even when the folder could not be made; Spool::Open reports that.
    return folder.string();
}

}  // namespace kestrel
