// CSV export.
#include "csvexport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

#include "catalogue.h"
#include "newfile.h"
#include "packetwalker.h"
#include "textformat.h"

namespace kestrel {

std::string CsvField(const std::string& text) {
    // Text with no comma, quote, CR or LF goes out unchanged; otherwise it is wrapped in quotes,
    // so a"b becomes "a""b".
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"') quoted.push_back('"');
        quoted.push_back(c);
    }
    quoted.push_back('"');
    return quoted;
}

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
    // used starts with the three fixed names, so a caption equal to one of them is numbered too.
    std::set<std::string> used(names.begin(), names.end());
    for (size_t i = 0; i < layout.fields.size(); ++i) {
        // The values take consecutive catalogue slots from layout.firstSlot, one per field.
        const ChannelEntry& entry = kChannelCatalogue[layout.firstSlot + i];
        std::string name(entry.caption);
        if (!entry.unit.empty()) name.append(" (").append(entry.unit).append(")");
        std::string unique = name;
        // The first clash becomes #2 and the next #3: three columns named X (V) come out as X (V),
        // X (V) #2 and X (V) #3.
        for (int n = 2; used.count(unique) > 0; ++n) unique = name + " #" + std::to_string(n);
        used.insert(unique);
        names.push_back(unique);
    }
    return names;
}

std::string CsvHeader(const PacketLayout& layout) {
    std::string text;
    const std::vector<std::string> names = CsvColumnNames(layout);
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0) text.push_back(',');
        text.append(CsvField(names[i]));
    }
    return text;
}

std::string CsvText(const PacketLayout& layout, const HistoryTable& table) {
    std::string text = CsvHeader(layout);
    text.append("\r\n");
    // The record column counts from 1, the same index the table is read with.
    for (int n = 1; n <= table.StoredCount(); ++n) {
        AppendDecimal(text, n);
        text.push_back(',');
        AppendDecimal(text, table.TimeStamp(n));
        text.push_back(',');
        text.append(StampText(table.TimeStamp(n)));
        for (const double value : table.Values(n)) {
            text.push_back(',');
            text.append(NumberText(value));
        }
        text.append("\r\n");
    }
    return text;
}

namespace {

namespace fs = std::filesystem;

std::string ErrnoText(int error) { return std::strerror(error); }

// A new file of a unique name beside target holding text, as readable as any new
// file (a temporary is private while it is made); its path, or none with the reason.
std::optional<std::string> WriteBeside(const fs::path& target, std::string_view text, std::string& why) {
    // The name is a dot, the target's file name and .XXXXXX, in the target's own folder.
    std::string name(1, '.');
    name += target.filename().string();
    name += ".XXXXXX";
    int error = 0;
    auto path = WriteTemporary((target.parent_path() / name).string(), text, UsualMode(), error);
    if (!path) why = ErrnoText(error);
    return path;
}

// Whether the file at path is an export of ours for this layout, or nothing is there.
enum class TargetKind { Absent, Ours, Foreign };

TargetKind KindOfTarget(const fs::path& path, const PacketLayout& layout) {
    std::error_code ec;
    // symlink_status does not follow links, so a symbolic link at the target counts as Foreign and
    // is never replaced; an error reading the status counts as Absent.
    const fs::file_status status = fs::symlink_status(path, ec);
    if (ec || status.type() == fs::file_type::not_found) return TargetKind::Absent;
    if (status.type() != fs::file_type::regular) return TargetKind::Foreign;
    std::ifstream in(path, std::ios::binary);
    std::string first;
    // A file that cannot be opened, or is empty, is Foreign.
    if (!in || !std::getline(in, first)) return TargetKind::Foreign;
    // The trailing CR is dropped, because CsvText ends its lines with CR LF and getline stops only
    // at LF.
    if (!first.empty() && first.back() == '\r') first.pop_back();
    // Only an exact match with the header this layout gives now counts as ours, so a file with
    // other columns is left alone.
    return first == CsvHeader(layout) ? TargetKind::Ours : TargetKind::Foreign;
}

// Makes the folder when it is missing; why it is no folder, or none. Never throws:
// a parent that cannot be entered is a reason like any other.
std::optional<std::string> MakeFolder(const std::string& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    std::error_code statusError;
    // Success is judged by the folder existing afterwards, so a folder that is already there
    // passes whatever create_directories reported.
    if (fs::is_directory(folder, statusError)) return std::nullopt;
    // The creation error is the preferred reason; the status error is used only when creating
    // raised none.
    if (!ec) ec = statusError;
    return "cannot create folder " + folder + (ec ? ": " + ec.message() : "");
}

}  // namespace

std::optional<std::string> PrepareCsvFolder(const std::string& folder) {
    if (auto why = MakeFolder(folder)) return why;
    std::string why;
    // Files are shown to be makeable by writing an empty temporary next to the name probe and
    // removing it; no file named probe itself is made.
    const auto probe = WriteBeside(fs::path(folder) / "probe", {}, why);
    if (!probe) return "cannot write into folder " + folder + ": " + why;
    ::unlink(probe->c_str());
    return std::nullopt;
}

std::vector<std::string> WriteCsvFiles(const HistoryTables& tables, const std::string& folder) {
    std::vector<std::string> errors;
    if (auto why = MakeFolder(folder)) {
        errors.push_back(*why);
        return errors;
    }
    // Every file is written whole before any replaces its target: a disk that fills
    // up halfway leaves the export before as a whole set.
    struct Written {
        fs::path target;
        const PacketLayout* layout;
        std::string temporary;
    };
    std::vector<Written> written;
    bool failed = false;
    for (const PacketLayout& layout : kPacketLayouts) {
        const fs::path target = fs::path(folder) / CsvFileName(layout);
        // A foreign file is reported and skipped, while the other files are still written.
        if (KindOfTarget(target, layout) == TargetKind::Foreign) {
            errors.push_back(target.string() + " is not a CSV export of this program; it was left as it is");
            continue;
        }
        std::string why;
        const auto temporary = WriteBeside(target, CsvText(layout, tables[layout.table]), why);
        if (!temporary) {
            errors.push_back("cannot write " + target.string() + ": " + why);
            failed = true;
            // A temporary that cannot be written stops the whole export: every temporary made so
            // far is removed and no target is touched.
            break;
        }
        written.push_back({target, &layout, *temporary});
    }
    if (failed) {
        for (const Written& file : written) ::unlink(file.temporary.c_str());
        errors.push_back("the CSV files in " + folder + " were left as they were");
        return errors;
    }
    for (const Written& file : written) {
        std::string why;
        bool ok = true;
        // Another run may have put a file of its own there meanwhile.
        if (KindOfTarget(file.target, *file.layout) == TargetKind::Foreign) {
            why = "a file that is not a CSV export of this program appeared there";
            ok = false;
        } else if (const int error = MoveIntoPlace(file.temporary, file.target.string()); error != 0) {
            why = ErrnoText(error);
            ok = false;
        }
        // A target that fails keeps its old contents and loses its temporary, while the others
        // still move into place, so this stage is not all-or-nothing.
        if (!ok) {
            ::unlink(file.temporary.c_str());
            errors.push_back("cannot write " + file.target.string() + ": " + why);
        }
    }
    return errors;
}

std::vector<std::string> CsvRecordsNotKept(const HistoryTables& tables) {
    std::vector<std::string> lines;
    for (const PacketLayout& layout : kPacketLayouts) {
        const HistoryTable& table = tables[layout.table];
        // A table that kept every record it received produces no line.
        if (table.RecordCount <= table.StoredCount()) continue;
        lines.push_back(CsvFileName(layout) + ": " + GroupedText(table.StoredCount()) + " of " +
                        GroupedText(table.RecordCount) + " records written");
    }
    return lines;
}

}  // namespace kestrel
