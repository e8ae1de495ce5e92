// The two file commands, "Open Kiss File" and "Open Text File", with their steps
// for each file and after each file: one sequence for the window and the command
// line, each showing it in its own way.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "packetwalker.h"
#include "frameentry.h"

namespace kestrel {

enum class FileKind { Kiss, HexDump, SatnogsCsv };

// A path ending in ".txt" (any letter case) is a hex dump; any other a KISS log.
FileKind KindOfPath(std::string_view path);

struct PathsByKind {
    std::vector<std::string> kiss;
    std::vector<std::string> hexDumps;
};
PathsByKind SplitByKind(const std::vector<std::string>& paths);

// What a file command shows along the way. Every step does nothing unless a view
// shows it: the window with its widgets, the command line with a message or not at all.
class FileCommandViews {
public:
    virtual ~FileCommandViews() = default;
    virtual void RelabelSlots() {}                            // InitChannelCatalogue
    // Why a chosen file is not to be read at all (it is no regular file, say);
    // none when it may be read. A refused file ends as one that could not be read.
    virtual std::optional<std::string> Refuse(const std::string& /*path*/) { return std::nullopt; }
    virtual void SetCurrentFile(const std::string& /*path*/) {}   // CurrentFile
    virtual void ShowFileName(const std::string& /*path*/) {}     // Label3, while a KISS log is read
    virtual void ShowStatus(const std::string& /*text*/) {}       // the status line
    virtual void WaitShown() {}  // the wait window up, then one pass of pending events
    virtual void Progress(uint64_t /*done*/, uint64_t /*total*/) {}
    virtual void WaitClosed() {}
    virtual void FileFailed(const std::string& /*path*/, const std::string& /*why*/) {}
    virtual void AfterFile() {}     // the packet-id counts, slot 17 selected and charted
    virtual void CommandEnded() {}  // the decoder's views follow what was decoded
    // Where the frames of a file go, with the file as their source: an intake's
    // entry of the file's own; none: to the decoder alone.
    virtual std::unique_ptr<FrameEntry> EntryFor(const std::string& /*path*/) { return nullptr; }
};

// The file dialog: the chosen paths, none when it was cancelled.
using FileChooser = std::function<std::optional<std::vector<std::string>>()>;

// "Open Kiss File": the slots are labelled again, then the files are chosen. A
// cancelled choice decodes nothing. Each path in the order chosen becomes the
// current file and the label's text; a path that is not empty is decoded under the
// wait window, followed by the after-file steps, also when it could not be read.
// Returns the chosen paths, none when cancelled.
std::optional<std::vector<std::string>> OpenKissFile(Decoder& decoder, FileCommandViews& views,
                                                     const FileChooser& choose);

// "Open Text File": the files are chosen (a cancelled choice leaves one empty
// path), sorted with letter case ignored, the slots labelled again and FrameCount
// set to 0, so the frames of all files of one command are numbered in one
// sequence. Each path becomes the current file, the status line says "Read from: "
// and the path, and a path that is not empty is decoded as a hex dump under the
// wait window, followed by the after-file steps; the status line then says what
// was read. Returns the sorted paths; a cancelled dialog changes nothing and
// returns none.
std::optional<std::vector<std::string>> OpenTextFile(Decoder& decoder, FileCommandViews& views,
                                                     const FileChooser& choose);

// "Import SatNOGS CSV": as "Open Kiss File", for SatNOGS DB's CSV exports; the
// status line names the lines that hold no time and hex frame.
std::optional<std::vector<std::string>> OpenSatnogsCsv(Decoder& decoder, FileCommandViews& views,
                                                       const FileChooser& choose);

}  // namespace kestrel
