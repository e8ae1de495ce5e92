// conf.ini parsing.
#include "config.h"

#include <algorithm>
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

}  // namespace

Config ParseConfig(std::string_view text) {
    Config config;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string key = Upper(Trim(line.substr(0, eq)));
        const std::string_view value = Trim(line.substr(eq + 1));
        if (key == "IMAGE_PATH") config.imagePath = std::string(value);
        else if (key == "SCREENSHOT") config.screenshotButton = Upper(value) == "YES";
        else if (key == "SERIAL_PORT") config.serialPort = std::string(value);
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

}  // namespace kestrel::ui
