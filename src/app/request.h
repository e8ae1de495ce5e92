// What a kestrel-decode command line asks for, and its usage text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kestrel {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFileError = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitNeverConnected = 3;  // a TNC over TCP never answered
// A red limit was crossed (--limits); 3 stays a TNC that never answered, so a
// script tells the two apart.
inline constexpr int kExitRedLimit = 4;

enum class Output { PacketLog, FrameLog, Counts };

struct Request {
    std::vector<Output> outputs;  // in the order given
    std::string csvFolder;
    bool csv = false;
    std::vector<std::string> files;
    std::string device;  // --serial
    bool serial = false;
    std::string kissTcp;  // --kiss-tcp HOST:PORT
    // A radio's audio through the demodulator.
    std::string audio;        // --audio FILE, or - for raw samples on standard input
    int audioRate = 0;        // --rate: of the raw samples
    std::string audioDevice;  // --audio-device NAME
    std::string modem = "afsk1200";     // --modem afsk1200|g3ruh9600
    std::optional<int64_t> audioStartMs;  // --audio-start: when the audio's first sample was heard
    bool listAudioDevices = false;        // --list-audio-devices
    std::string recordFile;  // --record
    std::string limitsFile;  // --limits: empty, no checking
    double duration = 0.0;  // seconds; 0: until the stream ends or a stop signal
    bool hasDuration = false;

    // Sharing with SiDS servers.
    std::vector<std::string> sidsUrls;  // --sids, repeatable
    std::string noradId, callsign, latitude, longitude;
    std::string spoolFolder;    // --spool; empty: the user's data folder
    double sidsWait = 30.0;     // --sids-wait: seconds to empty the spool at the end
    bool sidsDryRun = false;

    // The mission archive: off unless asked for.
    std::string archive;       // --archive PATH|postgresql://...
    bool noArchive = false;    // --no-archive
    std::string queryChannel;  // --query CHANNEL; its CSV goes to csvFolder (a file, or - for the output)
    std::string from, to;      // --from, --to
    bool archiveStats = false; // --archive-stats
    bool import = false;       // --import: the FILEs archived, no logs printed
    // SatNOGS DB's frames into the archive.
    std::string satnogsCsv;    // --import-satnogs-csv FILE
    std::string satnogsUrl;    // --fetch-satnogs URL (with --norad)
    std::string satnogsToken;  // --token
    std::string since, until;  // --since, --until
    bool Satnogs() const { return !satnogsCsv.empty() || !satnogsUrl.empty(); }
    bool Archiving() const { return !archive.empty() && !noArchive; }
    bool ArchiveQuery() const { return !queryChannel.empty() || archiveStats; }
    // --archive with --limits and no FILE: the archived records checked.
    bool ArchiveLimitCheck() const {
        return Archiving() && !limitsFile.empty() && files.empty() && !Live() && !import && !ArchiveQuery() &&
               !Satnogs();
    }

    bool Sharing() const { return !sidsUrls.empty(); }
    bool Audio() const { return !audio.empty() || !audioDevice.empty(); }
    bool Live() const { return serial || !kissTcp.empty() || Audio(); }

    bool Wants(Output output) const;
};

// The on-board time span of --from and --to in seconds since 2000-01-01: each end
// given goes into span. The reason when a time is not one (a day its month does
// not have included) or --to comes before --from.
std::optional<std::string> ReadTimeSpan(const Request& request, int64_t span[2]);

extern const char* const kUsage;
extern const char* const kVersionText;

// What the command line says: a request, or text to print and an exit status
// (--help, --version, or a usage error on the error stream).
struct Answer {
    std::string text;
    int status = kExitOk;
};
std::variant<Request, Answer> ParseRequest(const std::vector<std::string>& args);

}  // namespace kestrel
