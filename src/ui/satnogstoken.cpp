// The SatNOGS DB token file: lines of a server address, a tab and its token.
#include "satnogstoken.h"

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <map>

#include "keyvalues.h"
#include "sids.h"

namespace kestrel::ui {

namespace {

std::map<std::string, std::string> ReadAll(const std::filesystem::path& path) {
    std::map<std::string, std::string> tokens;
    if (const auto lines = ReadKeyValues(path.string()))
        for (const auto& [server, token] : *lines) tokens[server] = token;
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
    const auto found = tokens.find(WithoutUserInfo(server));
    if (found == tokens.end()) return std::nullopt;
    return found->second;
}

bool KeepSatnogsToken(const std::string& configFolder, const std::string& address, const std::string& token,
                      std::string& why) {
    // Kept under the server's address without a user name or password in it.
    const std::string server = WithoutUserInfo(address);
    if (!Storable(server) || !Storable(token)) {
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
    // A new file, the user's alone from the start whatever the umask, renamed over the old.
    if (const int error = WriteKeyValues(path.string(), tokens, std::nullopt); error != 0) {
        why = "cannot write " + path.string() + ": " + std::strerror(error);
        return false;
    }
    return true;
}

}  // namespace kestrel::ui
