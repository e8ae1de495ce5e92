// CSV export.
#include "csvexport.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>

#include "catalogue.h"
#include "packetwalker.h"
#include "textformat.h"

namespace kestrel {

namespace {

std::string CsvField(const std::string& text) {
    // A field containing a comma, quote, CR or LF is quoted with each quote doubled, so 5"x is
    // written as "5""x"; any other field is written as it is.
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"') quoted.push_back('"');
        quoted.push_back(c);
    }
    quoted.push_back('"');
    return quoted;
}

}  // namespace

std::string CsvFileName(const PacketLayout& layout) {
    std::string name;
    AppendDecimal(name, layout.packetId);
    name.push_back('_');
    name.append(PacketName(layout.packetId));
    name.append(".csv");
    return name;
}

std::vector<std::string> CsvColumnNames(const PacketLayout& layout) {
    std::vector<std::string> names = {"record", "timestamp", "time"};
    std::set<std::string> used(names.begin(), names.end());
    for (size_t i = 0; i < layout.fields.size(); ++i) {
        // Field i takes catalogue slot firstSlot + i, so a layout's slots must be consecutive in
        // kChannelCatalogue.
        const ChannelEntry& entry = kChannelCatalogue[layout.firstSlot + i];
        std::string name(entry.caption);
        if (!entry.unit.empty()) name.append(" (").append(entry.unit).append(")");
        std::string unique = name;
        // Repeated names get the first free number from 2; the three fixed names are in used as
        // well, so a caption "time" becomes "time #2".
        for (int n = 2; used.count(unique) > 0; ++n) unique = name + " #" + std::to_string(n);
        used.insert(unique);
        names.push_back(unique);
    }
    return names;
}

std::string CsvText(const PacketLayout& layout, const HistoryTable& table) {
    std::string text;
    const std::vector<std::string> names = CsvColumnNames(layout);
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0) text.push_back(',');
        text.append(CsvField(names[i]));
    }
    text.append("\r\n");
    // Rows run from record 1 to StoredCount; the time column is empty for a stamp outside the
    // years SecondsToDate accepts.
    for (int n = 1; n <= table.StoredCount(); ++n) {
        AppendDecimal(text, n);
        text.push_back(',');
        AppendDecimal(text, table.TimeStamp(n));
        text.push_back(',');
        text.append(StampText(table.TimeStamp(n)));
        // Each cell holds NumberText's form, at most 15 significant digits with "." as the point,
        // so values never add commas of their own.
        for (const double value : table.Values(n)) {
            text.push_back(',');
            text.append(NumberText(value));
        }
        text.append("\r\n");
    }
    return text;
}

std::vector<std::string> WriteCsvFiles(const HistoryTables& tables, const std::string& folder) {
    namespace fs = std::filesystem;
    std::vector<std::string> errors;
    std::error_code ec;
    // The error code serves only the message; an existing folder passes the directory check either
    // way.
    fs::create_directories(folder, ec);
    if (!fs::is_directory(folder)) {
        errors.push_back("cannot create folder " + folder + (ec ? ": " + ec.message() : ""));
        return errors;
    }
    for (const PacketLayout& layout : kPacketLayouts) {
        const fs::path target = fs::path(folder) / CsvFileName(layout);
        // The hidden ".<name>.part" file sits in the same folder as its target, so the rename
        // below moves it onto the final name, replacing an older file there.
        std::string partName(1, '.');
        partName += CsvFileName(layout);
        partName += ".part";
        const fs::path temporary = fs::path(folder) / partName;
        const std::string text = CsvText(layout, tables[layout.table]);
        std::FILE* file = std::fopen(temporary.c_str(), "wb");
        if (file == nullptr) {
            errors.push_back("cannot write " + target.string() + ": " + std::strerror(errno));
            continue;
        }
        const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
        // The write's errno is saved before fclose can change it; a failed write reports that, and
        // a failed close alone reports close's errno.
        const int writeErrno = errno;
        const bool closed = std::fclose(file) == 0;
        if (!written || !closed) {
            errors.push_back("cannot write " + target.string() + ": " + std::strerror(written ? errno : writeErrno));
            // A failed file is noted and skipped; the loop goes on with the remaining layouts.
            fs::remove(temporary, ec);
            continue;
        }
        // Only a fully written and closed file reaches the final name.
        fs::rename(temporary, target, ec);
        if (ec) {
            errors.push_back("cannot write " + target.string() + ": " + ec.message());
            fs::remove(temporary, ec);
        }
    }
    return errors;
}

}  // namespace kestrel
