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

// One file under the wait window, then the after-file steps.
void DecodeOneFile(Decoder& decoder, FileCommandViews& views, const std::string& path, FileKind kind) {
    // A refused file never raises the wait window, yet it still reports as failed and runs the
    // after-file steps, so the views treat it like a file that could not be read.
    if (const auto why = views.Refuse(path)) {
        views.FileFailed(path, *why);
        views.AfterFile();
        return;
    }
    views.WaitShown();
    // These counts are taken before decoding. The status line reports the differences, so it
    // counts only this file's frames and packets even when earlier files went into the same
    // decoder.
    const int64_t framesBefore = decoder.framesHandled;
    const size_t packetsBefore = decoder.packetLog.Size();
    const ReadProgress progress = [&views](uint64_t done, uint64_t total) { views.Progress(done, total); };
    std::unique_ptr<FrameEntry> own = views.EntryFor(path);
    FrameEntry plain(decoder);
    // When the views give no entry of their own, the frames go to a plain entry that hands them to
    // the decoder alone. own must stay alive until decoding ends, because entry may refer to it.
    FrameEntry& entry = own ? *own : plain;
    ReadOutcome outcome;
    std::string badLines;
    if (kind == FileKind::SatnogsCsv) {
        // The CSV reader reports progress as a struct, which is turned into the same done/total
        // call that the other readers make.
        const CsvOutcome csv = DecodeSatnogsCsvFile(entry, path, [&progress](const CsvProgress& reached) {
            progress(reached.bytesDone, reached.bytesTotal);
        });
        outcome = {csv.ok, csv.error};
        badLines = BadLinesText(csv);
    } else if (kind == FileKind::Kiss) {
        outcome = DecodeKissFile(entry, path, progress);
    } else {
        outcome = DecodeHexDumpFile(entry, path, progress);
    }
    // A bad line of a CSV file does not fail the file. The lines that held no time and frame are
    // appended to the status text after a semicolon.
    if (outcome.ok)
        views.ShowStatus("Read from: " + path + ": " + GroupedText(decoder.framesHandled - framesBefore) +
                         " frames, " + GroupedText(static_cast<int64_t>(decoder.packetLog.Size() - packetsBefore)) +
                         " packets" + (badLines.empty() ? "" : "; " + badLines));
    else
        views.FileFailed(path, outcome.error);
    // The wait window is closed whatever the outcome, so a failed read never leaves it up.
    views.WaitClosed();
    views.AfterFile();
}

}  // namespace

// Only the path's ASCII capitals are lowered before the comparison. For example, "LOG.TXT" gives
// HexDump and "a.tx" gives Kiss, and any path shorter than four characters is Kiss. SatnogsCsv is
// never returned here.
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

namespace {

// The files in the order chosen, each the current file and the label's text.
std::optional<std::vector<std::string>> OpenInOrder(Decoder& decoder, FileCommandViews& views,
                                                    const FileChooser& choose, FileKind kind) {
    // The slots are labelled again before the dialog opens, so a cancelled choice still relabels
    // them.
    views.RelabelSlots();
    // A cancelled dialog decodes nothing: decoding the last selection again would
    // append all of its records a second time.
    auto chosen = choose();
    if (!chosen) return std::nullopt;
    for (const std::string& path : *chosen) {
        views.SetCurrentFile(path);
        views.ShowFileName(path);
        // An empty path still becomes the current file and the label, but it gets no decoding and
        // no after-file steps.
        if (!path.empty()) DecodeOneFile(decoder, views, path, kind);
    }
    views.CommandEnded();
    return chosen;
}

}  // namespace

std::optional<std::vector<std::string>> OpenKissFile(Decoder& decoder, FileCommandViews& views,
                                                     const FileChooser& choose) {
    return OpenInOrder(decoder, views, choose, FileKind::Kiss);
}

std::optional<std::vector<std::string>> OpenSatnogsCsv(Decoder& decoder, FileCommandViews& views,
                                                       const FileChooser& choose) {
    return OpenInOrder(decoder, views, choose, FileKind::SatnogsCsv);
}

std::optional<std::vector<std::string>> OpenTextFile(Decoder& decoder, FileCommandViews& views,
                                                     const FileChooser& choose) {
    // A cancelled dialog changes nothing: the frame count, the status line and the
    // current file stay as they were.
    auto chosen = choose();
    if (!chosen) return std::nullopt;
    SortedTextList sorted;
    // The paths are sorted before any view is touched, so a cancelled dialog leaves the slots
    // unlabelled.
    for (std::string& path : *chosen) sorted.Add(std::move(path));
    views.RelabelSlots();
    // The count is reset once per command, not once per file, so the numbering runs on across all
    // the files.
    decoder.FrameCount = 0;
    for (const std::string& path : sorted.Lines()) {
        views.SetCurrentFile(path);
        views.ShowStatus("Read from: " + path);
        if (!path.empty()) DecodeOneFile(decoder, views, path, FileKind::HexDump);
    }
    views.CommandEnded();
    // The paths come back in sorted order, not in the order they were chosen.
    return sorted.Lines();
}

}  // namespace kestrel
