// Key-and-value files.
#include "keyvalues.h"

#include <fstream>

#include "newfile.h"

namespace kestrel {

// Reads and writes files of key, tab, value lines. ReadKeyValues keeps the lines in file order;
// WriteKeyValues writes the map in ascending key order into a temporary file moved over the path.
std::optional<std::vector<std::pair<std::string, std::string>>> ReadKeyValues(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::vector<std::pair<std::string, std::string>> lines;
    std::string line;
    while (std::getline(in, line)) {
        // A CR LF line end loses its CR, so files with either line end read alike.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t tab = line.find('\t');
        // A line with no tab, or nothing after its tab, is skipped: "k\t" gives no entry.
        if (tab == std::string::npos || tab + 1 == line.size()) continue;
        lines.emplace_back(line.substr(0, tab), line.substr(tab + 1));
    }
    if (in.bad()) return std::nullopt;
    return lines;
}

int WriteKeyValues(const std::string& path, const std::map<std::string, std::string>& values,
                   std::optional<mode_t> mode) {
    std::string text;
    for (const auto& [key, value] : values) text += key + "\t" + value + "\n";
    int error = 0;
    const auto temporary = WriteTemporary(path + ".XXXXXX", text, mode, error, true);
    return temporary ? MoveIntoPlace(*temporary, path) : error;
}

}  // namespace kestrel
