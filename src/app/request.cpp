// Command-line parsing.
#include "request.h"

#include "satnogs.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "demodulator.h"
#include "satnogscsv.h"
#include "textread.h"

namespace kestrel {

// Relies on KESTREL_VERSION expanding to a string literal, which adjacent-literal concatenation
// joins into one constant.
const char* const kVersionText = "kestrel-decode " KESTREL_VERSION "\n";

// Printed as is for --help and -h with exit status OK. The option names here match those
// ParseRequest accepts below, so a new or renamed option needs its line here too.
const char* const kUsage =
    "Usage: kestrel-decode [OPTIONS] FILE...\n"
    "       kestrel-decode [OPTIONS] --serial DEVICE [--duration SECONDS] [--record FILE]\n"
    "       kestrel-decode [OPTIONS] --kiss-tcp HOST:PORT [--duration SECONDS] [--record FILE]\n"
    "       kestrel-decode [OPTIONS] --audio FILE|- [--rate N] [--modem M] [--audio-start TIME]\n"
    "       kestrel-decode [OPTIONS] --audio-device NAME [--modem M] [--duration SECONDS]\n"
    "       kestrel-decode --list-audio-devices\n"
    "Decodes Kestrel telemetry: recordings (KISS log files, hex-dump text files), the\n"
    "live byte stream of a TNC on a serial device, the KISS frames a software TNC\n"
    "serves over TCP, or a radio's audio through its own demodulator.\n"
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
    "                       over, or on SIGINT (Ctrl+C), SIGTERM or SIGHUP; then the outputs are\n"
    "                       printed and written. No FILE goes with it. A DEVICE that\n"
    "                       is no terminal (a file of a recorded stream) is read to its end.\n"
    "  --kiss-tcp HOST:PORT decode live from a software TNC that serves KISS over TCP\n"
    "                       (Dire Wolf: KISSPORT 8001; gr-satellites: --kiss_server), e.g.\n"
    "                       127.0.0.1:8001 or [::1]:8001. Frames decode as from a KISS log.\n"
    "                       A refused or lost connection is tried again (after 1 s,\n"
    "                       backing off to 10 s) until the stop; a frame cut off by a lost\n"
    "                       connection is dropped. Nothing is sent to the TNC. Reception\n"
    "                       stops when the duration is over, or on SIGINT, SIGTERM or\n"
    "                       SIGHUP. A TNC never connected to ends the run with status 3.\n"
    "  --audio FILE         demodulate a recording of a radio's audio: WAV, FLAC, Ogg\n"
  "                       Vorbis or Opus, any sample rate from 8000 Hz, the first\n"
  "                       channel. Frames decode as from a KISS TNC, each dated by\n"
  "                       the sample its last bit ended at: from --audio-start, or\n"
  "                       from a SatNOGS observation's name\n"
  "                       (satnogs_<id>_<YYYY-MM-DDTHH-MM-SS>.ogg); else undated.\n"
  "                       Reception stops at the file's end\n"
  "  --audio -            raw signed 16-bit little-endian mono samples on standard\n"
  "                       input (rtl_fm and other SDR programs), at --rate N Hz\n"
  "  --audio-device NAME  demodulate live from a sound card through ALSA (\"default\"\n"
  "                       reaches PulseAudio and PipeWire); frames are dated by the\n"
  "                       clock. Reception stops when the duration is over, on\n"
  "                       SIGINT, SIGTERM or SIGHUP, or when the device is gone\n"
  "                       (status 1)\n"
  "  --list-audio-devices print the names --audio-device takes, each with ALSA's words\n"
  "  --modem M            afsk1200 (Bell 202 AFSK at 1200 bit/s, the default) or\n"
  "                       g3ruh9600 (G3RUH 9600 bit/s, at least 19200 samples a second)\n"
  "  --audio-start TIME   when the first sample of --audio was heard, UTC:\n"
  "                       YYYY-MM-DD[ hh:mm[:ss]] or ISO 8601 (2026-06-01T12:00:00Z)\n"
  "  --duration SECONDS   live: stop after SECONDS (fractions allowed)\n"
    "  --record FILE        live: record every byte received into FILE, which must not\n"
    "                       exist: the KISS stream with the time of reception before each\n"
    "                       frame (a KISS frame of type 9, 8 bytes of milliseconds since\n"
    "                       1970 UTC), which decodes as a KISS log; or the serial stream as\n"
    "                       it came, which --serial FILE replays\n"
    "  --packet-log   print the packet log, one line per packet, as the window shows it;\n"
    "                 live, each line as soon as its packet is decoded; from files, the\n"
    "                 first log asked for is printed as the files are read\n"
    "  --frame-log    print the frame log, as the window holds it (CR LF line ends);\n"
    "                 live without --packet-log, each line as its frame is decoded\n"
    "  --counts       print the packet-id counts, one \"id: count\" line per non-zero id\n"
    "  --sids URL     share every frame with the time of its reception with a telemetry\n"
    "                 server of the Simple Downlink Share Convention (SiDS), such as\n"
    "                 https://db.satnogs.org/api/telemetry/ (repeat for more servers).\n"
    "                 Needs --norad, --callsign, --lat and --lon. Live frames are shared\n"
    "                 with the time their last byte arrived; frames of KISS logs when a\n"
    "                 type-9 frame before them gives their time (as --record and\n"
    "                 gr-satellites write them); others are counted and left out.\n"
    "                 Each frame goes into a spool first and leaves it once a server\n"
    "                 has taken it (HTTP 2xx); failures are tried again, waiting 2 s\n"
    "                 and up to 5 min. A frame seen again within 10 s is shared once.\n"
    "                 A redirect is followed only when it keeps the frame (307, 308;\n"
    "                 once, to the same scheme or from http to https); any other\n"
    "                 leaves the frames in the spool and says where the server moved.\n"
    "                 A user:password in URL is never printed nor written down.\n"
    "  --norad ID     the satellite's NORAD catalogue number\n"
    "  --callsign CALL  the station's call sign\n"
    "  --lat DEG, --lon DEG  the station's place in decimal degrees, positive north and east\n"
    "  --spool DIR    the spool folder (default ~/.local/share/kestrel/spool); what a run\n"
    "                 before left there is sent first; past 100000 frames a server's\n"
    "                 oldest frames are dropped, with a message. Programs may share\n"
    "                 one spool: only one of them sends from it at a time. A folder\n"
    "                 of another user, or one that cannot be written, is refused\n"
    "  --sids-wait S  at the end, keep trying for up to S seconds to empty the spool\n"
    "                 (default 30), then say how many frames wait for the next run;\n"
    "                 the outputs are written before; a second SIGINT or SIGTERM\n"
    "                 ends the wait at once\n"
    "  --sids-dry-run print each request that would be sent, and send nothing\n"
    "  --limits FILE  check every decoded value against the limits in FILE (the\n"
    "                 window's limits.ini; see limits.example.ini): each value outside\n"
    "                 a limit is printed as it is decoded, as a line \"LIMIT RED|YELLOW\n"
    "                 time caption = value unit: which limit\", for files and live\n"
    "                 runs; the run ends with \"Limit violations: Y yellow, R red\". A\n"
    "                 bad line of FILE is said and ignored; a FILE without a limit is\n"
    "                 refused (status 2). A red limit crossed ends the run with status 4\n"
    "  --csv DIR      write one CSV file per decoded packet type into DIR (created if\n"
    "                 missing). A file there is replaced only when it is such an export;\n"
    "                 when an input could not be read, DIR is left as it was. Live, the\n"
    "                 files are written every 10 s while receiving and at the stop.\n"
    "  --archive PATH|postgresql://USER@HOST:PORT/DB\n"
    "                 keep every frame decoded (files and live) and its records in the\n"
    "                 mission archive: a SQLite file (the window's is\n"
    "                 ~/.local/share/kestrel/archive.sqlite) or a team's PostgreSQL\n"
    "                 database. A frame seen again is kept once. --callsign names the\n"
    "                 station. When PostgreSQL cannot be reached, frames wait in a queue\n"
    "                 in ~/.local/share/kestrel/queue and are written when it is back.\n"
    "                 The password comes from the URL, PGPASSWORD or PGPASSFILE.\n"
    "  --no-archive   archive nothing (the default; overrides --archive)\n"
    "  --import       with --archive: archive the FILEs and print how many frames\n"
    "                 and records were new, instead of any log\n"
    "  --query CHANNEL  with --archive: print every archived record of a channel\n"
    "                 (its slot number, or its caption such as \"Deck A Temp 1\") as\n"
    "                 CSV: timestamp, time, value; --csv FILE writes it to FILE\n"
    "  --from T, --to T  the on-board time span of --query: YYYY-MM-DD[ hh:mm[:ss]],\n"
    "                 a day of the calendar; --to not before --from\n"
    "  --archive-stats  with --archive: print the frames, receptions, records per\n"
    "                 packet type, time spans and stations the archive holds\n"
    "  --import-satnogs-csv FILE  with --archive: archive SatNOGS DB's CSV export (a time\n"
    "                 and a hex frame a line, split by | or ,); bad lines are named by\n"
    "                 number and left out (status 1)\n"
    "  --fetch-satnogs URL  with --archive, --norad and --token: archive the satellite's\n"
    "                 frames from a SatNOGS DB server (https://db.satnogs.org), page by\n"
    "                 page; the next fetch goes on from the newest frame archived\n"
    "  --token TOKEN  the SatNOGS DB API key (never printed)\n"
    "  --since T, --until T  the span of --fetch-satnogs, UTC: YYYY-MM-DD[ hh:mm[:ss]]\n"
    "                 or ISO 8601 (2026-06-01T12:00:00Z); --until not before --since\n"
    "  --help         show this text\n"
    "  --version      show the version\n"
    "\n"
    "Without an output option a short summary is printed.\n"
    "Exit status: 0 when every file was read (live: when the device was read until the\n"
    "stop), 1 when a file or the device could not be opened or read, an output could\n"
    "not be written, or the --record FILE exists already; 2 on bad usage, and live when\n"
    "the CSV folder, the recording or the spool cannot be made (checked before\n"
    "reception starts); 3 when --kiss-tcp never connected to the TNC; 4 when a value\n"
    "crossed a red limit of --limits (and nothing else failed).\n";

bool Request::Wants(Output output) const {
    // A linear search. outputs keeps repeats in their order, so this only tells whether an output
    // appears at all.
    return std::find(outputs.begin(), outputs.end(), output) != outputs.end();
}

// span[0] takes --from and span[1] takes --to. A slot whose text is empty is left untouched, so
// the caller must set it first. The first error found is returned, naming the option; no value
// means both texts were valid or absent.
std::optional<std::string> ReadTimeSpan(const Request& request, int64_t span[2]) {
    const std::string* texts[2] = {&request.from, &request.to};
    for (int i = 0; i < 2; ++i) {
        if (texts[i]->empty()) continue;
        const auto time = ParseOnBoardTime(*texts[i], TimeForm::DayTime);
        // Each bad text is named with its own option, so with both wrong only --from is reported.
        if (!time)
            return std::string(i == 0 ? "--from" : "--to") +
                   " needs a time such as 2026-06-01 or \"2026-06-01 12:00:00\", not " + *texts[i];
        span[i] = *time;
    }
    // The order is checked only when both are given, and equal times pass. Example: --from
    // 2026-06-02 with --to 2026-06-01 fails.
    if (!request.from.empty() && !request.to.empty() && span[1] < span[0])
        return "--to " + request.to + " is before --from " + request.from;
    return std::nullopt;
}

namespace {

// "--name VALUE" or "--name=VALUE"; false when the value is missing or empty.
bool OptionValue(const std::vector<std::string>& args, size_t& i, std::string_view name, std::string& value) {
    // The caller has matched arg with IsOption, so it is either exactly name or name followed by
    // '='.
    const std::string& arg = args[i];
    if (arg == name) {
        // With the bare form, the next argument is the value and i moves past it, so the main loop
        // does not read it again. The next argument is taken as is, even when it starts with a
        // dash.
        if (i + 1 >= args.size()) return false;
        value = args[++i];
    } else {
        // Skips the name and its '='. Example: "--csv=out" with name "--csv" (5 characters) gives
        // substr(6) = "out". "--csv=" gives an empty value and so false.
        value = arg.substr(name.size() + 1);
    }
    return !value.empty();
}

bool IsOption(const std::string& arg, std::string_view name) {
    // The '=' check keeps a longer option from matching a shorter one: IsOption("--audio-device",
    // "--audio") is false because '-' follows. So the order of the else-if chain does not matter
    // for --audio, --sids and --archive.
    return arg == name || (arg.starts_with(name) && arg.size() > name.size() && arg[name.size()] == '=');
}

// The archive's options that do not go together; none when they do.
std::optional<std::string> ArchiveUsage(const Request& request, bool stationGiven) {
    // A query, the archive statistics or an import all read or write the archive and so need one.
    const bool needsArchive = request.ArchiveQuery() || request.import;
    if (needsArchive && request.archive.empty())
        return std::string(request.import ? "--import" : request.archiveStats ? "--archive-stats" : "--query") +
               " needs --archive";
    if (needsArchive && request.noArchive) return "--no-archive leaves nothing to query or import into";
    // The span options are allowed only with --query, or when ArchiveLimitCheck holds.
    if ((!request.from.empty() || !request.to.empty()) && request.queryChannel.empty() && !request.ArchiveLimitCheck())
        return "--from and --to go with --query";
    // The rules below concern only the query, statistics and import modes.
    if (!request.ArchiveQuery() && !request.import) return std::nullopt;
    if (!request.queryChannel.empty() && request.archiveStats) return "--query and --archive-stats exclude each other";
    if (request.ArchiveQuery()) {
        // A query or statistics run reads only the archive: no files, no live source, no import,
        // sharing, station, log output, recording, duration or limits.
        if (!request.files.empty() || request.Live() || request.import || request.Sharing() || stationGiven ||
            !request.outputs.empty() || !request.recordFile.empty() || request.hasDuration ||
            !request.limitsFile.empty())
            return request.archiveStats ? "--archive-stats takes no FILE and no other option"
                                        : "--query takes no FILE and no option but --from, --to and --csv";
        // --csv is allowed with --query, where it names the output file, but not with
        // --archive-stats.
        if (request.archiveStats && request.csv) return "--archive-stats takes no --csv";
        return std::nullopt;
    }
    // An import takes FILEs only: no live source, log output, CSV or limits.
    if (request.Live() || !request.outputs.empty() || request.csv || !request.limitsFile.empty())
        return "--import takes FILEs and no output option";
    return std::nullopt;
}

// The audio options that do not go together; none when they do.
std::optional<std::string> AudioUsage(const Request& request, const std::vector<std::string>& args) {
    // Looks at the raw arguments, so --modem counts as given whatever value it set, in either its
    // bare or '=' form.
    const auto given = [&](std::string_view name) {
        return std::any_of(args.begin(), args.end(), [&](const std::string& a) { return IsOption(a, name); });
    };
    if (request.listAudioDevices) {
        // With --list-audio-devices, any other argument at all is refused, FILEs included.
        // args.size() is 1 only when it stands alone.
        if (args.size() > 1) return "--list-audio-devices takes no other option";
        return std::nullopt;
    }
    // Raw samples on standard input carry no rate, so one must be given. --rate is refused with
    // anything else.
    if (request.audio == "-" && request.audioRate == 0) return "--audio - needs --rate N (samples a second)";
    if (request.audioRate != 0 && request.audio != "-") return "--rate goes with --audio -";
    if (given("--modem") && !request.Audio()) return "--modem goes with --audio or --audio-device";
    // --audio-start dates an audio file's samples, so it needs --audio and not --audio-device.
    if (request.audioStartMs && request.audio.empty()) return "--audio-start goes with --audio";
    return std::nullopt;
}

// One line on what is wrong, and where help is: the whole usage would bury it.
Answer UsageError(const std::string& message) {
    // Returns the message with the usage exit status instead of the full help text.
    return {"kestrel-decode: " + message + "\nTry 'kestrel-decode --help' for more information.\n", kExitUsage};
}

}  // namespace

std::variant<Request, Answer> ParseRequest(const std::vector<std::string>& args) {
    // A single pass fills the request. Help, version and every error return at once, so arguments
    // after them are not looked at. Example: "--bogus --help" is an error, while "--help --bogus"
    // prints the usage. The checks across options follow, in a fixed order.
    Request request;
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Taken as a file: anything after "--", an empty argument, one not starting with '-', and
        // a lone "-".
        if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
            request.files.push_back(arg);
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "--help" || arg == "-h") {
            return Answer{kUsage, kExitOk};
        } else if (arg == "--version") {
            return Answer{kVersionText, kExitOk};
        } else if (arg == "--packet-log") {
            // Outputs are appended in the order given, repeats included. That order decides the
            // printing order and which log LogPrinter streams.
            request.outputs.push_back(Output::PacketLog);
        } else if (arg == "--frame-log") {
            request.outputs.push_back(Output::FrameLog);
        } else if (arg == "--counts") {
            request.outputs.push_back(Output::Counts);
        } else if (IsOption(arg, "--csv")) {
            if (!OptionValue(args, i, "--csv", request.csvFolder)) return UsageError("--csv needs a folder");
            // The csv flag, not an empty folder, tells later checks that --csv was given.
            request.csv = true;
        } else if (IsOption(arg, "--limits")) {
            if (!OptionValue(args, i, "--limits", request.limitsFile)) return UsageError("--limits needs a file");
        } else if (IsOption(arg, "--serial")) {
            if (!OptionValue(args, i, "--serial", request.device)) return UsageError("--serial needs a device");
            // serial is a separate flag from device; the check on exclusive sources below counts
            // the flag.
            request.serial = true;
        } else if (IsOption(arg, "--kiss-tcp")) {
            if (!OptionValue(args, i, "--kiss-tcp", request.kissTcp)) return UsageError("--kiss-tcp needs HOST:PORT");
        } else if (IsOption(arg, "--audio")) {
            if (!OptionValue(args, i, "--audio", request.audio)) return UsageError("--audio needs a file, or -");
        } else if (IsOption(arg, "--audio-device")) {
            if (!OptionValue(args, i, "--audio-device", request.audioDevice))
                return UsageError("--audio-device needs a device name (see --list-audio-devices)");
        } else if (arg == "--list-audio-devices") {
            request.listAudioDevices = true;
        } else if (IsOption(arg, "--rate")) {
            std::string text;
            if (!OptionValue(args, i, "--rate", text)) return UsageError("--rate needs samples a second");
            const auto rate = ParseNumber(text);
            // The rate must be whole and between 1 and the modem's maximum. Example: "8000"
            // passes, while "44100.5" fails the whole-number test and "0" the range.
            if (!rate || *rate != static_cast<int>(*rate) || *rate < 1 || *rate > modem::kMaximumSampleRate)
                return UsageError("--rate needs whole samples a second, up to " +
                                  std::to_string(modem::kMaximumSampleRate) + ", not " + text);
            request.audioRate = static_cast<int>(*rate);
        } else if (IsOption(arg, "--modem")) {
            // An empty value and a name ModemNamed does not know give the same message.
            if (!OptionValue(args, i, "--modem", request.modem) || !modem::ModemNamed(request.modem))
                return UsageError("--modem needs afsk1200 or g3ruh9600");
        } else if (IsOption(arg, "--audio-start")) {
            std::string text;
            if (!OptionValue(args, i, "--audio-start", text)) return UsageError("--audio-start needs a time");
            // Holds no value when the text is not a time, which is caught next.
            request.audioStartMs = ParseSatnogsSpanTime(text);
            if (!request.audioStartMs)
                return UsageError("--audio-start needs a time such as 2026-06-01T12:00:00Z, not " + text);
        } else if (IsOption(arg, "--record")) {
            if (!OptionValue(args, i, "--record", request.recordFile)) return UsageError("--record needs a file");
        } else if (IsOption(arg, "--sids")) {
            std::string url;
            if (!OptionValue(args, i, "--sids", url)) return UsageError("--sids needs a server address");
            // Each --sids adds a server, so the option can be repeated.
            request.sidsUrls.push_back(url);
        } else if (IsOption(arg, "--norad")) {
            if (!OptionValue(args, i, "--norad", request.noradId)) return UsageError("--norad needs a catalogue number");
        } else if (IsOption(arg, "--callsign")) {
            if (!OptionValue(args, i, "--callsign", request.callsign)) return UsageError("--callsign needs a call sign");
        } else if (IsOption(arg, "--lat")) {
            if (!OptionValue(args, i, "--lat", request.latitude)) return UsageError("--lat needs degrees");
        } else if (IsOption(arg, "--lon")) {
            if (!OptionValue(args, i, "--lon", request.longitude)) return UsageError("--lon needs degrees");
        } else if (IsOption(arg, "--spool")) {
            if (!OptionValue(args, i, "--spool", request.spoolFolder)) return UsageError("--spool needs a folder");
        } else if (IsOption(arg, "--sids-wait")) {
            std::string text;
            if (!OptionValue(args, i, "--sids-wait", text)) return UsageError("--sids-wait needs a number of seconds");
            const auto seconds = ParseNumber(text);
            // Zero seconds is allowed here, unlike --duration below, which must be above 0.
            if (!seconds || *seconds < 0)
                return UsageError("--sids-wait needs a number of seconds, not " + text);
            request.sidsWait = *seconds;
        } else if (IsOption(arg, "--archive")) {
            if (!OptionValue(args, i, "--archive", request.archive)) return UsageError("--archive needs a file or URL");
        } else if (arg == "--no-archive") {
            request.noArchive = true;
        } else if (arg == "--import") {
            request.import = true;
        } else if (arg == "--archive-stats") {
            request.archiveStats = true;
        } else if (IsOption(arg, "--query")) {
            if (!OptionValue(args, i, "--query", request.queryChannel)) return UsageError("--query needs a channel");
        } else if (IsOption(arg, "--from")) {
            if (!OptionValue(args, i, "--from", request.from)) return UsageError("--from needs a time");
        } else if (IsOption(arg, "--to")) {
            if (!OptionValue(args, i, "--to", request.to)) return UsageError("--to needs a time");
        } else if (IsOption(arg, "--import-satnogs-csv")) {
            if (!OptionValue(args, i, "--import-satnogs-csv", request.satnogsCsv))
                return UsageError("--import-satnogs-csv needs a file");
        } else if (IsOption(arg, "--fetch-satnogs")) {
            if (!OptionValue(args, i, "--fetch-satnogs", request.satnogsUrl))
                return UsageError("--fetch-satnogs needs a server address");
        } else if (IsOption(arg, "--token")) {
            if (!OptionValue(args, i, "--token", request.satnogsToken)) return UsageError("--token needs a token");
        } else if (IsOption(arg, "--since")) {
            if (!OptionValue(args, i, "--since", request.since)) return UsageError("--since needs a time");
        } else if (IsOption(arg, "--until")) {
            if (!OptionValue(args, i, "--until", request.until)) return UsageError("--until needs a time");
        } else if (arg == "--sids-dry-run") {
            request.sidsDryRun = true;
        } else if (IsOption(arg, "--duration")) {
            std::string text;
            if (!OptionValue(args, i, "--duration", text)) return UsageError("--duration needs a number of seconds");
            const auto seconds = ParseNumber(text);
            if (!seconds || *seconds <= 0)
                return UsageError("--duration needs a number of seconds above 0, not " + text);
            request.duration = *seconds;
            // hasDuration records that --duration was given, which later checks use to refuse it
            // outside live runs.
            request.hasDuration = true;
        } else {
            // Any other argument starting with '-' is refused, single-dash forms other than -h
            // included.
            return UsageError("unknown option " + arg);
        }
    }
    // Each true condition adds 1, so a sum above 1 means two or more sources were given.
    if (request.serial + !request.kissTcp.empty() + !request.audio.empty() + !request.audioDevice.empty() > 1)
        return UsageError("--serial, --kiss-tcp, --audio and --audio-device exclude each other");
    // Runs before the --list-audio-devices return, so that option with any other argument is still
    // refused.
    if (const auto why = AudioUsage(request, args)) return UsageError(*why);
    if (request.listAudioDevices) return request;
    // A SatNOGS run is checked by SatnogsUsage alone and skips the archive, span and station
    // checks below.
    if (request.Satnogs()) {
        if (const auto why = SatnogsUsage(request)) return UsageError(*why);
        return request;
    }
    // Counts --spool and --sids-dry-run as station options too, since they only serve sharing.
    const bool stationGiven = !request.noradId.empty() || !request.callsign.empty() || !request.latitude.empty() ||
                              !request.longitude.empty() || !request.spoolFolder.empty() || request.sidsDryRun;
    if (const auto why = ArchiveUsage(request, stationGiven)) return UsageError(*why);
    // The zeros stand until ReadTimeSpan fills a given slot. The parsed times are only checked
    // here and then dropped.
    int64_t span[2] = {0, 0};
    if (const auto why = ReadTimeSpan(request, span)) return UsageError(*why);
    // A query or statistics run returns before the station rule, which ArchiveUsage has already
    // covered for it.
    if (request.ArchiveQuery()) return request;
    // A call sign alone names the station of the archive.
    const bool archiveStation = request.Archiving() && !request.callsign.empty() && request.noradId.empty() &&
                                request.latitude.empty() && request.longitude.empty() && request.spoolFolder.empty() &&
                                !request.sidsDryRun;
    if (!request.Sharing() && stationGiven && !archiveStation) return UsageError("the station options go with --sids");
    if (request.Live()) {
        // A live source takes no FILE. --audio already holds its file as the option's value, hence
        // the wording of its message.
        if (!request.files.empty())
            return UsageError(request.serial          ? "--serial takes no FILE"
                              : !request.kissTcp.empty() ? "--kiss-tcp takes no FILE"
                              : !request.audio.empty()   ? "--audio takes one FILE"
                                                         : "--audio-device takes no FILE");
        return request;
    }
    // --duration and --record only apply to live sources, so they are refused once the run is
    // known to decode files.
    if (request.hasDuration) return UsageError("--duration goes with --serial, --kiss-tcp, --audio or --audio-device");
    if (!request.recordFile.empty())
        return UsageError("--record goes with --serial, --kiss-tcp, --audio or --audio-device");
    // When ArchiveLimitCheck holds, the run checks the archive against the limits and may go
    // without FILEs, but it takes no output, CSV or sharing.
    if (request.ArchiveLimitCheck()) {
        if (!request.outputs.empty() || request.csv || request.Sharing())
            return UsageError("--archive with --limits and no FILE checks the archive and takes no output option");
        return request;
    }
    // Any other run decodes files and needs at least one.
    if (request.files.empty()) return UsageError("no file given");
    return request;
}

}  // namespace kestrel
