// Live reception's rhythm.
#include "reception.h"

#include <chrono>

#include "framesharer.h"
#include "kissfile.h"
#include "recorder.h"
#include "serialdeframer.h"

namespace kestrel {

namespace {

std::unique_ptr<StreamDeframer> MakeDeframer(Decoder& decoder, Framing framing) {
    if (framing == Framing::Kiss) return std::make_unique<KissDeframer>(decoder);
    return std::make_unique<SerialDeframer>(decoder);
}

}  // namespace

int64_t SystemClockMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

Reception::Reception(Decoder& decoder, Framing framing, Clock clock)
    : decoder_(decoder), framing_(framing), clock_(std::move(clock)), deframer_(MakeDeframer(decoder, framing)) {}

Reception::~Reception() = default;

void Reception::Record(std::unique_ptr<Recorder> recorder, std::function<void(const std::string&)> recordingFailed) {
    recorder_ = std::move(recorder);
    recordingFailed_ = std::move(recordingFailed);
}

std::optional<std::string> Reception::EndRecording() {
    if (!recorder_) return std::nullopt;
    const bool alreadyFailed = recorder_->Failed();
    const bool closed = recorder_->Close();
    std::optional<std::string> why;
    if (!closed && !alreadyFailed) why = recorder_->Error();
    recorder_.reset();
    return why;
}

void Reception::SetFraming(Framing framing) {
    if (framing == framing_) return;
    framing_ = framing;
    deframer_ = MakeDeframer(decoder_, framing);
    frameEndsAtStart_ = 0;
    Share(sharer_);
}

void Reception::Share(FrameSharer* sharer) {
    sharer_ = sharer;
    if (sharer == nullptr) {
        deframer_->Observe({});
    } else if (framing_ == Framing::Kiss) {
        deframer_->Observe([this](std::span<const uint8_t> piece, int64_t length) {
            sharer_->KissPiece(piece, length, clock_());
        });
    } else {
        deframer_->Observe([this](std::span<const uint8_t> frame, int64_t length) {
            sharer_->SerialFrame(frame, length, clock_());
        });
    }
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
    // Recorded first: what is received is kept whatever the decoding makes of it.
    if (recorder_ && !recorder_->Failed() && !recorder_->Write(data, size, clock_()) && recordingFailed_)
        recordingFailed_(recorder_->Error());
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
    if (recorder_) recorder_->LineLost();
    deframer_->Flush();
    deframer_->LineLost();
    return HandedOnSince(before);
}

}  // namespace kestrel
