// conf.ini parsing and rewriting.
#include "config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace kestrel::ui {

namespace {

std::string_view Trim(std::string_view s) {
    const auto blank = [](char c) { return c == ' '; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

std::string Upper(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
    return out;
}

// A line of the file: its text without the line end, and the line end.
struct Line {
    std::string_view text;
    std::string_view end;
};

std::vector<Line> SplitLines(std::string_view text) {
    std::vector<Line> lines;
    while (!text.empty()) {
        const size_t feed = text.find('\n');
        std::string_view whole = text.substr(0, feed == std::string_view::npos ? text.size() : feed + 1);
        text.remove_prefix(whole.size());
        std::string_view end;
        if (!whole.empty() && whole.back() == '\n') {
            const size_t endSize = whole.size() >= 2 && whole[whole.size() - 2] == '\r' ? 2 : 1;
            end = whole.substr(whole.size() - endSize);
            whole.remove_suffix(endSize);
        }
        lines.push_back({whole, end});
    }
    return lines;
}

// A line's text without its end: the carriage return of a CR LF is in the end
// already; the file's last line, which no line feed ends, loses one of its own.
std::string_view Content(const Line& line) {
    std::string_view content = line.text;
    if (line.end.empty() && !content.empty() && content.back() == '\r') content.remove_suffix(1);
    return content;
}

// The key of an entry line, upper-cased; none for comments, empty lines and lines without "=".
std::optional<std::string> EntryKey(std::string_view line) {
    if (line.empty() || line.front() == '#') return std::nullopt;
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    return Upper(Trim(line.substr(0, eq)));
}

}  // namespace

Config ParseConfig(std::string_view text) {
    Config config;
    const auto nonEmpty = [](std::string_view value) {
        return value.empty() ? std::nullopt : std::optional<std::string>(value);
    };
    for (const Line& line : SplitLines(text)) {
        const std::string_view content = Content(line);
        const auto key = EntryKey(content);
        if (!key) continue;
        const std::string_view value = Trim(content.substr(content.find('=') + 1));
        if (*key == "IMAGE_PATH") config.imagePath = std::string(value);
        else if (*key == "SCREENSHOT") config.screenshotButton = Upper(value) == "YES";
        else if (*key == "SERIAL_PORT") config.serialPort = nonEmpty(value);
        else if (*key == "KISS_TCP") config.kissTcp = nonEmpty(value);
        else if (*key == "RECORD") config.record = Upper(value) != "NO";
        else if (*key == "RECORD_PATH") config.recordPath = nonEmpty(value);
        else if (*key == "SIDS_URL") config.sidsUrl = nonEmpty(value);
        else if (*key == "NORAD_ID") config.noradId = nonEmpty(value);
        else if (*key == "CALLSIGN") config.callsign = nonEmpty(value);
        else if (*key == "LATITUDE") config.latitude = nonEmpty(value);
        else if (*key == "LONGITUDE") config.longitude = nonEmpty(value);
    }
    return config;
}

Config ReadConfigFile(const std::string& path) {
    // Only a regular file: a pipe or a device there would keep the window from ever appearing.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return {};
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::ostringstream text;
    text << in.rdbuf();
    return ParseConfig(text.str());
}

std::string RewriteConfig(std::string_view text, const std::vector<ConfigChange>& changes) {
    const std::vector<Line> lines = SplitLines(text);
    // The last entry of each key is the one that counts.
    std::vector<std::optional<size_t>> lastEntry(changes.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        const auto key = EntryKey(Content(lines[i]));
        if (!key) continue;
        for (size_t c = 0; c < changes.size(); ++c)
            if (*key == changes[c].key) lastEntry[c] = i;
    }
    // New lines end as the file's first line ends.
    const std::string_view newEnd = !lines.empty() && !lines.front().end.empty() ? lines.front().end : "\r\n";
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) {
        const auto change = std::find(lastEntry.begin(), lastEntry.end(), std::optional<size_t>(i));
        if (change == lastEntry.end()) {
            out.append(lines[i].text).append(lines[i].end);
            continue;
        }
        const std::string_view content = lines[i].text;
        const std::string_view keyPart = content.substr(0, content.find('='));
        out.append(keyPart).append("=").append(changes[static_cast<size_t>(change - lastEntry.begin())].value);
        out.append(lines[i].end.empty() && i + 1 < lines.size() ? newEnd : lines[i].end);
    }
    for (size_t c = 0; c < changes.size(); ++c) {
        if (lastEntry[c]) continue;
        // The last line gets its end; a carriage return it ends with becomes part of it.
        if (!out.empty() && out.back() != '\n') out.append(out.back() == '\r' ? std::string_view("\n") : newEnd);
        out.append(changes[c].key).append("=").append(changes[c].value).append(newEnd);
    }
    return out;
}

std::optional<std::string> SaveConfigChanges(const std::string& path, const std::vector<ConfigChange>& changes) {
    namespace fs = std::filesystem;
    std::error_code ec;
    std::string text;
    if (fs::exists(path, ec)) {
        if (!fs::is_regular_file(path, ec)) return path + " is not a regular file";
        std::ifstream in(path, std::ios::binary);
        if (!in) return "cannot read " + path + ": " + std::strerror(errno);
        std::ostringstream read;
        read << in.rdbuf();
        text = read.str();
    } else {
        fs::create_directories(fs::path(path).parent_path(), ec);
    }
    const std::string out = RewriteConfig(text, changes);
    std::string temporary = path + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) return "cannot write " + path + ": " + std::strerror(errno);
    struct stat info {};
    // The new file keeps the old one's permissions; a new one gets the usual ones.
    if (::stat(path.c_str(), &info) == 0) {
        ::fchmod(fd, info.st_mode & 07777);
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(fd, 0666 & ~mask);
    }
    size_t done = 0;
    int error = 0;
    while (done < out.size()) {
        const ssize_t n = ::write(fd, out.data() + done, out.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = n < 0 ? errno : EIO;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
    if (error != 0) {
        ::unlink(temporary.c_str());
        return "cannot write " + path + ": " + std::strerror(error);
    }
    return std::nullopt;
}

}  // namespace kestrel::ui
