// The HDLC deframer: data bits (after NRZI and any descrambling) in, frames out.
// A flag (01111110) opens and closes a frame, and one flag may close one frame and
// open the next; a 0 after five 1s was stuffed by the sender and is dropped; seven
// 1s abort the frame. A closed frame is handed on only when its FCS checks and it
// opens with an AX.25 address field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kestrel::modem {

class HdlcDeframer {
public:
    // The shortest frame handed on, FCS not counted: two AX.25 addresses and the
    // control byte. The longest, likewise, bounds what a run of noise can fill.
    static constexpr size_t kMinFrame = 15;
    static constexpr size_t kMaxFrame = 4096;

    // Whether a frame opens as AX.25 does: 2 to 10 addresses of 7 bytes, where
    // only the last byte of the last one has its low bit (the end mark) set, and
    // a control byte after them. Noise that passes the 16-bit FCS by chance (one
    // candidate in 65536) is turned away here as well, by about 1 in 16000 more.
    static bool OpensWithAddresses(std::span<const uint8_t> frame);

    enum class Event {
        None,
        Frame,   // a frame whose FCS checks: Frame() holds it, FCS taken off
        BadFcs,  // a frame that was sent (addresses after a preamble or a good frame), failing its FCS
    };

    Event Push(uint8_t bit);
    const std::vector<uint8_t>& Frame() const { return frame_; }

private:
    Event CloseFrame(size_t bits);

    std::vector<uint8_t> bytes_;  // the bits since the last flag, LSB first
    std::vector<uint8_t> frame_;
    size_t bitCount_ = 0;
    int ones_ = 0;          // 1s in a row, stuffed 0s aside
    bool inFrame_ = false;  // a flag was seen and no abort or overlong frame since
    int flagsInRow_ = 0;    // flags with nothing between them before this frame
    bool afterFrame_ = false;  // the flag opening this frame closed a good one
};

}  // namespace kestrel::modem
