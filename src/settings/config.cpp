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

#include "newfile.h"
#include "textformat.h"
#include "textread.h"

namespace kestrel {

namespace {

std::string Upper(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
    return out;
}

// A line of the file: its text without the line end, and the line end.
struct Line {
    std::string_view text;
    std::string_view end;  // CR LF, LF, a lone CR, or nothing on the last line
};

std::vector<Line> SplitLines(std::string_view text) {
    std::vector<Line> lines;
    while (!text.empty()) {
        const size_t at = text.find_first_of("\r\n");
        if (at == std::string_view::npos) {
            lines.push_back({text, {}});
            break;
        }
        const size_t endSize = text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n' ? 2 : 1;
        lines.push_back({text.substr(0, at), text.substr(at, endSize)});
        text.remove_prefix(at + endSize);
    }
    return lines;
}

// The key of an entry line, upper-cased; none for comments, empty lines and lines without "=".
std::optional<std::string> EntryKey(std::string_view line) {
    if (line.empty() || line.front() == '#') return std::nullopt;
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    return Upper(Trim(line.substr(0, eq)));
}

// The file a path names once its symbolic links are followed, so that a conf.ini
// linked from elsewhere is rewritten where it lives and the link stays a link.
std::filesystem::path FollowLinks(std::filesystem::path path) {
    namespace fs = std::filesystem;
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(path, ec))) break;
        const fs::path target = fs::read_symlink(path, ec);
        if (ec) break;
        path = target.is_absolute() ? target : path.parent_path() / target;
    }
    return path.lexically_normal();
}

std::string ErrorText(int error) { return std::strerror(error); }

}  // namespace

Config ParseConfig(std::string_view text) {
    Config config;
    const auto nonEmpty = [](std::string_view value) {
        return value.empty() ? std::nullopt : std::optional<std::string>(value);
    };
    for (const Line& line : SplitLines(WithoutByteOrderMark(text))) {
        const std::string_view content = line.text;
        const auto key = EntryKey(content);
        if (!key) continue;
        const std::string_view value = Trim(content.substr(content.find('=') + 1));
        if (*key == "IMAGE_PATH") config.imagePath = std::string(value);
        else if (*key == "SCREENSHOT") config.screenshotButton = Upper(value) == "YES";
        else if (*key == "SERIAL_PORT") config.serialPort = nonEmpty(value);
        else if (*key == "KISS_TCP") config.kissTcp = nonEmpty(value);
        else if (*key == "LINK") config.link = nonEmpty(Upper(value));
        else if (*key == "AUDIO_DEVICE") config.audioDevice = nonEmpty(value);
        else if (*key == "MODEM") config.modem = nonEmpty(value);
        else if (*key == "RECORD") config.record = Upper(value) != "NO";
        else if (*key == "RECORD_PATH") config.recordPath = nonEmpty(value);
        else if (*key == "SIDS_URL") config.sidsUrl = nonEmpty(value);
        else if (*key == "NORAD_ID") config.noradId = nonEmpty(value);
        else if (*key == "CALLSIGN") config.callsign = nonEmpty(value);
        else if (*key == "LATITUDE") config.latitude = nonEmpty(value);
        else if (*key == "LONGITUDE") config.longitude = nonEmpty(value);
        else if (*key == "READ_BEFORE") config.readBefore = nonEmpty(value);
        else if (*key == "ARCHIVE") config.archive = nonEmpty(value);
        else if (*key == "ARCHIVE_PATH") config.archivePath = nonEmpty(value);
    }
    return config;
}

std::optional<std::string> ReadConfigText(const std::string& path) {
    // Only a regular file: a pipe or a device there would keep the window from ever appearing.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

Config ReadConfigFile(const std::string& path) {
    const auto text = ReadConfigText(path);
    return text ? ParseConfig(*text) : Config{};
}

std::string RewriteConfig(std::string_view text, const std::vector<ConfigChange>& changes) {
    // A byte-order mark stays where it is, in front of the first line.
    const std::string_view body = WithoutByteOrderMark(text);
    const std::vector<Line> lines = SplitLines(body);
    // The last entry of each key is the one that counts.
    std::vector<std::optional<size_t>> lastEntry(changes.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        const auto key = EntryKey(lines[i].text);
        if (!key) continue;
        for (size_t c = 0; c < changes.size(); ++c)
            if (*key == changes[c].key) lastEntry[c] = i;
    }
    // New lines end as the file's first line ends.
    const std::string_view newEnd = !lines.empty() && !lines.front().end.empty() ? lines.front().end : "\r\n";
    std::string out(text.substr(0, text.size() - body.size()));
    for (size_t i = 0; i < lines.size(); ++i) {
        const auto change = std::find(lastEntry.begin(), lastEntry.end(), std::optional<size_t>(i));
        if (change == lastEntry.end()) {
            out.append(lines[i].text).append(lines[i].end);
            continue;
        }
        const std::string_view content = lines[i].text;
        const std::string_view keyPart = content.substr(0, content.find('='));
        out.append(keyPart).append("=").append(changes[static_cast<size_t>(change - lastEntry.begin())].value);
        out.append(lines[i].end);
    }
    bool ended = lines.empty() || !lines.back().end.empty();
    for (size_t c = 0; c < changes.size(); ++c) {
        if (lastEntry[c]) continue;
        // The last line gets its end before a new one follows it.
        if (!ended) out.append(newEnd);
        ended = true;
        out.append(changes[c].key).append("=").append(changes[c].value).append(newEnd);
    }
    return out;
}

std::optional<std::string> ConfigWriteProblem(const std::string& path) {
    namespace fs = std::filesystem;
    const fs::path target = FollowLinks(path);
    std::error_code ec;
    const fs::file_status status = fs::status(target, ec);
    if (fs::exists(status)) {
        if (!fs::is_regular_file(status)) return target.string() + " is not a regular file";
        // A file nobody may write was made so on purpose; a file of someone else's
        // that this user may not write is not ours to replace either.
        const bool noWriteBits = (status.permissions() & (fs::perms::owner_write | fs::perms::group_write |
                                                          fs::perms::others_write)) == fs::perms::none;
        if (noWriteBits || ::access(target.c_str(), W_OK) != 0) return target.string() + " is read-only";
    }
    // The new file is made beside the old one and renamed over it.
    fs::path folder = target.parent_path();
    while (!folder.empty() && !fs::exists(folder, ec) && folder != folder.parent_path()) folder = folder.parent_path();
    if (folder.empty()) folder = ".";
    if (::access(folder.c_str(), W_OK | X_OK) != 0) {
        const int error = errno;
        return "cannot write in " + folder.string() + ": " + ErrorText(error);
    }
    return std::nullopt;
}

std::optional<std::string> SaveConfigChanges(const std::string& path, const std::vector<ConfigChange>& changes,
                                             const std::optional<std::string>& seed) {
    namespace fs = std::filesystem;
    if (auto problem = ConfigWriteProblem(path)) return problem;
    const std::string target = FollowLinks(path).string();
    std::error_code ec;
    std::string text;
    if (fs::exists(target, ec)) {
        std::ifstream in(target, std::ios::binary);
        if (!in) {
            const int error = errno;
            return "cannot read " + target + ": " + ErrorText(error);
        }
        std::ostringstream read;
        read << in.rdbuf();
        text = read.str();
    } else {
        text = seed.value_or(std::string());
        fs::create_directories(fs::path(target).parent_path(), ec);
    }
    const std::string out = RewriteConfig(text, changes);
    // The new file keeps the old one's permissions; a new one gets the usual ones.
    struct stat info {};
    const mode_t mode = ::stat(target.c_str(), &info) == 0 ? info.st_mode & 07777 : UsualMode();
    int error = 0;
    const auto temporary = WriteTemporary(target + ".XXXXXX", out, mode, error);
    if (temporary) error = MoveIntoPlace(*temporary, target);
    if (!temporary || error != 0) return "cannot write " + target + ": " + ErrorText(error);
    return std::nullopt;
}

bool IsSystemFolder(const std::string& folder) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path canonical = fs::weakly_canonical(folder, ec);
    if (ec) canonical = fs::path(folder).lexically_normal();
    std::string text = canonical.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    // Everything below /usr is the system's (/usr/bin, /usr/local/bin, /usr/lib/...),
    // as are the old top-level program folders.
    if (text == "/usr" || text.starts_with("/usr/")) return true;
    for (const char* top : {"/bin", "/sbin", "/lib", "/lib64", "/libexec"})
        if (text == top) return true;
    return false;
}

}  // namespace kestrel
