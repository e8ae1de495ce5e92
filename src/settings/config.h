// conf.ini: read once at start-up; the window writes back the settings it changes
// (the TNC's link, the sharing station), keeping every other line as it was.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrel {

struct Config {
    std::optional<std::string> imagePath;   // IMAGE_PATH: the screenshot folder prefix
    std::optional<bool> screenshotButton;   // SCREENSHOT: YES shows the "S" button
    std::optional<std::string> serialPort;  // SERIAL_PORT: device path or name, used as given
    std::optional<std::string> kissTcp;     // KISS_TCP: host:port of a software TNC
    // LINK: SERIAL, KISS_TCP or AUDIO, the link used; without it KISS_TCP set selects that link.
    std::optional<std::string> link;
    std::optional<std::string> audioDevice;  // AUDIO_DEVICE: the sound card's ALSA name
    std::optional<std::string> modem;        // MODEM: afsk1200 or g3ruh9600
    std::optional<bool> record;             // RECORD: NO records no live run
    std::optional<std::string> recordPath;  // RECORD_PATH: the folder of the recordings
    // Sharing with telemetry servers: on when all of these are set and valid.
    std::optional<std::string> sidsUrl;     // SIDS_URL: one or more addresses, separated by blanks
    std::optional<std::string> noradId;     // NORAD_ID
    std::optional<std::string> callsign;    // CALLSIGN
    std::optional<std::string> latitude;    // LATITUDE: decimal degrees, positive north
    std::optional<std::string> longitude;   // LONGITUDE: decimal degrees, positive east
    // READ_BEFORE: in the user's conf.ini, the conf.ini beside the program that could
    // not be written; the user's file is then read before it.
    std::optional<std::string> readBefore;
    // The mission archive: ARCHIVE NO turns it off, a postgresql:// URL selects a
    // team's database; ARCHIVE_PATH the SQLite file otherwise.
    std::optional<std::string> archive;      // ARCHIVE
    std::optional<std::string> archivePath;  // ARCHIVE_PATH
};

// One entry per line (lines end with CR LF, LF or a lone CR; a UTF-8 byte-order mark
// at the start is skipped). Empty lines and lines whose first character is "#" are
// skipped; the key is the text before the first "=", upper-cased and trimmed of
// blanks and tabs, the value the text after it trimmed of blanks and tabs. Keys in any
// case; a later entry wins. Values keep their letter case: a Linux path in upper
// case names another folder. Lines without "=" and unknown keys are ignored. An
// empty value of any key but IMAGE_PATH and SCREENSHOT turns the entry off, also
// when a line before set it (that is how the window turns KISS_TCP off).
Config ParseConfig(std::string_view text);

// The text of the file at path; none when it is missing, unreadable or no regular file.
std::optional<std::string> ReadConfigText(const std::string& path);

// Reads the file at path; a missing or unreadable file, or one that is no regular
// file, gives no entries.
Config ReadConfigFile(const std::string& path);

struct ConfigChange {
    std::string key;  // upper case, as the parser compares keys
    std::string value;
};

// The text with the changes made: each key's last entry gets the new value (its
// key written as it was), a key without an entry is added at the end, and every
// other line stays as it was, its line end included.
std::string RewriteConfig(std::string_view text, const std::vector<ConfigChange>& changes);

// Why the file at path cannot be rewritten (it is read-only, no regular file, or its
// folder takes no new file), or none. A symbolic link is judged at its target.
std::optional<std::string> ConfigWriteProblem(const std::string& path);

// Writes the changes into the file at path (made when missing, from seed when one is
// given): a new file beside it, renamed over it, so a failure never leaves half a
// file. A symbolic link is followed, so its target is rewritten and the link stays;
// a read-only file (no write permission for anyone) is left alone. Why it failed, or none.
std::optional<std::string> SaveConfigChanges(const std::string& path, const std::vector<ConfigChange>& changes,
                                             const std::optional<std::string>& seed = std::nullopt);

// The folders a program can sit in that hold no conf.ini of the user's: /usr/bin and
// the like. A copy run from any other folder reads the conf.ini beside it.
bool IsSystemFolder(const std::string& folder);

}  // namespace kestrel
