// conf.ini beside the program: read once at start-up, never written.
#pragma once

#include <optional>
#include <string>

namespace kestrel::ui {

struct Config {
    std::optional<std::string> imagePath;  // IMAGE_PATH: the screenshot folder prefix
    std::optional<bool> screenshotButton;  // SCREENSHOT: YES shows the "S" button
    std::optional<std::string> serialPort;  // SERIAL_PORT: device path or name, used as given
};

// One entry per line (CR LF or LF). Empty lines and lines whose first character is
// "#" are skipped; the key is the text before the first "=", upper-cased and
// trimmed of blanks, the value the text after it trimmed of blanks. Keys in any case; a later entry
// wins. Values keep their letter case: a Linux path in upper case names another
// folder. Lines without "=" and unknown keys are ignored.
Config ParseConfig(std::string_view text);

// Reads the file at path; a missing or unreadable file, or one that is no regular
// file, gives no entries.
Config ReadConfigFile(const std::string& path);

}  // namespace kestrel::ui
