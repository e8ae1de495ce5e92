// The outputs of kestrel-decode.
#include "outputs.h"

#include <algorithm>

#include "csvexport.h"
#include "packets.h"
#include "textformat.h"

namespace kestrel {

namespace {

// Writes lines [from, end) formatted by the log, each followed by eol, in blocks
// of about a megabyte. Returns the end.
template <typename Log>
size_t WriteLogLines(const Log& log, size_t from, std::string_view eol, std::ostream& out) {
    // The lines are gathered in one buffer and written once it passes 1 MiB (1 << 20 = 1048576
    // bytes). Writes are batched and memory stays bounded. The check comes after each appended
    // line, so a block can pass the mark by one line.
    std::string text;
    // Size is read once here. Lines the log gains after this point wait for the next call, whose
    // from is the value returned below.
    const size_t to = log.Size();
    for (size_t i = from; i < to; ++i) {
        log.AppendLine(text, i);
        text.append(eol);
        if (text.size() > (1 << 20)) {
            out << text;
            text.clear();
        }
    }
    // Writes what is left under the mark; it may be empty when the last block was just written or
    // from equals the size.
    out << text;
    return to;
}

void PrintSummary(const Decoder& decoder, const std::string& source, std::ostream& out) {
    out << source;
    out << "Frames: " << decoder.framesHandled << "\n";
    int64_t packets = 0;
    // The total is the sum of every counter, padding id 0 included, taken in int64_t so that
    // adding many int32_t counts cannot overflow.
    for (const int32_t count : decoder.PacketIdCount) packets += count;
    out << "Packets: " << packets << "\n";
    for (int id = 0; id < 256; ++id) {
        // Only ids with a positive count get a line. Id 0 is labelled as padding instead of being
        // named by PacketName.
        if (decoder.PacketIdCount[id] <= 0) continue;
        out << "  " << id << " " << (id == 0 ? std::string_view("(padding)") : PacketName(id)) << ": "
            << decoder.PacketIdCount[id] << "\n";
    }
    out << "Records per table:\n";
    for (const PacketLayout& layout : kPacketLayouts) {
        const HistoryTable& table = decoder.Tables[layout.table];
        out << "  " << int(layout.packetId) << " " << PacketName(layout.packetId) << ": " << table.RecordCount;
        // RecordCount goes on counting past kTableCapacity, so the note tells how much of the
        // table is in it.
        if (table.RecordCount > kTableCapacity) out << " (the first " << kTableCapacity << " kept)";
        out << "\n";
    }
    // The stamps give a span only once at least one packet was logged; otherwise no span is
    // printed.
    if (decoder.packetsLogged > 0) {
        out << "Time span: " << StampText(decoder.earliestStamp) << " -> " << StampText(decoder.latestStamp)
            << "\n";
    } else {
        out << "Time span: none\n";
    }
}

}  // namespace

LogPrinter::LogPrinter(const Request& request, Decoder& decoder, std::ostream& out, bool live)
    : decoder_(decoder), out_(out) {
    // The decoder keeps a log only when some output asks for it, so an unrequested log costs no
    // memory.
    decoder.keepFrameLog = request.Wants(Output::FrameLog);
    decoder.keepPacketLog = request.Wants(Output::PacketLog);
    // A log asked for twice is printed twice, so it is kept.
    const auto once = [&request](Output output) {
        return std::count(request.outputs.begin(), request.outputs.end(), output) == 1;
    };
    // Examples: live with [Counts, PacketLog] streams the packet log; live with [FrameLog,
    // PacketLog] also streams the packet log, and the frame log waits. From files, [FrameLog,
    // Counts] streams the frame log, and [Counts, PacketLog] streams nothing. Any log given twice
    // is never streamed.
    if (live && request.Wants(Output::PacketLog) && once(Output::PacketLog)) streamed_ = Output::PacketLog;
    else if (live && !request.Wants(Output::PacketLog) && once(Output::FrameLog)) streamed_ = Output::FrameLog;
    else if (!live && !request.outputs.empty() && request.outputs.front() != Output::Counts &&
             once(request.outputs.front()))
        streamed_ = request.outputs.front();
}

void LogPrinter::PrintNew() {
    if (streamed_ == Output::PacketLog && decoder_.packetLog.Size() > 0) {
        PrintPacketLog(decoder_, out_);
        decoder_.packetLog.Clear();
        out_.flush();
    } else if (streamed_ == Output::FrameLog && decoder_.frameLog.Size() > 0) {
        PrintFrameLog(decoder_, out_);
        decoder_.frameLog.Clear();
        out_.flush();
    }
}

size_t PrintPacketLog(const Decoder& decoder, std::ostream& out, size_t from) {
    return WriteLogLines(decoder.packetLog, from, "\n", out);
}

size_t PrintFrameLog(const Decoder& decoder, std::ostream& out, size_t from) {
    return WriteLogLines(decoder.frameLog, from, "\r\n", out);
}

void PrintOutputs(const Request& request, const Decoder& decoder, const std::string& source,
                  const LogPrinter& printer, std::ostream& out) {
    for (const Output output : request.outputs) {
        // The streamed log was already printed, and cleared, by PrintNew.
        if (printer.Streams(output)) continue;
        switch (output) {
        case Output::PacketLog: PrintPacketLog(decoder, out); break;
        case Output::FrameLog: PrintFrameLog(decoder, out); break;
        case Output::Counts:
            for (const std::string& line : decoder.PacketIdCountLines()) out << line << "\n";
            break;
        }
    }
    // The summary stands in only when no output option and no --csv were given.
    if (request.outputs.empty() && !request.csv) PrintSummary(decoder, source, out);
}

bool WriteCsv(const Decoder& decoder, const std::string& folder, std::ostream& err) {
    // Success is an empty error list; each error is said with the program's name before it.
    const std::vector<std::string> errors = WriteCsvFiles(decoder.Tables, folder);
    for (const std::string& error : errors) err << "kestrel-decode: " << error << "\n";
    return errors.empty();
}

void SayCsvRecordsNotKept(const Decoder& decoder, std::ostream& err) {
    for (const std::string& line : CsvRecordsNotKept(decoder.Tables)) err << "kestrel-decode: " << line << "\n";
}

}  // namespace kestrel
