// The batch decoder.
#include "batch.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <limits>

#include "csvexport.h"
#include "hexdump.h"
#include "kissfile.h"
#include "packetwalker.h"
#include "packets.h"
#include "serialdeframer.h"
#include "textformat.h"

namespace kestrel {

namespace {

constexpr const char* kUsage =
    "Usage: kestrel-decode [OPTIONS] FILE...\n"
    "       kestrel-decode [OPTIONS] --serial DEVICE [--duration SECONDS]\n"
    "Decodes Kestrel telemetry: recordings (KISS log files, hex-dump text files) or the\n"
    "live byte stream of a TNC on a serial device.\n"
    "\n"
    "FILEs are decoded in the order given on one shared decoder state, as successive\n"
    "commands would decode them in the window: a FILE whose name ends in .txt (any case)\n"
    "is read as a hex dump, as its own \"Open Text File\" command (the frame count starts\n"
    "again at 0); any other FILE as a KISS log, as an \"Open Kiss File\" command.\n"
    "\n"
    "  --serial DEVICE      decode live from DEVICE (a serial port such as /dev/ttyUSB0,\n"
    "                       or a pseudo-terminal) at 38400 bit/s, 8 data bits, no parity,\n"
    "                       1 stop bit, no flow control. Frames end at the bytes\n"
    "                       00 00 0C 00 00 00; an unended frame is decoded once the line\n"
    "                       has been quiet for a second, and at the stop. Reception stops\n"
    "                       when the stream ends (the device hangs up), the duration is\n"
    "                       over, or on SIGINT (Ctrl+C) or SIGTERM; then the outputs are\n"
    "                       printed and written. No FILE goes with it. A DEVICE that\n"
    "                       is no terminal (a file of a recorded stream) is read to its end.\n"
    "  --duration SECONDS   with --serial: stop after SECONDS (fractions allowed)\n"
    "  --packet-log   print the packet log, one line per packet, as the window shows it;\n"
    "                 with --serial each line as soon as its packet is decoded\n"
    "  --frame-log    print the frame log, as the window holds it (CR LF line ends)\n"
    "  --counts       print the packet-id counts, one \"id: count\" line per non-zero id\n"
    "  --csv DIR      write one CSV file per decoded packet type into DIR (created if missing)\n"
    "  --help         show this text\n"
    "  --version      show the version\n"
    "\n"
    "Without an output option a short summary is printed.\n"
    "Exit status: 0 when every file was read (with --serial: when the device was read\n"
    "until the stop), 1 when a file or the device could not be opened or read or an\n"
    "output could not be written, 2 on bad usage.\n";

enum class Output { PacketLog, FrameLog, Counts };

struct Request {
    std::vector<Output> outputs;
    std::string csvFolder;
    bool csv = false;
    std::vector<std::string> files;
    std::string device;  // --serial
    bool serial = false;
    double duration = 0.0;  // seconds; 0: until the stream ends or a stop signal
    bool hasDuration = false;
};

// Prints packet-log lines from `from` on; returns the index after the last one printed.
size_t PrintPacketLog(const Decoder& decoder, std::ostream& out, size_t from = 0) {
    std::string text;
    size_t i = from;
    for (; i < decoder.packetLog.Size(); ++i) {
        decoder.packetLog.AppendLine(text, i);
        text.push_back('\n');
        if (text.size() > (1 << 20)) {
            out << text;
            text.clear();
        }
    }
    out << text;
    return i;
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

// source: the summary's first lines, which name what was decoded.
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

// The outputs asked for, after the decoding; the packet log is left out when it was
// printed while decoding. Returns the exit status of the writing.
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

bool IsTextFile(const std::string& path) {
    constexpr std::string_view kSuffix = ".txt";
    if (path.size() < kSuffix.size()) return false;
    return std::equal(kSuffix.begin(), kSuffix.end(), path.end() - static_cast<std::ptrdiff_t>(kSuffix.size()),
                      [](char a, char b) { return a == (b >= 'A' && b <= 'Z' ? b + ('a' - 'A') : b); });
}

int DecodeFiles(const Request& request, std::ostream& out, std::ostream& err) {
    Decoder decoder;
    int status = kExitOk;
    for (const std::string& file : request.files) {
        ReadOutcome outcome;
        if (IsTextFile(file)) {
            BeginTextFileCommand(decoder);
            outcome = DecodeHexDumpFile(decoder, file);
        } else {
            outcome = DecodeKissFile(decoder, file);
        }
        if (!outcome.ok) {
            err << "kestrel-decode: cannot read " << file << ": " << outcome.error << "\n";
            status = kExitFileError;
        }
    }
    const std::string source = "Files: " + std::to_string(request.files.size()) + "\n";
    const int written = PrintOutputs(request, decoder, source, false, out, err);
    return status != kExitOk ? status : written;
}

// ---- live reception

volatile std::sig_atomic_t stopRequested = 0;

void RequestStop(int) { stopRequested = 1; }

// SIGINT and SIGTERM end the reception for as long as this lives; the handlers
// that were there before come back after it.
class StopSignals {
public:
    StopSignals() {
        stopRequested = 0;
        struct sigaction action {};
        action.sa_handler = RequestStop;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;  // no restart: a waiting poll returns at once
        sigaction(SIGINT, &action, &oldInt_);
        sigaction(SIGTERM, &action, &oldTerm_);
    }
    ~StopSignals() {
        sigaction(SIGINT, &oldInt_, nullptr);
        sigaction(SIGTERM, &oldTerm_, nullptr);
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

private:
    struct sigaction oldInt_ {};
    struct sigaction oldTerm_ {};
};

// Opens the TNC's device for reading: raw bytes at 38400 bit/s, 8 data bits, no
// parity, 1 stop bit, no flow control, modem lines ignored. Opened non-blocking so
// that neither the open nor a read waits for the carrier. A device that is no
// terminal (a file of a recorded stream) is read as it is. Returns -1 and the reason.
int OpenSerialDevice(const std::string& device, std::string& error) {
    const int fd = ::open(device.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return -1;
    }
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        error = std::strerror(EISDIR);
        ::close(fd);
        return -1;
    }
    if (!::isatty(fd)) return fd;
    termios settings {};
    bool ok = ::tcgetattr(fd, &settings) == 0;
    if (ok) {
        ::cfmakeraw(&settings);
        settings.c_cflag &= ~static_cast<tcflag_t>(PARENB | CSTOPB | CSIZE | CRTSCTS);
        settings.c_cflag |= CS8 | CLOCAL | CREAD;
        settings.c_cc[VMIN] = 1;
        settings.c_cc[VTIME] = 0;
        ok = ::cfsetispeed(&settings, B38400) == 0 && ::cfsetospeed(&settings, B38400) == 0 &&
             ::tcsetattr(fd, TCSANOW, &settings) == 0;
    }
    if (!ok) {
        error = std::string("cannot set the line: ") + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

int DecodeSerial(const Request& request, std::ostream& out, std::ostream& err) {
    using Clock = std::chrono::steady_clock;
    constexpr auto kPollStep = std::chrono::milliseconds(200);  // how soon a stop signal is seen
    constexpr auto kQuiet = std::chrono::seconds(1);

    const StopSignals signals;
    std::string error;
    const int fd = OpenSerialDevice(request.device, error);
    if (fd < 0) {
        err << "kestrel-decode: cannot open " << request.device << ": " << error << "\n";
        return kExitFileError;
    }

    Decoder decoder;
    SerialDeframer deframer(decoder);
    deframer.StartReception();
    const bool livePacketLog =
        std::find(request.outputs.begin(), request.outputs.end(), Output::PacketLog) != request.outputs.end();
    size_t printed = 0;
    const auto printNewPackets = [&] {
        if (!livePacketLog || printed == decoder.packetLog.Size()) return;
        printed = PrintPacketLog(decoder, out, printed);
        out.flush();
    };

    const Clock::time_point start = Clock::now();
    // Durations beyond a few decades are as good as none.
    const auto deadline =
        start + std::chrono::duration_cast<Clock::duration>(
                    std::chrono::duration<double>(std::min(request.duration, 1e9)));
    Clock::time_point lastBytes = start;
    std::vector<uint8_t> chunk(1 << 16);
    int status = kExitOk;
    while (stopRequested == 0) {
        const Clock::time_point now = Clock::now();
        if (request.hasDuration && now >= deadline) break;
        if (now - lastBytes >= kQuiet) {
            deframer.Flush();
            printNewPackets();
        }
        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(kPollStep);
        if (request.hasDuration)
            wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(deadline - now));
        pollfd entry{fd, POLLIN, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(wait.count()));
        if (ready < 0) {
            if (errno == EINTR) continue;
            err << "kestrel-decode: cannot wait for " << request.device << ": " << std::strerror(errno) << "\n";
            status = kExitFileError;
            break;
        }
        if (ready == 0) continue;
        if (entry.revents & POLLNVAL) {
            err << "kestrel-decode: " << request.device << " was closed\n";
            status = kExitFileError;
            break;
        }
        const ssize_t n = ::read(fd, chunk.data(), chunk.size());
        if (n > 0) {
            deframer.Feed(chunk.data(), static_cast<size_t>(n));
            lastBytes = Clock::now();
            printNewPackets();
            continue;
        }
        if (n == 0) break;  // end of the stream
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (entry.revents & (POLLHUP | POLLERR)) break;  // hung up with nothing left to read
            continue;
        }
        if (errno == EIO) break;  // the other end of the line is gone (a closed pseudo-terminal)
        err << "kestrel-decode: cannot read " << request.device << ": " << std::strerror(errno) << "\n";
        status = kExitFileError;
        break;
    }
    ::close(fd);
    deframer.Flush();
    printNewPackets();

    const std::string source = "Device: " + request.device + "\nBytes received: " +
                               std::to_string(deframer.BytesReceived()) +
                               "\nSeparators: " + std::to_string(deframer.SeparatorsFound()) + "\n";
    const int written = PrintOutputs(request, decoder, source, livePacketLog, out, err);
    return status != kExitOk ? status : written;
}

// "--name VALUE" or "--name=VALUE"; false when the value is missing or empty.
bool OptionValue(const std::vector<std::string>& args, size_t& i, std::string_view name, std::string& value) {
    const std::string& arg = args[i];
    if (arg == name) {
        if (i + 1 >= args.size()) return false;
        value = args[++i];
    } else {
        value = arg.substr(name.size() + 1);
    }
    return !value.empty();
}

bool IsOption(const std::string& arg, std::string_view name) {
    return arg == name || (arg.starts_with(name) && arg.size() > name.size() && arg[name.size()] == '=');
}

}  // namespace

int RunBatch(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    Request request;
    bool optionsEnded = false;
    const auto usageError = [&err](const std::string& message) {
        err << "kestrel-decode: " << message << "\n" << kUsage;
        return kExitUsage;
    };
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
        } else if (IsOption(arg, "--csv")) {
            if (!OptionValue(args, i, "--csv", request.csvFolder)) return usageError("--csv needs a folder");
            request.csv = true;
        } else if (IsOption(arg, "--serial")) {
            if (!OptionValue(args, i, "--serial", request.device)) return usageError("--serial needs a device");
            request.serial = true;
        } else if (IsOption(arg, "--duration")) {
            std::string text;
            if (!OptionValue(args, i, "--duration", text)) return usageError("--duration needs a number of seconds");
            const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), request.duration);
            if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(request.duration) ||
                request.duration <= 0)
                return usageError("--duration needs a number of seconds above 0, not " + text);
            request.hasDuration = true;
        } else {
            return usageError("unknown option " + arg);
        }
    }
    if (request.serial) {
        if (!request.files.empty()) return usageError("--serial takes no FILE");
        return DecodeSerial(request, out, err);
    }
    if (request.hasDuration) return usageError("--duration goes with --serial");
    if (request.files.empty()) return usageError("no file given");
    return DecodeFiles(request, out, err);
}

}  // namespace kestrel
