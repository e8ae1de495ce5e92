// Fuzz harness for the frame handler and the packet walker: the input is loaded as
// a frame at index 0 and at index 1, then carved into further frames whose stated
// lengths may run past the bytes given and past 32767. The decoder is kept across
// all of them, so packet headers and the last sequence carry over.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "fuzzcheck.h"
#include "packetwalker.h"

namespace {

// How a carved frame states its length.
int64_t StatedLength(uint8_t control, uint16_t word, size_t given) {
    const int64_t bytes = static_cast<int64_t>(given);
    switch ((control >> 1) & 3) {
    case 0: return bytes;                                      // as received
    case 1: return bytes + 1 + (control >> 3) * 37;           // bytes lost beyond the buffer
    case 2: return 32767 + static_cast<int64_t>(word) * 3;    // longer than FrameLength holds
    default: return word;                                      // any, also shorter than given
    }
}

void ReadEverything(const kestrel::Decoder& decoder) {
    std::string text = decoder.FrameHexText();
    for (size_t i = 0; i < decoder.frameLog.Size(); ++i) decoder.frameLog.AppendLine(text, i);
    for (size_t i = 0; i < decoder.packetLog.Size(); ++i) decoder.packetLog.AppendLine(text, i);
    for (const std::string& line : decoder.PacketIdCountLines()) text += line;
    kestrel::fuzz::Require(!text.empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kestrel;
    Decoder decoder;
    const std::span<const uint8_t> input(data, size);
    decoder.LoadFrame(input, 0, static_cast<int64_t>(size));
    decoder.LoadFrame(input, 1, static_cast<int64_t>(size));

    size_t at = 0;
    while (size - at >= 3) {
        const uint8_t control = data[at];
        const uint16_t word = static_cast<uint16_t>(data[at + 1] | data[at + 2] << 8);
        at += 3;
        // Up to 699 bytes, so some run past the buffer's last index.
        const size_t given = std::min<size_t>(word % 700, size - at);
        decoder.LoadFrame(input.subspan(at, given), control & 1, StatedLength(control, word, given));
        at += given;
        fuzz::Require(decoder.FrameLength >= 0);
    }
    fuzz::RequireConsistent(decoder);

    // The same frame again is a repeat: counted and logged, its packets not walked again.
    const int32_t frames = decoder.FrameCount;
    const size_t packets = decoder.packetLog.Size();
    const auto counts = decoder.PacketIdCount;
    decoder.HandleFrame();
    fuzz::Require(decoder.FrameCount == frames + 1);
    fuzz::Require(decoder.packetLog.Size() == packets && decoder.PacketIdCount == counts);

    ReadEverything(decoder);
    return 0;
}
