// The plain entry's whole-frame step.
#include "frameentry.h"

namespace kestrel {

void FrameEntry::EnterKissData(std::span<const uint8_t> frame, std::optional<int64_t> receivedMs) {
    // The type byte and the frame's bytes behind it, as the KISS reader places a piece.
    decoder_.FrameBuffer[1] = 0x00;
    decoder_.PlaceFrame(frame, 2, static_cast<int64_t>(frame.size()) + 1);
    decoder_.SetFrameHexText(1, decoder_.hexCount + 1);
    Enter(Framing::Kiss, receivedMs);
}

}  // namespace kestrel
