// The rhythm of live reception, the same for the window and the command line:
// switching on, bytes arriving, the one-second tick that ends a quiet line's
// frame, switching off and a lost line; the counts the status line shows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "frameentry.h"
#include "packetwalker.h"
#include "streamdeframer.h"
#include "taps.h"

namespace kestrel {

// Milliseconds since 1970-01-01 UTC: the time of reception.
using Clock = std::function<int64_t()>;
int64_t SystemClockMilliseconds();

class Reception {
public:
    // The frames go to the decoder alone ...
    Reception(Decoder& decoder, Framing framing, Clock clock = SystemClockMilliseconds);
    // ... or are entered there, each with the time its last bytes arrived.
    Reception(FrameEntry& entry, Framing framing, Clock clock = SystemClockMilliseconds);
    ~Reception();

    // Another framing for the next reception; the unended tail is dropped.
    void SetFraming(Framing framing);

    // Switched on: FrameCount is 0, the tail and the counts of this reception start
    // afresh, and the first bytes after this reset the decoder's run (frame log,
    // FrameCount, record counts) before they are deframed.
    void Start();
    // Bytes arrived: at the clock's time, or at the time the link gives them
    // (a link that knows when its bytes were received, such as a demodulator's
    // sample count). True when frames were handed to the decoder.
    bool Feed(const uint8_t* data, size_t size, std::optional<int64_t> arrivedMs = std::nullopt);
    // Once a second while on: when no byte came since the tick before, the line is
    // quiet and an unended frame that is whole by its length is handed on.
    bool Tick();
    // Switched off: as a quiet line.
    bool Stop();
    // The line is lost (a port error, a closed connection): what is whole by its
    // length is handed on, the rest of the tail is dropped.
    bool LineLost();

    // Every byte received from now on goes to the tap first (a recording keeps what
    // is received whatever the decoding makes of it), with the clock's time, and
    // the tap hears of a lost line; none detaches it. The tap must outlive its use.
    void TapBytes(ByteTap* tap) { byteTap_ = tap; }
    // Every piece the deframer ends is offered to the tap with its time of
    // reception (the clock when its last byte arrived); none detaches it.
    void TapPieces(PieceTap* tap);

    // Bytes received since construction, over all receptions.
    uint64_t BytesReceived() const { return bytesReceived_; }
    // Bytes received since Start.
    uint64_t BytesThisReception() const { return bytesReceived_ - bytesAtStart_; }
    // Frame ends (separators, FENDs) found since Start.
    uint64_t FrameEnds() const { return deframer_->FrameEnds() - frameEndsAtStart_; }
    uint64_t PendingBytes() const { return deframer_->PendingBytes(); }
    // When the bytes fed last arrived (the clock's time, as the byte tap heard it):
    // the time of reception of a frame they end. The clock's time before any bytes.
    int64_t ArrivalMs() const { return arrival_ ? *arrival_ : clock_(); }

private:
    bool HandedOnSince(int64_t before) const { return decoder_.framesHandled != before; }

    // Enters the deframer's frames with the time their last bytes arrived.
    class Arrived final : public FrameEntry {
    public:
        Arrived(FrameEntry& to, const Reception& reception) : FrameEntry(to.decoder()), to_(to), reception_(reception) {}
        void Enter(Framing framing, std::optional<int64_t>) override { to_.Enter(framing, reception_.ArrivalMs()); }

    private:
        FrameEntry& to_;
        const Reception& reception_;
    };

    FrameEntry plain_;
    Arrived arrived_;
    Decoder& decoder_;
    Framing framing_;
    Clock clock_;
    std::optional<int64_t> arrival_;
    std::unique_ptr<StreamDeframer> deframer_;
    ByteTap* byteTap_ = nullptr;
    PieceTap* pieceTap_ = nullptr;
    bool resetRunPending_ = false;
    uint64_t bytesReceived_ = 0;
    uint64_t bytesAtStart_ = 0;
    uint64_t bytesAtLastTick_ = 0;
    uint64_t frameEndsAtStart_ = 0;
};

}  // namespace kestrel
