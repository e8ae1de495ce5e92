// Live reception's rhythm.
#include "reception.h"

#include <chrono>

#include "kissfile.h"
#include "serialdeframer.h"

namespace kestrel {

namespace {

std::unique_ptr<StreamDeframer> MakeDeframer(FrameEntry& entry, Framing framing) {
    if (framing == Framing::Kiss) return std::make_unique<KissDeframer>(entry);
    // Every framing other than Kiss gets the serial deframer.
    return std::make_unique<SerialDeframer>(entry);
}

}  // namespace

int64_t SystemClockMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The deframer is built on arrived_, so its frames pass through arrived_ rather than going
// straight to the entry.
Reception::Reception(Decoder& decoder, Framing framing, Clock clock)
    : plain_(decoder), arrived_(plain_, *this), decoder_(decoder), framing_(framing), clock_(std::move(clock)),
      deframer_(MakeDeframer(arrived_, framing)) {}

Reception::Reception(FrameEntry& entry, Framing framing, Clock clock)
    : plain_(entry.decoder()), arrived_(entry, *this), decoder_(entry.decoder()), framing_(framing),
      clock_(std::move(clock)), deframer_(MakeDeframer(arrived_, framing)) {}

Reception::~Reception() = default;

void Reception::SetFraming(Framing framing) {
    if (framing == framing_) return;
    framing_ = framing;
    // Any piece pending in the old deframer is dropped along with it. The new deframer's frame
    // ends start at 0, and the current tap is installed again on it.
    deframer_ = MakeDeframer(arrived_, framing);
    frameEndsAtStart_ = 0;
    TapPieces(pieceTap_);
}

void Reception::TapPieces(PieceTap* tap) {
    pieceTap_ = tap;
    if (tap == nullptr) {
        deframer_->Observe({});
        return;
    }
    // The lambda reads pieceTap_ and framing_ when a piece arrives, not when it is installed.
    deframer_->Observe([this](std::span<const uint8_t> piece, int64_t length) {
        pieceTap_->Piece(framing_, piece, length, ArrivalMs());
    });
}

void Reception::Start() {
    deframer_->DropTail();
    decoder_.FrameCount = 0;
    // ResetRun is put off until the first non-empty Feed, so a Start that receives no bytes leaves
    // the run as it was.
    resetRunPending_ = true;
    bytesAtStart_ = bytesReceived_;
    bytesAtLastTick_ = bytesReceived_;
    frameEndsAtStart_ = deframer_->FrameEnds();
}

bool Reception::Feed(const uint8_t* data, size_t size, std::optional<int64_t> arrivedMs) {
    if (size == 0) return false;
    if (resetRunPending_) {
        decoder_.ResetRun();
        resetRunPending_ = false;
    }
    const int64_t before = decoder_.framesHandled;
    bytesReceived_ += size;
    // One time for these bytes: the recording's time of a frame they end and the
    // time the frame is archived or shared with are the same.
    arrival_ = arrivedMs ? *arrivedMs : clock_();
    // Tapped first: what is received is kept whatever the decoding makes of it.
    if (byteTap_ != nullptr) byteTap_->Bytes(data, size, *arrival_);
    deframer_->Feed(data, size);
    return HandedOnSince(before);
}

bool Reception::Tick() {
    const int64_t before = decoder_.framesHandled;
    // The deframer is flushed only when no bytes came since the previous Tick. For example, if
    // bytes arrive between tick 1 and tick 2, tick 2 does not flush, and tick 3 flushes if nothing
    // more came.
    if (bytesReceived_ == bytesAtLastTick_) deframer_->Flush();
    bytesAtLastTick_ = bytesReceived_;
    return HandedOnSince(before);
}

bool Reception::Stop() {
    const int64_t before = decoder_.framesHandled;
    deframer_->Flush();
    return HandedOnSince(before);
}

bool Reception::LineLost() {
    const int64_t before = decoder_.framesHandled;
    // The byte tap hears of the loss first. Pending data is then flushed before the deframer
    // forgets the line, so a frame that is complete but not yet ended can still be handed on.
    if (byteTap_ != nullptr) byteTap_->LineLost();
    deframer_->Flush();
    deframer_->LineLost();
    return HandedOnSince(before);
}

}  // namespace kestrel
