// The outputs of kestrel-decode.
#include "outputs.h"

#include <algorithm>
#include <limits>

#include "csvexport.h"
#include "packets.h"
#include "textformat.h"

namespace kestrel {

namespace {

// Writes lines [from, to) formatted by appendLine, each followed by eol, in
// blocks of about a megabyte. Returns `to`.
template <typename Log>
size_t WriteLogLines(const Log& log, size_t from, std::string_view eol, std::ostream& out) {
    std::string text;
    const size_t to = log.Size();
    for (size_t i = from; i < to; ++i) {
        log.AppendLine(text, i);
        text.append(eol);
        if (text.size() > (1 << 20)) {
            out << text;
            text.clear();
        }
    }
    out << text;
    return to;
}

void PrintSummary(const Decoder& decoder, const std::string& source, std::ostream& out) {
    out << source;
    out << "Frames: " << decoder.framesHandled << "\n";
    int64_t packets = 0;
    for (const int32_t count : decoder.PacketIdCount) packets += count;
    out << "Packets: " << packets << "\n";
    for (int id = 0; id < 256; ++id) {
        if (decoder.PacketIdCount[id] <= 0) continue;
        out << "  " << id << " " << (id == 0 ? std::string_view("(padding)") : PacketName(id)) << ": "
            << decoder.PacketIdCount[id] << "\n";
    }
    out << "Records per table:\n";
    for (const PacketLayout& layout : kPacketLayouts) {
        const HistoryTable& table = decoder.Tables[layout.table];
        out << "  " << int(layout.packetId) << " " << PacketName(layout.packetId) << ": " << table.RecordCount;
        if (table.RecordCount > kTableCapacity) out << " (the first " << kTableCapacity << " kept)";
        out << "\n";
    }
    const PacketLog& log = decoder.packetLog;
    if (log.Size() > 0) {
        int32_t first = std::numeric_limits<int32_t>::max();
        int32_t last = std::numeric_limits<int32_t>::min();
        for (size_t i = 0; i < log.Size(); ++i) {
            first = std::min(first, log.TimeStamp(i));
            last = std::max(last, log.TimeStamp(i));
        }
        out << "Time span: " << StampText(first) << " -> " << StampText(last) << "\n";
    } else {
        out << "Time span: none\n";
    }
}

}  // namespace

size_t PrintPacketLog(const Decoder& decoder, std::ostream& out, size_t from) {
    return WriteLogLines(decoder.packetLog, from, "\n", out);
}

void PrintFrameLog(const Decoder& decoder, std::ostream& out) { WriteLogLines(decoder.frameLog, 0, "\r\n", out); }

int PrintOutputs(const Request& request, const Decoder& decoder, const std::string& source, bool packetLogPrinted,
                 std::ostream& out, std::ostream& err) {
    int status = kExitOk;
    for (const Output output : request.outputs) {
        switch (output) {
        case Output::PacketLog:
            if (!packetLogPrinted) PrintPacketLog(decoder, out);
            break;
        case Output::FrameLog: PrintFrameLog(decoder, out); break;
        case Output::Counts:
            for (const std::string& line : decoder.PacketIdCountLines()) out << line << "\n";
            break;
        }
    }
    if (request.csv) {
        for (const std::string& error : WriteCsvFiles(decoder.Tables, request.csvFolder)) {
            err << "kestrel-decode: " << error << "\n";
            status = kExitFileError;
        }
    }
    if (request.outputs.empty() && !request.csv) PrintSummary(decoder, source, out);
    out.flush();
    return status;
}

}  // namespace kestrel
