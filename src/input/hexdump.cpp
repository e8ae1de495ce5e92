// Hex-dump reader.
#include "hexdump.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "serialdeframer.h"

namespace kestrel {

// The text is rebuilt in from_chars form. For example, " -1.5D3x": the blank is skipped, the sign
// is '-', the whole part is "1", the fraction is "5", 'D' starts the exponent "3", and 'x' stops
// the scan. The result is "1.5e3", which gives -1500.
double ReadWrittenNumber(std::string_view text) {
    // Gathered in the form from_chars reads: [-]digits.digits[e[-]digits].
    std::string whole, fraction, exponent;
    bool negative = false;
    bool exponentNegative = false;
    enum class Step { Sign, Whole, Fraction, ExponentSign, Exponent } step = Step::Sign;
    for (const char c : text) {
        // Blanks are skipped at every step, so "1 2" reads as 12.
        if (c == ' ' || c == '\t') continue;
        const bool digit = c >= '0' && c <= '9';
        // The Sign step takes the character only if it is a sign. Any other character falls
        // through to Whole and is handled there.
        if (step == Step::Sign) {
            step = Step::Whole;
            if (c == '+' || c == '-') {
                negative = c == '-';
                continue;
            }
        }
        if (step == Step::Whole) {
            if (digit) {
                whole.push_back(c);
                continue;
            }
            if (c == '.') {
                step = Step::Fraction;
                continue;
            }
        } else if (step == Step::Fraction) {
            if (digit) {
                fraction.push_back(c);
                continue;
            }
        } else if (step == Step::ExponentSign) {
            step = Step::Exponent;
            if (c == '+' || c == '-') {
                exponentNegative = c == '-';
                continue;
            }
        }
        if (step == Step::Exponent) {
            if (!digit) break;
            exponent.push_back(c);
            continue;
        }
        // Whole or Fraction, and c does not continue them: only an exponent may follow.
        if ((c == 'e' || c == 'E' || c == 'd' || c == 'D') && !(whole.empty() && fraction.empty())) {
            step = Step::ExponentSign;
            continue;
        }
        break;
    }
    if (whole.empty() && fraction.empty()) return 0.0;
    // Missing parts are filled with 0, so from_chars always sees digits on both sides. For
    // example, ".5" becomes "0.5" and "7." becomes "7.0".
    std::string number = (whole.empty() ? "0" : whole) + "." + (fraction.empty() ? "0" : fraction);
    if (!exponent.empty()) number += (exponentNegative ? "e-" : "e") + exponent;
    double value = 0.0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (error == std::errc::result_out_of_range) {
        // Too small gives 0; too large an infinity, which fits nothing.
        value = exponentNegative ? 0.0 : std::numeric_limits<double>::infinity();
    } else if (error != std::errc()) {
        value = 0.0;
    }
    return negative ? -value : value;
}

std::optional<int16_t> LengthLineValue(std::string_view line) {
    // Column 14, counted from 1, is index 13. A shorter line gives empty text and so the value 0.
    const std::string_view text = line.size() >= kLengthColumn ? line.substr(kLengthColumn - 1) : std::string_view();
    const double value = ReadWrittenNumber(text);
    if (!std::isfinite(value)) return std::nullopt;
    // For example, 36.5 gives 36 and 37.5 gives 38.
    const double whole = std::nearbyint(value);  // the default rounding: halves to even
    // For example, 40000 gives none, and EndLine then leaves FrameLength unchanged.
    if (whole < INT16_MIN || whole > INT16_MAX) return std::nullopt;
    return static_cast<int16_t>(whole);
}

void HexDumpReader::Feed(const uint8_t* data, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        const char c = static_cast<char>(data[i]);
        if (c == '\n') {
            EndLine();
            continue;
        }
        // Characters past the kept limit are only counted, but they are still scanned for the mark
        // and the asterisks.
        if (line_.size() < kHexDumpLineKept) line_.push_back(c);
        ++lineLength_;
        if (!hasMark_) {
            // "pdu_length" holds one 'p' only, so a partial match that fails can
            // only start again at this character.
            if (c == kLengthMark[markMatched_]) {
                if (++markMatched_ == kLengthMark.size()) hasMark_ = true;
            } else {
                // A failed match restarts at 1 when the failing character is itself a 'p'. For
                // example, "ppdu_length" still matches.
                markMatched_ = c == kLengthMark[0] ? 1 : 0;
            }
        }
        if (c != '*') {
            starRun_ = 0;
        } else if (starRun_ < kEndOfFrameStars && ++starRun_ == kEndOfFrameStars) {
            hasStars_ = true;
        }
    }
}

void HexDumpReader::Finish() {
    // A file that ends with a line feed adds no empty last line.
    if (lineLength_ > 0) EndLine();
}

void HexDumpReader::EndLine() {
    const std::string_view line = line_;
    if (hasMark_) {
        // The length is set before the same line's asterisks can end the frame, so a line that
        // holds both uses its own length.
        if (const auto length = LengthLineValue(line)) decoder_.FrameLength = *length;
    }
    if (line.starts_with("00")) ReadDataLine(line);
    if (hasStars_) EndFrame();

    // All per-line state is cleared here, so a partial mark or a star run never carries over into
    // the next line.
    line_.clear();
    lineLength_ = 0;
    markMatched_ = 0;
    hasMark_ = false;
    starRun_ = 0;
    hasStars_ = false;
}

void HexDumpReader::ReadDataLine(std::string_view line) {
    int64_t offset = 0;
    size_t start = 0;
    // There is one offset field and at most 16 values; fields after these are ignored. Splitting
    // happens at each single blank, so two blanks in a row give an empty field that still takes an
    // index.
    for (int field = 0; field <= kDataLineValues; ++field) {
        const size_t blank = line.find(' ', start);
        const std::string_view text = line.substr(start, blank == std::string_view::npos ? blank : blank - start);
        if (field == 0) {
            std::string digits;
            // Colons are removed before the offset is read. For example, "0010:" gives 16, so
            // field 1 goes to index 16 and field 16 goes to index 31.
            std::copy_if(text.begin(), text.end(), std::back_inserter(digits), [](char c) { return c != ':'; });
            offset = HexToLong(digits);
        } else {
            const int32_t value = HexToLong(text);
            const int64_t index = offset + field - 1;
            if (value <= 0xFF && index >= 0 && index <= kFrameBufferLast)
                decoder_.FrameBuffer[static_cast<size_t>(index)] = static_cast<uint8_t>(value);
        }
        if (blank == std::string_view::npos) break;
        start = blank + 1;
    }
}

void HexDumpReader::EndFrame() {
    const int length = decoder_.FrameLength;
    // A length of 0 or less still sets an empty hex text, but it hands nothing on. A longer length
    // is cut to the buffer size.
    const int stored = length <= 0 ? 0 : std::min(length, kFrameBufferSize);
    decoder_.SetFrameHexText(0, stored);
    if (stored == 0) return;
    // A frame of just the serial separator's six bytes is no frame.
    if (stored == static_cast<int>(kFrameSeparator.size()) &&
        std::equal(kFrameSeparator.begin(), kFrameSeparator.end(), decoder_.FrameBuffer.begin()))
        return;
    entry_.Enter(Framing::Serial, std::nullopt);
}

ReadOutcome DecodeHexDumpFile(FrameEntry& entry, const std::string& path, const ReadProgress& progress) {
    HexDumpReader reader(entry);
    const ReadOutcome outcome = ReadFileChunks(
        path, [&reader](const uint8_t* data, size_t size) { reader.Feed(data, size); }, progress);
    // Finish runs even after a failed read, so a partial last line is still handled.
    reader.Finish();
    return outcome;
}

}  // namespace kestrel
