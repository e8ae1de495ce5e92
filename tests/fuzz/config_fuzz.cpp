// Fuzz harness for conf.ini: any text parses, values come out trimmed (of blanks
// and tabs) and within one line, and an entry added at the end wins over what the text says while
// leaving the other keys as they were. Rewriting the text with changed settings
// gives those settings back and keeps every line it does not change.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config.h"

namespace {

using kestrel::Config;
using kestrel::ConfigChange;
using kestrel::ParseConfig;
using kestrel::RewriteConfig;

// A failed property ends the run at once; libFuzzer keeps the input that did it.
void Require(bool holds) {
    if (!holds) __builtin_trap();
}

void RequireTidy(const std::optional<std::string>& value) {
    if (!value) return;
    Require(value->find_first_of("\r\n") == std::string::npos);
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    Require(value->empty() || (!blank(value->front()) && !blank(value->back())));
}

bool Same(const Config& a, const Config& b) {
    return a.imagePath == b.imagePath && a.screenshotButton == b.screenshotButton && a.serialPort == b.serialPort &&
           a.kissTcp == b.kissTcp && a.record == b.record && a.recordPath == b.recordPath && a.link == b.link;
}

// The settings the window writes back, with a value each and what parsing gives for it.
struct Setting {
    std::string_view key;
    std::string_view value;
    void (*apply)(Config&);
};
constexpr std::array<Setting, 6> kSettings = {{
    {"SERIAL_PORT", "/dev/ttyACM0", [](Config& c) { c.serialPort = "/dev/ttyACM0"; }},
    {"KISS_TCP", "127.0.0.1:8001", [](Config& c) { c.kissTcp = "127.0.0.1:8001"; }},
    {"RECORD_PATH", "/srv/kestrel/recordings", [](Config& c) { c.recordPath = "/srv/kestrel/recordings"; }},
    {"RECORD", "NO", [](Config& c) { c.record = false; }},
    {"IMAGE_PATH", "/tmp/shots/", [](Config& c) { c.imagePath = "/tmp/shots/"; }},
    {"SCREENSHOT", "YES", [](Config& c) { c.screenshotButton = true; }},
}};

// Lines as the parser reads them: without their line ends (CR LF, LF or a lone CR),
// the byte-order mark at the start left on the first line.
std::vector<std::string_view> Lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const size_t at = text.find_first_of("\r\n");
        lines.push_back(text.substr(0, at));
        if (at == std::string_view::npos) break;
        const size_t endSize = text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n' ? 2 : 1;
        text.remove_prefix(at + endSize);
    }
    return lines;
}

// The settings chosen by mask are rewritten into text: parsing the result gives
// them, the other keys keep their values, and only entry lines of those keys
// differ from the lines they stand for.
void CheckRewrite(const std::string& text, const Config& config, unsigned mask) {
    std::vector<ConfigChange> changes;
    Config expected = config;
    for (size_t s = 0; s < kSettings.size(); ++s) {
        if ((mask >> s & 1) == 0) continue;
        changes.push_back({std::string(kSettings[s].key), std::string(kSettings[s].value)});
        kSettings[s].apply(expected);
    }
    const std::string rewritten = RewriteConfig(text, changes);
    Require(Same(ParseConfig(rewritten), expected));

    const std::vector<std::string_view> before = Lines(text);
    const std::vector<std::string_view> after = Lines(rewritten);
    Require(after.size() >= before.size() && after.size() <= before.size() + changes.size());
    for (size_t i = 0; i < before.size(); ++i) {
        if (before[i] == after[i]) continue;
        // A changed line is an entry of a changed key, with its key written as it was.
        const size_t eq = before[i].find('=');
        Require(eq != std::string_view::npos && !before[i].starts_with('#') && !before[i].starts_with("\xEF\xBB\xBF#"));
        Require(after[i].substr(0, eq + 1) == before[i].substr(0, eq + 1));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const Config config = ParseConfig(text);
    RequireTidy(config.imagePath);
    RequireTidy(config.serialPort);
    RequireTidy(config.kissTcp);
    RequireTidy(config.recordPath);
    RequireTidy(config.link);

    // A last line, in whatever case and spacing, overrides its key only. The text's
    // own last line may lack its line end; the added one then ends it.
    Config expected = config;
    expected.imagePath = "/tmp/shots/";
    Require(Same(ParseConfig(text + "\n image_Path = /tmp/shots/ \r\n"), expected));
    expected = config;
    expected.screenshotButton = false;
    Require(Same(ParseConfig(text + "\nSCREENSHOT=NO"), expected));
    expected = config;
    expected.serialPort = "/dev/ttyUSB0";
    Require(Same(ParseConfig(text + "\nserial_port =/dev/ttyUSB0\n"), expected));

    // Comments and lines without "=" add nothing.
    Require(Same(ParseConfig(text + "\n# SERIAL_PORT=/dev/null\nSCREENSHOT\n"), config));

    // Rewriting nothing gives the text back byte for byte.
    Require(RewriteConfig(text, {}) == text);
    // One setting, the two the TNC dialog writes, and all of them.
    const unsigned one = 1u << (size % kSettings.size());
    for (const unsigned mask : {one, 0x3u, 0x3Fu}) CheckRewrite(text, config, mask);
    return 0;
}
