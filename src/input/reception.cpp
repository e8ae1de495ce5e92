// Live reception's rhythm.
#include "reception.h"

#include "kissfile.h"
#include "serialdeframer.h"

namespace kestrel {

namespace {

std::unique_ptr<StreamDeframer> MakeDeframer(Decoder& decoder, Framing framing) {
    if (framing == Framing::Kiss) return std::make_unique<KissDeframer>(decoder);
    return std::make_unique<SerialDeframer>(decoder);
}

}  // namespace

Reception::Reception(Decoder& decoder, Framing framing)
    : decoder_(decoder), framing_(framing), deframer_(MakeDeframer(decoder, framing)) {}

void Reception::SetFraming(Framing framing) {
    if (framing == framing_) return;
    framing_ = framing;
    deframer_ = MakeDeframer(decoder_, framing);
    frameEndsAtStart_ = 0;
}

void Reception::Start() {
    deframer_->DropTail();
    decoder_.FrameCount = 0;
    resetRunPending_ = true;
    bytesAtStart_ = bytesReceived_;
    bytesAtLastTick_ = bytesReceived_;
    frameEndsAtStart_ = deframer_->FrameEnds();
}

bool Reception::Feed(const uint8_t* data, size_t size) {
    if (size == 0) return false;
    if (resetRunPending_) {
        decoder_.ResetRun();
        resetRunPending_ = false;
    }
    const int64_t before = decoder_.framesHandled;
    bytesReceived_ += size;
    deframer_->Feed(data, size);
    return HandedOnSince(before);
}

bool Reception::Tick() {
    const int64_t before = decoder_.framesHandled;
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
    deframer_->Flush();
    deframer_->DropTail();
    return HandedOnSince(before);
}

}  // namespace kestrel
