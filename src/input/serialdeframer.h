// The live TNC input: a byte-at-a-time deframer that cuts the serial stream at the
// six-byte separator 00 00 0C 00 00 00 and hands each piece of more than 500 bytes
// to the decoder as one frame, its first byte at index 0.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "packetwalker.h"

namespace kestrel {

inline constexpr std::array<uint8_t, 6> kFrameSeparator = {0x00, 0x00, 0x0C, 0x00, 0x00, 0x00};
inline constexpr int64_t kSerialFrameShortest = 501;  // shorter pieces are no frames

// Serial bytes in any chunks; the result does not depend on how they are chunked.
// The stream is scanned from its first byte; each separator ends the current piece
// and the scan goes on after its sixth byte, so separators never overlap. Bytes
// that begin a separator but turn out not to be one belong to the piece.
//
// A piece that a separator ends is handed on at once if it holds more than 500
// bytes: FrameLength = its length (32767 for a longer one), its bytes copied to
// FrameBuffer from index 0 (bytes beyond index 610 dropped), FrameHexText = those
// bytes, then HandleFrame. Only the unterminated tail is kept, and of it only the
// bytes that fit the frame buffer, so memory is constant.
//
// What the window does around it:
//   switch on:  open the port, then StartReception() (it empties the tail and sets
//               FrameCount to 0; the per-run reset of the decoder, Decoder::ResetRun,
//               follows at the first received bytes);
//   receive:    Feed(bytes), then refresh the views from the decoder: status line
//               from BytesReceived() and BytesThisReception(), Text6 from
//               SeparatorsFound(), List4 from PacketIdCountLines(), the time span;
//   each one-second tick with no bytes since the tick before, and switch off:
//               Flush(), then refresh the views as after a receive.
class SerialDeframer {
public:
    explicit SerialDeframer(Decoder& decoder) : decoder_(decoder) {}

    // Reception switched on: the tail, the separator count and the byte count of
    // this reception start afresh, FrameCount is set to 0, and the first bytes fed
    // after this call reset the decoder's run (frame log, FrameCount, record counts)
    // before they are deframed.
    void StartReception();

    void Feed(const uint8_t* data, size_t size);

    // The line has gone quiet: a tail of more than 500 bytes (partly matched
    // separator bytes included) is handed on as a frame and the next byte starts a
    // new piece. A shorter tail stays pending, as it may be the start of a frame.
    void Flush();

    // Separators found since construction or StartReception.
    uint64_t SeparatorsFound() const { return separators_; }
    // Bytes received since construction, over all receptions.
    uint64_t BytesReceived() const { return bytesReceived_; }
    // Bytes received since StartReception (or construction).
    uint64_t BytesThisReception() const { return bytesThisReception_; }
    // Bytes of the unterminated tail, partly matched separator bytes included.
    uint64_t PendingBytes() const { return static_cast<uint64_t>(length_) + matched_; }
    // Frames handed to HandleFrame since construction.
    uint64_t FramesHandedOn() const { return framesHandedOn_; }
    // Frames of more than 32767 bytes, handed on with FrameLength 32767.
    uint64_t PiecesOverLength() const { return piecesOverLength_; }

private:
    void Emit(uint8_t byte) {
        if (length_ < kFrameBufferSize) piece_[static_cast<size_t>(length_)] = byte;
        ++length_;
    }
    void EndPiece();

    Decoder& decoder_;
    std::array<uint8_t, kFrameBufferSize> piece_{};
    int64_t length_ = 0;   // bytes of the piece so far, held separator bytes not included
    uint8_t matched_ = 0;  // bytes of the separator matched at the end of the stream so far
    bool resetRunPending_ = false;
    uint64_t separators_ = 0;
    uint64_t bytesReceived_ = 0;
    uint64_t bytesThisReception_ = 0;
    uint64_t framesHandedOn_ = 0;
    uint64_t piecesOverLength_ = 0;
};

}  // namespace kestrel
