// The hex-dump reader: rebuilds frames from text dumps ("pdu_length" lines, data
// lines of an offset and up to 16 byte values, end-of-frame lines of 33 asterisks)
// at the offsets written in the file, and hands each frame to the decoder once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fileread.h"
#include "frameentry.h"
#include "packetwalker.h"

namespace kestrel {

inline constexpr std::string_view kLengthMark = "pdu_length";  // letter case as written
inline constexpr size_t kLengthColumn = 14;                    // the number starts here, counted from 1
inline constexpr int kEndOfFrameStars = 33;
inline constexpr int kDataLineValues = 16;
// Of a longer line only the first characters are kept for its number and fields; its
// kinds ("pdu_length" and the asterisks anywhere) are still found on the whole line.
inline constexpr size_t kHexDumpLineKept = 4096;

// The number that a written decimal text starts with: blanks and tabs are skipped
// wherever they stand, a sign, digits, a decimal point and an exponent (E or D) are
// read up to the first character that cannot continue the number. A text without
// a number gives 0; a number beyond the range of double gives an infinity.
double ReadWrittenNumber(std::string_view text);

// The FrameLength that a length line sets: the number from character 14 on, to the
// nearest whole number (halves to even). Empty when it does not fit 16 bits signed,
// and then FrameLength keeps its value.
std::optional<int16_t> LengthLineValue(std::string_view line);

// Text of a hex dump in any chunks, cut into lines at every line feed (a carriage
// return before it stays in the line and changes nothing). Each line is handled as
// every kind it fits, in this order:
//   length line  (holds "pdu_length")        FrameLength = its number;
//   data line    (begins with "00")          fields split at every single blank;
//                field 0 without ":" is the offset, fields 1 to 16 the byte values,
//                all read with HexToLong; value k goes to FrameBuffer[offset + k].
//                A value over FF or an index outside 0 to 610 is dropped, a missing
//                field stores nothing, an empty field stores 0;
//   end-of-frame line (33 asterisks in a row) FrameHexText = FrameBuffer[0 ..
//                FrameLength - 1] (at most to index 610), and the frame is handed to
//                HandleFrame, unless FrameLength is 0 or less or the frame is the
//                six bytes 00 00 0C 00 00 00 of the serial separator.
// A frame is handed on once, at its end-of-frame line only; a frame that an earlier
// decoding left in the decoder is never handed on by this reader. Nothing of the
// decoder is reset: bytes that no data line of a frame writes keep earlier values.
// Memory is constant: a line keeps at most kHexDumpLineKept characters.
class HexDumpReader {
public:
    explicit HexDumpReader(Decoder& decoder) : plain_(decoder), entry_(plain_), decoder_(decoder) {
        line_.reserve(kHexDumpLineKept);
    }
    // Its frames, which hold no time of reception, are entered there.
    explicit HexDumpReader(FrameEntry& entry) : plain_(entry.decoder()), entry_(entry), decoder_(entry.decoder()) {
        line_.reserve(kHexDumpLineKept);
    }
    void Feed(const uint8_t* data, size_t size);
    // Handles the last line, which no line feed ends. Call once after the last Feed.
    void Finish();


private:
    void EndLine();
    void ReadDataLine(std::string_view line);
    void EndFrame();

    FrameEntry plain_;
    FrameEntry& entry_;
    Decoder& decoder_;
    std::string line_;         // the line's first kHexDumpLineKept characters
    uint64_t lineLength_ = 0;  // the whole line's
    size_t markMatched_ = 0;   // characters of "pdu_length" matched so far
    bool hasMark_ = false;
    int starRun_ = 0;
    bool hasStars_ = false;
};

// Decodes one hex-dump file, read in chunks. A file that cannot be read gives no
// frames and says why in the outcome; an empty file gives none and is no error.
ReadOutcome DecodeHexDumpFile(FrameEntry& entry, const std::string& path, const ReadProgress& progress = {});
inline ReadOutcome DecodeHexDumpFile(Decoder& decoder, const std::string& path, const ReadProgress& progress = {}) {
    FrameEntry entry(decoder);
    return DecodeHexDumpFile(entry, path, progress);
}

}  // namespace kestrel
