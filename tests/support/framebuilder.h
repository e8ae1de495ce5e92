// Test helper: frames laid out as the walker reads them, built byte by byte.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <span>
#include <vector>

namespace kestrel::test {

// An index image: byte i is what the decoder sees at frame buffer index i.
class FrameBuilder {
public:
    explicit FrameBuilder(uint16_t sequence, size_t headerBytes = 22) : bytes_(headerBytes, 0x00) {
        bytes_[20] = static_cast<uint8_t>(sequence >> 8);
        bytes_[21] = static_cast<uint8_t>(sequence);
    }
    // A packet: length, kind/subkind, time stamp, node, id, payload, two check bytes.
    FrameBuilder& Packet(uint8_t packetId, uint32_t timeStamp, const std::vector<uint8_t>& payload,
                         uint8_t kind = 0, uint8_t node = 4, uint8_t subKind = 0) {
        Put16(static_cast<uint16_t>(payload.size()));
        bytes_.push_back(static_cast<uint8_t>(kind << 4 | subKind));
        Put32(timeStamp);
        bytes_.push_back(node);
        bytes_.push_back(packetId);
        bytes_.insert(bytes_.end(), payload.begin(), payload.end());
        bytes_.push_back(0xAA);
        bytes_.push_back(0x55);
        longest_ = std::max(longest_, payload.size());
        return *this;
    }
    // A padding packet that ends the frame. The walker goes on to a packet only while
    // the frame reaches the previous packet's length + 12 bytes past its start, so the
    // padding outgrows the longest packet; + 2 also holds when the frame starts at
    // index 1 (a KISS piece is one byte shorter than its image).
    FrameBuilder& Padding() {
        return Packet(0, 0, std::vector<uint8_t>(longest_ + 2, 0x00), 15, 0);
    }
    std::vector<uint8_t> Build() const { return bytes_; }

private:
    void Put16(uint16_t v) {
        bytes_.push_back(static_cast<uint8_t>(v >> 8));
        bytes_.push_back(static_cast<uint8_t>(v));
    }
    void Put32(uint32_t v) {
        Put16(static_cast<uint16_t>(v >> 16));
        Put16(static_cast<uint16_t>(v));
    }
    std::vector<uint8_t> bytes_;
    size_t longest_ = 0;
};

// "C0 00 DB DC" -> bytes; blanks are ignored.
inline std::vector<uint8_t> Hex(const std::string& text) {
    std::vector<uint8_t> bytes;
    int high = -1;
    for (const char c : text) {
        int v;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else continue;
        if (high < 0) {
            high = v;
        } else {
            bytes.push_back(static_cast<uint8_t>(high * 16 + v));
            high = -1;
        }
    }
    return bytes;
}

// A KISS piece of an index image: its bytes from index 1 (the type byte) on, escaped.
inline std::vector<uint8_t> KissEscape(const std::vector<uint8_t>& image) {
    std::vector<uint8_t> out;
    for (size_t i = 1; i < image.size(); ++i) {
        if (image[i] == 0xC0) {
            out.push_back(0xDB);
            out.push_back(0xDC);
        } else if (image[i] == 0xDB) {
            out.push_back(0xDB);
            out.push_back(0xDD);
        } else {
            out.push_back(image[i]);
        }
    }
    return out;
}

// A hex dump of an index image as ground stations write it: a length line, data
// lines of an offset and up to 16 bytes, an end-of-frame line of 33 asterisks.
inline std::string HexDump(const std::vector<uint8_t>& image, int offsetDigits = 8, const std::string& eol = "\n") {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text = "pdu_length : " + std::to_string(image.size()) + eol;
    for (size_t offset = 0; offset < image.size(); offset += 16) {
        for (int d = offsetDigits - 1; d >= 0; --d) text.push_back(kDigits[(offset >> (4 * d)) & 0x0F]);
        text.push_back(':');
        for (size_t i = offset; i < image.size() && i < offset + 16; ++i) {
            text.push_back(' ');
            text.push_back(kDigits[image[i] >> 4]);
            text.push_back(kDigits[image[i] & 0x0F]);
        }
        text += eol;
    }
    return text + std::string(33, '*') + eol;
}

inline std::vector<uint8_t> KissFile(std::span<const std::vector<uint8_t>> images) {
    std::vector<uint8_t> out;
    for (const auto& image : images) {
        out.push_back(0xC0);
        const auto piece = KissEscape(image);
        out.insert(out.end(), piece.begin(), piece.end());
        out.push_back(0xC0);
    }
    return out;
}
inline std::vector<uint8_t> KissFile(std::initializer_list<std::vector<uint8_t>> images) {
    return KissFile(std::span<const std::vector<uint8_t>>(images.begin(), images.size()));
}

}  // namespace kestrel::test
