// Writing files safely, the one way every writer here uses: all bytes through a
// write loop, a new file made exclusively (never through a link someone put at
// the name) under a unique temporary name in the target's folder, its close
// checked, then moved into place; a temporary that failed is removed. Whether a
// target may be replaced at all (a file we did not write never is) is the
// caller's rule, checked before the move.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kestrel {

// Writes all size bytes to fd, again after an interruption. False with errno's
// reason in error (EIO when the file takes no more); done, when given, counts the
// bytes written, also those before a failure.
bool WriteAll(int fd, const void* data, size_t size, int& error, uint64_t* done = nullptr);
inline bool WriteAll(int fd, std::string_view text, int& error) {
    return WriteAll(fd, text.data(), text.size(), error);
}

// Closes fd; false with errno's reason: some file systems report a failed write
// only at the close.
bool CloseChecked(int fd, int& error);

// The permissions of a file made the usual way: 0666 less the umask.
mode_t UsualMode();

// Makes a new file for writing at path, which must not exist (nor a link there);
// its descriptor (close-on-exec), or -1 with errno set. For writers that stream
// into the file as bytes arrive.
int CreateNewFile(const std::string& path, mode_t mode);

// Writes the parts one after the other into a new file named from pattern (a path
// ending in "XXXXXX", replaced to make the name unique), closes it and returns its
// path. mode: its permissions; none keeps the private 0600. sync: the bytes reach
// the disk before the close (a file a crash must not leave empty, such as a token).
// None with errno's reason in error when anything failed; the temporary is then gone.
std::optional<std::string> WriteTemporary(std::string pattern, std::initializer_list<std::span<const uint8_t>> parts,
                                          std::optional<mode_t> mode, int& error, bool sync = false);
std::optional<std::string> WriteTemporary(std::string pattern, std::string_view text, std::optional<mode_t> mode,
                                          int& error, bool sync = false);

// Renames from over to; 0, or errno with the temporary removed.
int MoveIntoPlace(const std::string& from, const std::string& to);
// Moves from into place at to unless a file of that name exists: 0, EEXIST then
// (the temporary stays for another name), or another errno.
int PlaceWithoutReplacing(const std::string& from, const std::string& to);

}  // namespace kestrel
