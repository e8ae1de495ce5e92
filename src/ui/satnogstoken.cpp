// The SatNOGS DB token file: lines of a server address, a tab and its token.
#include "satnogstoken.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include "satnogsfetcher.h"

namespace kestrel::ui {

namespace {

std::map<std::string, std::string> ReadAll(const std::filesystem::path& path) {
    std::map<std::string, std::string> tokens;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t tab = line.find('\t');
        if (tab == std::string::npos || tab + 1 == line.size()) continue;
        tokens[line.substr(0, tab)] = line.substr(tab + 1);
    }
    return tokens;
}

// A token is one line of printable characters.
bool Storable(const std::string& text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
    return true;
}

}  // namespace

std::optional<std::string> ReadSatnogsToken(const std::string& configFolder, const std::string& server) {
    const std::filesystem::path path = std::filesystem::path(configFolder) / kSatnogsTokenFile;
    // A file that others could read (copied in by hand, say) is made the user's alone.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    if ((info.st_mode & 077) != 0) ::chmod(path.c_str(), S_IRUSR | S_IWUSR);
    const auto tokens = ReadAll(path);
    const auto found = tokens.find(link::WithoutUserInfo(server));
    if (found == tokens.end()) return std::nullopt;
    return found->second;
}

bool KeepSatnogsToken(const std::string& configFolder, const std::string& address, const std::string& token,
                      std::string& why) {
    // Kept under the server's address without a user name or password in it.
    const std::string server = link::WithoutUserInfo(address);
    if (!Storable(server) || !Storable(token) || server.find('\t') != std::string::npos) {
        why = "the server address or the token holds a character a line cannot keep";
        return false;
    }
    std::error_code ec;
    const std::filesystem::path folder(configFolder);
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        why = "cannot make " + folder.string() + ": " + ec.message();
        return false;
    }
    const std::filesystem::path path = folder / kSatnogsTokenFile;
    auto tokens = ReadAll(path);
    if (token.empty()) tokens.erase(server);
    else tokens[server] = token;
    std::string text;
    for (const auto& [address, kept] : tokens) text += address + "\t" + kept + "\n";

    // O_EXCL under a fresh name: the file is ours, made with 0600, whatever the umask.
    std::random_device random;
    const std::filesystem::path temporary =
        folder / (std::string(kSatnogsTokenFile) + ".new-" + std::to_string(random()));
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR);
    if (fd < 0) {
        why = "cannot write " + temporary.string() + ": " + std::strerror(errno);
        return false;
    }
    int failure = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0 ? 0 : errno;
    for (size_t done = 0; failure == 0 && done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) failure = n < 0 ? errno : EIO;
        else done += static_cast<size_t>(n);
    }
    if (failure == 0 && ::fsync(fd) != 0) failure = errno;
    if (::close(fd) != 0 && failure == 0) failure = errno;
    if (failure == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) failure = errno;
    if (failure != 0) {
        why = "cannot write " + path.string() + ": " + std::strerror(failure);
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace kestrel::ui
