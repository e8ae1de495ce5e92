// The file commands.
#include "filecommands.h"

#include <algorithm>

#include "hexdump.h"
#include "kissfile.h"
#include "satnogscsv.h"
#include "sortedtext.h"
#include "textformat.h"

namespace kestrel {

namespace {

// The reader of a kind of file.
FileRead ReadKind(FileKind kind, FrameEntry& entry, const std::string& path, const ReadProgress& progress) {
    if (kind == FileKind::SatnogsCsv) {
        const CsvOutcome csv = DecodeSatnogsCsvFile(entry, path, [&progress](const CsvProgress& reached) {
            progress(reached.bytesDone, reached.bytesTotal);
        });
        return {{csv.ok, csv.error}, BadLinesText(csv)};
    }
    if (kind == FileKind::Kiss) return {DecodeKissFile(entry, path, progress), {}};
    return {DecodeHexDumpFile(entry, path, progress), {}};
}

FileReader ReaderOf(FileKind kind) {
    return [kind](FrameEntry& entry, const std::string& path, const ReadProgress& progress) {
        return ReadKind(kind, entry, path, progress);
    };
}

// One file under the wait window, then the after-file steps.
void DecodeOneFile(Decoder& decoder, FileCommandViews& views, const std::string& path, const FileReader& read) {
    if (const auto why = views.Refuse(path)) {
        views.FileFailed(path, *why);
        views.AfterFile();
        return;
    }
    views.WaitShown();
    const int64_t framesBefore = decoder.framesHandled;
    const size_t packetsBefore = decoder.packetLog.Size();
    const ReadProgress progress = [&views](uint64_t done, uint64_t total) { views.Progress(done, total); };
    std::unique_ptr<FrameEntry> own = views.EntryFor(path);
    FrameEntry plain(decoder);
    const FileRead done = read(own ? *own : plain, path, progress);
    if (done.outcome.ok)
        views.ShowStatus("Read from: " + path + ": " + GroupedText(decoder.framesHandled - framesBefore) +
                         " frames, " + GroupedText(static_cast<int64_t>(decoder.packetLog.Size() - packetsBefore)) +
                         " packets" + (done.note.empty() ? "" : "; " + done.note));
    else
        views.FileFailed(path, done.outcome.error);
    views.WaitClosed();
    views.AfterFile();
}

}  // namespace

FileKind KindOfPath(std::string_view path) {
    constexpr std::string_view kSuffix = ".txt";
    if (path.size() < kSuffix.size()) return FileKind::Kiss;
    const bool text = std::equal(kSuffix.begin(), kSuffix.end(), path.end() - kSuffix.size(), [](char a, char b) {
        return a == (b >= 'A' && b <= 'Z' ? b + ('a' - 'A') : b);
    });
    return text ? FileKind::HexDump : FileKind::Kiss;
}

PathsByKind SplitByKind(const std::vector<std::string>& paths) {
    PathsByKind split;
    for (const std::string& path : paths)
        (KindOfPath(path) == FileKind::HexDump ? split.hexDumps : split.kiss).push_back(path);
    return split;
}

// The files in the order chosen, each the current file and the label's text.
std::optional<std::vector<std::string>> OpenFilesReadBy(Decoder& decoder, FileCommandViews& views,
                                                        const FileChooser& choose, const FileReader& read) {
    views.RelabelSlots();
    // A cancelled dialog decodes nothing: decoding the last selection again would
    // append all of its records a second time.
    auto chosen = choose();
    if (!chosen) return std::nullopt;
    for (const std::string& path : *chosen) {
        views.SetCurrentFile(path);
        views.ShowFileName(path);
        if (!path.empty()) DecodeOneFile(decoder, views, path, read);
    }
    views.CommandEnded();
    return chosen;
}

std::optional<std::vector<std::string>> OpenKissFile(Decoder& decoder, FileCommandViews& views,
                                                     const FileChooser& choose) {
    return OpenFilesReadBy(decoder, views, choose, ReaderOf(FileKind::Kiss));
}

std::optional<std::vector<std::string>> OpenSatnogsCsv(Decoder& decoder, FileCommandViews& views,
                                                       const FileChooser& choose) {
    return OpenFilesReadBy(decoder, views, choose, ReaderOf(FileKind::SatnogsCsv));
}

std::optional<std::vector<std::string>> OpenTextFile(Decoder& decoder, FileCommandViews& views,
                                                     const FileChooser& choose) {
    // A cancelled dialog changes nothing: the frame count, the status line and the
    // current file stay as they were.
    auto chosen = choose();
    if (!chosen) return std::nullopt;
    SortedTextList sorted;
    for (std::string& path : *chosen) sorted.Add(std::move(path));
    views.RelabelSlots();
    decoder.FrameCount = 0;
    for (const std::string& path : sorted.Lines()) {
        views.SetCurrentFile(path);
        views.ShowStatus("Read from: " + path);
        if (!path.empty()) DecodeOneFile(decoder, views, path, ReaderOf(FileKind::HexDump));
    }
    views.CommandEnded();
    return sorted.Lines();
}

}  // namespace kestrel
