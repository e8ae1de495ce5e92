// The batch decoder.
#include "batch.h"

#include <algorithm>
#include <limits>

#include "csvexport.h"
#include "kissfile.h"
#include "packetwalker.h"
#include "packets.h"
#include "textformat.h"

namespace kestrel {

namespace {

constexpr const char* kUsage =
    "Usage: kestrel-decode [OPTIONS] FILE...\n"
    "Decodes Kestrel telemetry recordings (KISS log files).\n"
    "FILEs are decoded in the order given on one shared decoder state, as successive\n"
    "\"Open Kiss File\" commands would decode them in the window.\n"
    "\n"
    "  --packet-log   print the packet log, one line per packet, as the window shows it\n"
    "  --frame-log    print the frame log, as the window holds it (CR LF line ends)\n"
    "  --counts       print the packet-id counts, one \"id: count\" line per non-zero id\n"
    "  --csv DIR      write one CSV file per decoded packet type into DIR (created if missing)\n"
    "  --help         show this text\n"
    "  --version      show the version\n"
    "\n"
    "Without an output option a short summary is printed.\n"
    "Exit status: 0 when every file was read, 1 when a file could not be read or an\n"
    "output could not be written, 2 on bad usage.\n";

enum class Output { PacketLog, FrameLog, Counts };

struct Request {
    std::vector<Output> outputs;
    std::string csvFolder;
    bool csv = false;
    std::vector<std::string> files;
};

void PrintPacketLog(const Decoder& decoder, std::ostream& out) {
    std::string text;
    for (size_t i = 0; i < decoder.packetLog.Size(); ++i) {
        decoder.packetLog.AppendLine(text, i);
        text.push_back('\n');
        if (text.size() > (1 << 20)) {
            out << text;
            text.clear();
        }
    }
    out << text;
}

void PrintFrameLog(const Decoder& decoder, std::ostream& out) {
    std::string text;
    for (size_t i = 0; i < decoder.frameLog.Size(); ++i) {
        decoder.frameLog.AppendLine(text, i);
        text.append("\r\n");
        if (text.size() > (1 << 20)) {
            out << text;
            text.clear();
        }
    }
    out << text;
}

void PrintSummary(const Decoder& decoder, const std::vector<std::string>& files, std::ostream& out) {
    out << "Files: " << files.size() << "\n";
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
        out << "  " << int(layout.packetId) << " " << layout.name << ": " << table.RecordCount;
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

int RunBatch(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    Request request;
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
            request.files.push_back(arg);
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "--help" || arg == "-h") {
            out << kUsage;
            return kExitOk;
        } else if (arg == "--version") {
            out << "kestrel-decode 0.6\n";
            return kExitOk;
        } else if (arg == "--packet-log") {
            request.outputs.push_back(Output::PacketLog);
        } else if (arg == "--frame-log") {
            request.outputs.push_back(Output::FrameLog);
        } else if (arg == "--counts") {
            request.outputs.push_back(Output::Counts);
        } else if (arg == "--csv" || arg.starts_with("--csv=")) {
            if (arg == "--csv") {
                if (i + 1 >= args.size()) {
                    err << "kestrel-decode: --csv needs a folder\n" << kUsage;
                    return kExitUsage;
                }
                request.csvFolder = args[++i];
            } else {
                request.csvFolder = arg.substr(6);
            }
            if (request.csvFolder.empty()) {
                err << "kestrel-decode: --csv needs a folder\n" << kUsage;
                return kExitUsage;
            }
            request.csv = true;
        } else {
            err << "kestrel-decode: unknown option " << arg << "\n" << kUsage;
            return kExitUsage;
        }
    }
    if (request.files.empty()) {
        err << "kestrel-decode: no file given\n" << kUsage;
        return kExitUsage;
    }

    Decoder decoder;
    int status = kExitOk;
    for (const std::string& file : request.files) {
        const ReadOutcome outcome = DecodeKissFile(decoder, file);
        if (!outcome.ok) {
            err << "kestrel-decode: cannot read " << file << ": " << outcome.error << "\n";
            status = kExitFileError;
        }
    }

    for (const Output output : request.outputs) {
        switch (output) {
        case Output::PacketLog: PrintPacketLog(decoder, out); break;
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
    if (request.outputs.empty() && !request.csv) PrintSummary(decoder, request.files, out);
    out.flush();
    return status;
}

}  // namespace kestrel
