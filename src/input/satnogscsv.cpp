// SatNOGS DB's time stamps and frame lines.
#include "satnogscsv.h"

#include <array>
#include <charconv>
#include <filesystem>
#include <string>

#include "fileread.h"
#include "framebuffer.h"
#include "kiss.h"
#include "textformat.h"
#include "textread.h"

namespace kestrel {

namespace {

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

}  // namespace

// Only the blanks and the trailing CR are stripped here; ParseTimeMs with TimeForm::Stamp then
// decides whether the rest is a time, so the result is none whenever it is not one.
std::optional<int64_t> ParseSatnogsTime(std::string_view text) {
    return ParseTimeMs(Trimmed(text), TimeForm::Stamp);
}

std::optional<int64_t> ParseSatnogsSpanTime(std::string_view text) {
    return ParseTimeMs(Trimmed(text), TimeForm::Any);
}

namespace {

// The value of each hex digit; -1 for any other character.
constexpr std::array<int8_t, 256> kHexValues = [] {
    // Value-initialised and then filled with -1, so every byte that is not one of the 22 hex digit
    // characters below maps to -1.
    std::array<int8_t, 256> values{};
    values.fill(-1);
    for (int c = '0'; c <= '9'; ++c) values[static_cast<size_t>(c)] = static_cast<int8_t>(c - '0');
    for (int c = 'a'; c <= 'f'; ++c) values[static_cast<size_t>(c)] = static_cast<int8_t>(c - 'a' + 10);
    for (int c = 'A'; c <= 'F'; ++c) values[static_cast<size_t>(c)] = static_cast<int8_t>(c - 'A' + 10);
    return values;
}();

// The bytes of a hex text into bytes (its room kept from line to line).
bool HexInto(std::string_view text, std::vector<uint8_t>& bytes) {
    text = Trimmed(text);
    // Length is checked before any digit: at least one byte, an even digit count, and at most
    // kLongestCsvFrame bytes (65532 digits). For example "0A1" (three digits) is refused here and
    // `bytes` is left as it was.
    if (text.size() < 2 || text.size() % 2 != 0 || text.size() > 2 * kLongestCsvFrame) return false;
    // resize keeps the vector's capacity, so a SatnogsFrame reused from line to line allocates
    // only when a longer frame comes.
    bytes.resize(text.size() / 2);
    const auto* digits = reinterpret_cast<const unsigned char*>(text.data());
    int bad = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const int high = kHexValues[digits[2 * i]];
        const int low = kHexValues[digits[2 * i + 1]];
        // The loop never stops early. For "0G", high is 0 and low is -1, so bad becomes -1 and
        // stays negative. A true result therefore needs every digit valid, and on false the bytes
        // written are meaningless.
        bad |= high | low;  // negative once any digit was not one
        bytes[i] = static_cast<uint8_t>(high << 4 | low);
    }
    return bad >= 0;
}

}  // namespace

// A fresh vector each call, unlike the reused buffer in ParseSatnogsCsvLine.
std::optional<std::vector<uint8_t>> ParseHexFrame(std::string_view text) {
    std::vector<uint8_t> bytes;
    if (!HexInto(text, bytes)) return std::nullopt;
    return bytes;
}

// On Bad or TooLong, frame.receivedMs is left unchanged, but frame.bytes may already have been
// overwritten by HexInto.
CsvLine ParseSatnogsCsvLine(std::string_view line, SatnogsFrame& frame) {
    line = Trimmed(line);
    if (line.empty()) return CsvLine::Blank;
    // A '|' anywhere wins. Only a line with no '|' at all is split at its first comma, so "t|a,b"
    // splits at the bar.
    size_t separator = line.find('|');
    if (separator == std::string_view::npos) separator = line.find(',');
    if (separator == std::string_view::npos) return CsvLine::Bad;
    const auto time = ParseSatnogsTime(line.substr(0, separator));
    if (!time) return CsvLine::Bad;
    const std::string_view hex = line.substr(separator + 1);
    // Measured before HexInto so that an overlong hex field is reported as TooLong rather than as
    // a plain Bad line.
    if (Trimmed(hex).size() > 2 * kLongestCsvFrame) return CsvLine::TooLong;
    if (!HexInto(hex, frame.bytes)) return CsvLine::Bad;
    frame.receivedMs = *time;
    return CsvLine::Frame;
}

// Lines are cut at '\n' inside each chunk from ReadFileChunks. A line that crosses a chunk
// boundary is assembled in `carry`, and one that grows past kLongestCsvLine is passed over without
// being held. Frames are entered in file order as they are parsed.
CsvOutcome DecodeSatnogsCsvFile(FrameEntry& entry, const std::string& path,
                                const std::function<void(const CsvProgress&)>& progress) {
    constexpr uint64_t kLinesPerProgress = 4096;
    CsvOutcome outcome;
    SatnogsFrame frame;
    CsvProgress reached;
    std::string carry;      // a line that runs on into the next chunk
    bool tooLong = false;   // the line so far is longer than any frame's: passed over to its end
    std::error_code ec;
    // When the size cannot be read, bytesTotal stays 0 and progress is still reported.
    reached.bytesTotal = std::filesystem::file_size(path, ec);
    if (ec) reached.bytesTotal = 0;
    // Called after outcome.lines has been incremented, so the recorded number is the 1-based
    // number of the bad line.
    const auto bad = [&outcome] {
        ++outcome.bad;
        if (outcome.badLines.size() < CsvOutcome::kBadLinesNamed) outcome.badLines.push_back(outcome.lines);
    };
    const auto line = [&](std::string_view text) {
        // Only the first line may start with a byte-order mark, and it is removed before parsing.
        if (outcome.lines == 0) text = WithoutByteOrderMark(text);
        ++outcome.lines;
        // When runOn has flagged the line, its text was discarded. The line counts as TooLong
        // without being parsed.
        switch (tooLong ? CsvLine::TooLong : ParseSatnogsCsvLine(text, frame)) {
        case CsvLine::Blank: break;
        case CsvLine::TooLong:
            ++outcome.tooLong;
            bad();
            break;
        case CsvLine::Bad: bad(); break;
        case CsvLine::Frame:
            entry.EnterKissData(frame.bytes, frame.receivedMs);
            ++outcome.frames;
            reached.reachedMs = frame.receivedMs;
            break;
        }
        // Clears the flag so the next line is judged on its own.
        tooLong = false;
        if (progress && outcome.lines % kLinesPerProgress == 0) {
            reached.frames = outcome.frames;
            progress(reached);
        }
    };
    // A piece of a line that goes on: kept while the line may still be a frame's.
    const auto runOn = [&](std::string_view piece) {
        // Once a line is over the limit, the rest of its pieces are ignored until its line end.
        if (tooLong) return;
        // The limit is 2 × 32766 + 256 = 65788 characters. Past it, the carried text is freed
        // rather than kept.
        if (carry.size() + piece.size() > kLongestCsvLine) {
            tooLong = true;
            carry.clear();
            carry.shrink_to_fit();
            return;
        }
        carry.append(piece);
    };
    const ReadOutcome read = ReadFileChunks(
        path,
        [&](const uint8_t* data, size_t size) {
            // The whole chunk counts as done before its lines are parsed.
            reached.bytesDone += size;  // the lines of this chunk count as read
            std::string_view rest(reinterpret_cast<const char*>(data), size);
            while (!rest.empty()) {
                const size_t end = rest.find('\n');
                if (end == std::string_view::npos) {
                    runOn(rest);
                    break;
                }
                // The common case: a line wholly inside this chunk is parsed in place with no
                // copy.
                if (carry.empty() && !tooLong) {
                    line(rest.substr(0, end));
                } else {
                    // The end of a line started in an earlier chunk. It is appended (or marks the
                    // line too long), and then the joined text is parsed.
                    runOn(rest.substr(0, end));
                    line(carry);
                    carry.clear();
                }
                rest.remove_prefix(end + 1);
            }
        });
    // A file that does not end in '\n' leaves its last line here. A file ending in '\n' leaves
    // carry empty, and no extra blank line is counted.
    if (!carry.empty() || tooLong) line(carry);  // the last line without its line end
    // Frames entered before a read error stay entered; ok and error only report it.
    outcome.ok = read.ok;
    outcome.error = read.error;
    // A final report always goes out, whatever the line count, so the caller sees the end totals.
    if (progress) {
        reached.frames = outcome.frames;
        progress(reached);
    }
    return outcome;
}

std::string BadLinesText(const CsvOutcome& outcome) {
    // An empty text means no line was bad.
    if (outcome.bad == 0) return {};
    std::string text = std::to_string(outcome.bad) + (outcome.bad == 1 ? " line is" : " lines are") +
                       " not a time and a hex frame, left out: line";
    if (outcome.badLines.size() > 1) text += "s";
    for (size_t i = 0; i < outcome.badLines.size(); ++i)
        text += (i == 0 ? " " : ", ") + std::to_string(outcome.badLines[i]);
    // Only 20 are named. With 25 bad lines the text ends "and 5 more".
    if (outcome.bad > outcome.badLines.size()) text += " and " + std::to_string(outcome.bad - outcome.badLines.size()) + " more";
    if (outcome.tooLong > 0)
        text += " (" + std::to_string(outcome.tooLong) + " longer than a frame of " +
                GroupedText(static_cast<int64_t>(kLongestCsvFrame)) + " bytes may be)";
    return text;
}

}  // namespace kestrel
