// Safe new files.
#include "newfile.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace kestrel {

// Loops because write may take fewer bytes than asked; EINTR retries, and a write of 0 bytes
// becomes EIO so the loop cannot spin forever.
bool WriteAll(int fd, const void* data, size_t size, int& error, uint64_t* done) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = n < 0 ? errno : EIO;
            return false;
        }
        bytes += n;
        size -= static_cast<size_t>(n);
        if (done != nullptr) *done += static_cast<uint64_t>(n);
    }
    return true;
}

bool CloseChecked(int fd, int& error) {
    if (::close(fd) == 0) return true;
    error = errno;
    return false;
}

mode_t UsualMode() {
    // The umask can only be read by setting it, so it is put back at once; a mask of 022 gives
    // 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

int CreateNewFile(const std::string& path, mode_t mode) {
    // O_EXCL with O_CREAT fails with EEXIST on any entry already at path, a symbolic link
    // included.
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
}

std::optional<std::string> WriteTemporary(std::string pattern, std::initializer_list<std::span<const uint8_t>> parts,
                                          std::optional<mode_t> mode, int& error, bool sync) {
    // mkostemp rewrites the XXXXXX inside pattern's own buffer, so pattern ends up holding the
    // name made, and that is what is returned.
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);  // exclusive create: never through a link
    if (fd < 0) {
        error = errno;
        return std::nullopt;
    }
    if (mode) ::fchmod(fd, *mode);
    bool ok = true;
    for (const auto& part : parts) {
        ok = WriteAll(fd, part.data(), part.size(), error);
        if (!ok) break;
    }
    if (ok && sync && ::fsync(fd) != 0) {
        error = errno;
        ok = false;
    }
    // The close runs even after a failed write so the descriptor is not left open; its error is
    // kept only when nothing failed before it.
    int closeError = 0;
    if (!CloseChecked(fd, closeError) && ok) {
        error = closeError;
        ok = false;
    }
    if (!ok) {
        ::unlink(pattern.c_str());
        return std::nullopt;
    }
    return pattern;
}

std::optional<std::string> WriteTemporary(std::string pattern, std::string_view text, std::optional<mode_t> mode,
                                          int& error, bool sync) {
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    return WriteTemporary(std::move(pattern), {bytes}, mode, error, sync);
}

int MoveIntoPlace(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) == 0) return 0;
    // errno is saved first because unlink may overwrite it.
    const int error = errno;
    ::unlink(from.c_str());
    return error;
}

int PlaceWithoutReplacing(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    // EINVAL or ENOSYS mean the flag or the call is not supported here; any other error, EEXIST
    // among them, is returned as it is.
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // File systems without the no-replace rename: a hard link fails on a taken name too.
    if (::link(from.c_str(), to.c_str()) != 0) return errno;
    ::unlink(from.c_str());
    return 0;
}

}  // namespace kestrel
